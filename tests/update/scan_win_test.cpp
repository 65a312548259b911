// The integrity scan on Windows, where a C `long` holds 32 bits: a file of
// more than 4 GiB never passes for the short file its lower 32 bits describe.

#include <windows.h>

#include <winioctl.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "support/test_support.h"
#include "support/windows_fixture_win.h"
#include "update/checksum_list.h"
#include "update/installation_scan.h"

namespace solvane {
namespace {

constexpr std::uint64_t kFourGiB = std::uint64_t{1} << 32;

// CRC-32 of `head` followed by 4 GiB of zero bytes, without reading them:
// zlib combines checksums of pieces (of at most 2^31 - 1 bytes here, where
// its lengths are a 32-bit long).
uLong crcWithFourGiBOfZeros(const std::string& head) {
  constexpr long kGiB = 1L << 30;
  std::vector<unsigned char> zeros(65536, 0);
  uLong gib = crc32(0L, zeros.data(), static_cast<uInt>(zeros.size()));
  for (long length = static_cast<long>(zeros.size()); length < kGiB; length *= 2) {
    gib = crc32_combine(gib, gib, length);
  }
  uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
  for (int i = 0; i < 4; ++i) crc = crc32_combine(crc, gib, kGiB);
  return crc;
}

TEST(WindowsScan, AFileBeyondFourGiBIsStaleThoughItsLow32BitsMatchTheList) {
  test::TempDir game;
  // "hello" and 4 GiB of zeros, sparse: the list names a file of 5 bytes and
  // the CRC-32 of the whole content, so only the length can tell them apart.
  const std::string head = "hello";
  HANDLE file = CreateFileW((game / "big.pak").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
  ASSERT_TRUE(WriteFile(file, head.data(), 5, &returned, nullptr));
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(kFourGiB + head.size());
  ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(file));
  CloseHandle(file);
  const uLong wholeCrc = crcWithFourGiBOfZeros(head);

  // The content matches the listed CRC-32 and the low 32 bits of its length
  // the listed size: only the whole 64-bit length tells them apart.
  std::vector<ChecksumEntry> entries = {{.path = "big.pak",
                                         .size = 5,
                                         .downloadSize = 9,
                                         .crc32 = static_cast<std::uint32_t>(wholeCrc),
                                         .crc32Known = true}};
  UpdateTask task;
  const ScanResult result = scanInstallation(task, test::heldFolder(game.path()), entries);
  EXPECT_TRUE(entries[0].needsDownload);
  EXPECT_EQ(result.staleCount, 1);
  EXPECT_EQ(result.staleBytes, 9);
  EXPECT_EQ(result.unreadableCount, 0);
  EXPECT_EQ(task.filesDone, 0);
}

}  // namespace
}  // namespace solvane
