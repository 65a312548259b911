#include "net/digests.h"

#include <gtest/gtest.h>

#include "platform/files.h"
#include "support/test_support.h"
#include "support/this_system.h"

namespace solvane {
namespace {

using test::commandOutput;
using test::readFile;
using test::runCommand;
using test::shellQuote;
using test::TempDir;
using test::writeFile;

std::wstring wide(const std::filesystem::path& path) { return path.wstring(); }

// Content longer than one 65536-byte piece that does not repeat in it.
std::string largeContent() {
  std::string text;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i * 7919) + ",";
  return text;
}

// A real archive made by the gzip command.
std::string gzipped(const TempDir& work, const std::string& name, std::string_view content) {
  writeFile(work / name, content);
  return commandOutput("gzip -c -n " + shellQuote(test::hostPath(work / name)));
}

TEST(Sha256FileHex, GivesLowercaseHexOfTheWholeFile) {
  const TempDir dir;
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "file", c.content);
    EXPECT_EQ(sha256FileHex(wide(dir / "file")), c.expected) << c.content.size() << " bytes";
  }
  EXPECT_EQ(sha256FileHex(wide(dir / "missing")), "");
  EXPECT_EQ(sha256FileHex(dir.wide()), "");  // a folder is not a file
  // Opens, but reading it from its start fails: what was read before the error
  // is no digest of the file.
  EXPECT_EQ(sha256FileHex(L"/proc/self/mem"), "");
}

TEST(Crc32FileHex, GivesEightUppercaseDigitsWithLeadingZeros) {
  const TempDir dir;
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"", "00000000"},
      {"123456789", "CBF43926"},
      {"solvane-128", "00ADF5A9"},
      {std::string(1000000, 'a'), "DC25BFBC"},
  };
  for (const auto& c : cases) {
    writeFile(dir / "file", c.content);
    const platform::FilePtr file = platform::openFile(wide(dir / "file"), "rb");
    ASSERT_TRUE(file);
    EXPECT_EQ(crc32FileHex(file.get()), c.expected) << c.content.substr(0, 20);
  }
}

// Unpacks the file `source` into the file `destination` (created anew) with
// the given limit; the destination is closed afterwards, as the caller does.
bool unpack(const std::filesystem::path& source, const std::filesystem::path& destination,
            std::uint64_t limit, FailureCause* cause = nullptr) {
  const platform::FilePtr in = platform::openFile(wide(source), "rb");
  platform::FilePtr out = platform::openFile(wide(destination), "wb");
  if (!in || !out) return false;
  return gunzipFile(in.get(), out.get(), limit, cause);
}

constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

TEST(GunzipFile, UnpacksCompleteArchivesAndRejectsDamagedOnes) {
  const TempDir dir;
  const std::string large = largeContent();
  const std::string single = gzipped(dir, "single", large);
  const std::string second = gzipped(dir, "second", "second member\n");
  std::string badTrailer = single;
  badTrailer[badTrailer.size() - 8] ^= 0x01;  // first byte of the CRC-32 field
  struct Case {
    std::string name;
    std::string source;
    std::uint64_t limit;
    bool expected;
    std::string unpacked;  // checked when expected is true
  };
  const Case cases[] = {
      {"one member", single, kNoLimit, true, large},
      {"two members", single + second, kNoLimit, true, large + "second member\n"},
      {"not gzip", "plain text, not an archive\n", kNoLimit, true, "plain text, not an archive\n"},
      {"empty file", "", kNoLimit, true, ""},
      {"cut inside the data", single.substr(0, single.size() / 2), kNoLimit, false, ""},
      {"cut inside the trailer", single.substr(0, single.size() - 3), kNoLimit, false, ""},
      {"trailer CRC does not match", badTrailer, kNoLimit, false, ""},
      {"content exactly at the limit", single, large.size(), true, large},
      {"one byte over the limit", single, large.size() - 1, false, ""},
      {"empty content, no room", "", 0, true, ""},
  };
  for (const auto& c : cases) {
    writeFile(dir / "source.gz", c.source);
    EXPECT_EQ(unpack(dir / "source.gz", dir / "target", c.limit), c.expected) << c.name;
    if (c.expected) {
      EXPECT_EQ(readFile(dir / "target"), c.unpacked) << c.name;
    }
    EXPECT_EQ(readFile(dir / "source.gz"), c.source) << c.name;
  }
}

// A few kilobytes of archive can unpack to gigabytes: the unpack stops at the
// limit instead of filling the disk first.
TEST(GunzipFile, StopsAtTheLimitAsSoonAsTheContentWouldPassIt) {
  const TempDir dir;
  writeFile(dir / "zeros.gz", commandOutput("head -c 100000000 /dev/zero | gzip -c -n"));
  ASSERT_LT(std::filesystem::file_size(dir / "zeros.gz"), 200000u);
  constexpr std::uint64_t kLimit = 1000000;
  FailureCause cause;
  EXPECT_FALSE(unpack(dir / "zeros.gz", dir / "target", kLimit, &cause));
  EXPECT_LE(std::filesystem::file_size(dir / "target"), kLimit);
  EXPECT_EQ(cause.what, kCauseUnpack);
  EXPECT_FALSE(cause.local);
}

TEST(GunzipFile, AFailedWriteIsThisMachinesFailure) {
  const TempDir dir;
  writeFile(dir / "source.gz", gzipped(dir, "content", largeContent()));
  FailureCause cause;
  EXPECT_FALSE(unpack(dir / "source.gz", test::kThisSystem.fullDevice, kNoLimit, &cause));
  EXPECT_EQ(cause.what, kCauseWrite);
  EXPECT_TRUE(cause.local);
}

}  // namespace
}  // namespace solvane
