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

// Bytes that do not repeat within a read piece.
std::string patterned(std::size_t size, std::uint32_t start) {
  std::string bytes(size, '\0');
  std::uint32_t x = start | 1;
  for (char& byte : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    byte = static_cast<char>(x);
  }
  return bytes;
}

// The CRC-32 the gzip command wrote into an archive's trailer, as 8
// uppercase hex digits.
std::string trailerCrcHex(const std::string& archive) {
  std::uint32_t crc = 0;
  for (int i = 3; i >= 0; --i) {
    crc = (crc << 8) | static_cast<unsigned char>(archive[archive.size() - 8 + i]);
  }
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(crc));
  return text;
}

// Both ways of computing a file's CRC-32 give the same text: crc32FileHex,
// and the scan's Crc32Reader, used for many files in a row as the scan does.
TEST(Crc32FileHex, GivesEightUppercaseDigitsWithLeadingZeros) {
  const TempDir dir;
  Crc32Reader reader;
  const auto both = [&](const std::filesystem::path& path) {
    const platform::FilePtr first = platform::openFile(wide(path), "rb");
    const platform::FilePtr second = platform::openFile(wide(path), "rb");
    return std::pair{crc32FileHex(first.get()), reader.fileHex(second.get())};
  };
  struct Case {
    std::string content;
    std::string expected;
  };
  const Case known[] = {
      {"", "00000000"},
      {"123456789", "CBF43926"},
      {"solvane-128", "00ADF5A9"},
      {std::string(1000000, 'a'), "DC25BFBC"},
  };
  for (const auto& c : known) {
    writeFile(dir / "file", c.content);
    EXPECT_EQ(both(dir / "file"), std::pair(c.expected, c.expected)) << c.content.substr(0, 20);
  }
  // Around and across the read pieces, checked against the CRC-32 in the
  // trailer of the gzip command's archive of the same bytes.
  const std::size_t piece = kReadPieceBytes;
  const std::size_t small = Crc32Reader::kPieceBytes;
  for (const std::size_t size : {std::size_t{1}, small - 1, small, small + 1, piece - 1, piece,
                                 piece + 1, 2 * piece, 3 * piece + 12345, std::size_t{7}}) {
    const std::string content = patterned(size, static_cast<std::uint32_t>(size));
    const std::string expected = trailerCrcHex(gzipped(dir, "file", content));
    EXPECT_EQ(both(dir / "file"), std::pair(expected, expected)) << size << " bytes";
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

std::string withByte(std::string bytes, std::size_t at, unsigned char mask) {
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  return bytes;
}

TEST(GunzipFile, UnpacksCompleteArchivesAndRejectsDamagedOnes) {
  const TempDir dir;
  const std::string large = largeContent();
  const std::string single = gzipped(dir, "single", large);
  const std::string second = gzipped(dir, "second", "second member\n");
  const std::string empty = gzipped(dir, "empty", "");
  // Bytes deflate cannot shrink: the gzip command stores them as they are.
  const std::string incompressible = patterned(300000, 5);
  const std::string stored = gzipped(dir, "stored", incompressible);
  ASSERT_GT(stored.size(), incompressible.size());
  const std::string badTrailer = withByte(single, single.size() - 8, 0x01);  // CRC-32 field
  const std::string badLength = withByte(single, single.size() - 1, 0x01);   // ISIZE field
  const std::string reservedFlag = withByte(single, 3, 0x20);  // a flag gzip leaves unused
  const std::string badMethod = withByte(single, 2, 0x01);     // not deflate
  // A member whose back-reference reaches before the start of its content.
  const std::string lookbackBeforeStart(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x4b\x4f\xcc\x4d\x8d\x2f\x4b\x2d\x2a"
      "\xce\xcc\xcf\xb3\x35\x32\xb3\x30\x31\x36\x35\x31\x4b\xce\x48\x2d\x82\x4b"
      "\x19\x1a\x9a\x71\x01\x00\xe9\xea\x32\x93\x2c\x00\x00\x00",
      51);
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
      {"empty member", empty, kNoLimit, true, ""},
      {"empty members around one", empty + second + empty, kNoLimit, true, "second member\n"},
      {"stored blocks", stored, kNoLimit, true, incompressible},
      {"stored then compressed", stored + single, kNoLimit, true, incompressible + large},
      {"bytes after a member are ignored", single + "not a member", kNoLimit, true, large},
      {"zeros after a member are ignored", single + std::string(100, '\0'), kNoLimit, true, large},
      {"one byte of magic after a member", single + "\x1f", kNoLimit, true, large},
      {"a member cut after its magic", single + "\x1f\x8b", kNoLimit, false, ""},
      {"a member of garbage after its magic", single + "\x1f\x8bgarbage", kNoLimit, false, ""},
      {"trailer length does not match", badLength, kNoLimit, false, ""},
      {"reserved header flag", reservedFlag, kNoLimit, false, ""},
      {"unknown compression method", badMethod, kNoLimit, false, ""},
      {"damaged inside the data", withByte(single, single.size() / 2, 0x55), kNoLimit, false, ""},
      {"back-reference before the start", lookbackBeforeStart, kNoLimit, false, ""},
      {"a lone magic byte is no archive", "\x1f", kNoLimit, true, "\x1f"},
      {"the magic alone", "\x1f\x8b", kNoLimit, false, ""},
      {"two members, the second over the limit", single + second, large.size() + 3, false, ""},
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

// An archive of incompressible bytes that the gzip command makes exactly
// `length` bytes long (its content in `content`); empty if no size hits it.
std::string archiveOfLength(const TempDir& dir, std::size_t length, std::string& content) {
  const std::string bytes = patterned(length, static_cast<std::uint32_t>(length));
  std::size_t size = length - 64;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string archive = gzipped(dir, "member", bytes.substr(0, size));
    if (archive.size() == length) {
      content = bytes.substr(0, size);
      return archive;
    }
    size = archive.size() < length ? size + 1 + (length - archive.size()) / 2
                                   : size - 1 - (archive.size() - length) / 2;
  }
  return {};
}

// The unpack reads the archive in large pieces; one member ends and the next
// begins anywhere, also in the last bytes of a piece, in the trailer or
// between the two magic bytes.
// Archives held in memory (stored chunks) are unpacked strictly: complete
// gzip and nothing after it.
TEST(GunzipBytes, UnpacksCompleteArchivesOnlyAndWithinTheLimit) {
  const TempDir dir;
  const std::string large = largeContent();
  const std::string single = gzipped(dir, "single", large);
  const std::string second = gzipped(dir, "second", "second member\n");
  struct Case {
    std::string name;
    std::string source;
    std::uint64_t limit;
    bool expected;
    std::string unpacked;
  };
  const Case cases[] = {
      {"one member", single, kNoLimit, true, large},
      {"two members", single + second, kNoLimit, true, large + "second member\n"},
      {"content exactly at the limit", single, large.size(), true, large},
      {"one byte over the limit", single, large.size() - 1, false, ""},
      {"not gzip", "plain text, not an archive\n", kNoLimit, false, ""},
      {"nothing", "", kNoLimit, false, ""},
      {"cut inside the data", single.substr(0, single.size() / 2), kNoLimit, false, ""},
      {"cut inside the trailer", single.substr(0, single.size() - 3), kNoLimit, false, ""},
      {"trailer CRC does not match", withByte(single, single.size() - 8, 0x01), kNoLimit, false,
       ""},
      {"bytes after the member", single + "not a member", kNoLimit, false, ""},
  };
  for (const auto& c : cases) {
    std::string unpacked = "left from before";
    EXPECT_EQ(gunzipBytes(c.source, c.limit, unpacked), c.expected) << c.name;
    if (c.expected) {
      EXPECT_EQ(unpacked, c.unpacked) << c.name;
    }
  }
}

TEST(GunzipFile, MembersMeetAnywhereAroundAReadPiece) {
  const TempDir dir;
  const std::string next = gzipped(dir, "next", "the next member\n");
  for (const long offset : {-12L, -9L, -8L, -7L, -4L, -1L, 0L, 1L, 2L, 3L, 4L, 10L}) {
    std::string content;
    const std::string first = archiveOfLength(
        dir, static_cast<std::size_t>(static_cast<long>(kReadPieceBytes) + offset), content);
    ASSERT_FALSE(first.empty()) << "no archive ends at offset " << offset;
    writeFile(dir / "source.gz", first + next);
    EXPECT_TRUE(unpack(dir / "source.gz", dir / "target", kNoLimit)) << offset;
    EXPECT_EQ(readFile(dir / "target"), content + "the next member\n") << offset;
    writeFile(dir / "source.gz", first + "trailing bytes");
    EXPECT_TRUE(unpack(dir / "source.gz", dir / "target", kNoLimit)) << offset;
    EXPECT_EQ(readFile(dir / "target"), content) << offset;
    writeFile(dir / "source.gz", first.substr(0, first.size() - 1));
    EXPECT_FALSE(unpack(dir / "source.gz", dir / "target", kNoLimit)) << offset;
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
