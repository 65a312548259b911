#include "net/digests.h"

#include <gtest/gtest.h>
#include <zlib.h>
#include <utility>

#include "platform/files.h"
#include "support/test_support.h"
#include "support/this_system.h"

namespace solvane {
namespace {

using test::commandOutput;
using test::gzipped;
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
    writeFile(dir / "file", content);
    const std::string expected = trailerCrcHex(gzipped(content));
    EXPECT_EQ(both(dir / "file"), std::pair(expected, expected)) << size << " bytes";
  }
}

// Unpacks the file `source` into the file `destination` (created anew),
// expecting `expected` bytes of content; the destination is closed
// afterwards, as the caller does.
FailureCause unpack(const std::filesystem::path& source, const std::filesystem::path& destination,
                    std::uint64_t expected) {
  const platform::FilePtr in = platform::openFile(wide(source), "rb");
  platform::FilePtr out = platform::openFile(wide(destination), "wb");
  if (!in || !out) return localFailure(kCauseOpen, wide(source), 0);
  return gunzipFile(in.get(), out.get(), expected);
}

bool unpacks(const std::filesystem::path& source, const std::filesystem::path& destination,
             std::uint64_t expected) {
  return unpack(source, destination, expected).empty();
}

std::string withByte(std::string bytes, std::size_t at, unsigned char mask) {
  bytes[at] = static_cast<char>(bytes[at] ^ mask);
  return bytes;
}

std::string fromHex(std::string_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return bytes;
}

TEST(GunzipFile, UnpacksWholeArchivesOfTheExpectedSizeOnly) {
  const TempDir dir;
  const std::string large = largeContent();
  const std::string single = gzipped(large);
  const std::string second = gzipped("second member\n");
  const std::string empty = gzipped("");
  // Bytes deflate cannot shrink: the gzip command stores them as they are.
  const std::string incompressible = patterned(300000, 5);
  const std::string stored = gzipped(incompressible);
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
  const std::uint64_t size = large.size();
  struct Case {
    std::string name;
    std::string source;
    std::uint64_t expectedBytes;
    bool expected;
    std::string unpacked;  // checked when expected is true
  };
  const Case cases[] = {
      {"one member", single, size, true, large},
      {"two members", single + second, size + 14, true, large + "second member\n"},
      {"not gzip", "plain text, not an archive\n", 27, true, "plain text, not an archive\n"},
      {"not gzip, a byte short of the size", "plain text\n", 12, false, ""},
      {"empty file", "", 0, true, ""},
      {"cut inside the data", single.substr(0, single.size() / 2), size, false, ""},
      {"cut inside the trailer", single.substr(0, single.size() - 3), size, false, ""},
      {"cut after the data, before the trailer", single.substr(0, single.size() - 8), size, false,
       ""},
      {"trailer CRC does not match", badTrailer, size, false, ""},
      {"one byte over the expected size", single, size - 1, false, ""},
      {"one byte short of the expected size", single, size + 1, false, ""},
      {"nothing where content is expected", empty, 1, false, ""},
      {"empty member", empty, 0, true, ""},
      {"empty members around one", empty + second + empty, 14, true, "second member\n"},
      {"stored blocks", stored, incompressible.size(), true, incompressible},
      {"stored then compressed", stored + single, incompressible.size() + size, true,
       incompressible + large},
      {"bytes after a member are ignored", single + "not a member", size, true, large},
      {"zeros after a member are ignored", single + std::string(100, '\0'), size, true, large},
      {"one byte of magic after a member", single + "\x1f", size, true, large},
      {"a member cut after its magic", single + "\x1f\x8b", size, false, ""},
      {"a member of garbage after its magic", single + "\x1f\x8bgarbage", size, false, ""},
      {"trailer length does not match", badLength, size, false, ""},
      {"reserved header flag", reservedFlag, size, false, ""},
      {"unknown compression method", badMethod, size, false, ""},
      {"damaged inside the data", withByte(single, single.size() / 2, 0x55), size, false, ""},
      {"back-reference before the start", lookbackBeforeStart, 44, false, ""},
      {"a lone magic byte is no archive", "\x1f", 1, true, "\x1f"},
      {"the magic alone", "\x1f\x8b", 0, false, ""},
      {"two members, the second past the expected size", single + second, size + 3, false, ""},
  };
  for (const auto& c : cases) {
    writeFile(dir / "source.gz", c.source);
    const FailureCause cause = unpack(dir / "source.gz", dir / "target", c.expectedBytes);
    EXPECT_EQ(cause.empty(), c.expected) << c.name;
    if (c.expected) {
      EXPECT_EQ(readFile(dir / "target"), c.unpacked) << c.name;
    } else {
      EXPECT_EQ(cause.what, kCauseUnpack) << c.name;
      EXPECT_FALSE(cause.local) << c.name;
      EXPECT_LE(std::filesystem::file_size(dir / "target"), c.expectedBytes) << c.name;
    }
    EXPECT_EQ(readFile(dir / "source.gz"), c.source) << c.name;
  }
}

// Deflate data that the gzip command's own inflate and zlib judge alike, and
// the unpack with them, on every system. The first ones use Huffman codes that
// leave codes unassigned, which some inflaters take as long as the data never
// uses them (ISA-L's does).
TEST(GunzipFile, TakesAndRefusesTheStreamsTheGzipCommandDoes) {
  const TempDir dir;
  struct Case {
    std::string name;
    std::string_view hex;
    std::string unpacked;
    bool whole;
  };
  const Case cases[] = {
      {"distance code with a 1-bit and a 2-bit code only",
       "1f8b080000000000000305e1db922449922ccb7e2bd2ff7f0421696d48839e02000000", "ab", false},
      {"one distance code of 2 bits",
       "1f8b080000000000000305e0db922449922ccb7e2bd2ff7f0491066d48839e02000000", "ab", false},
      {"distance code with codes unassigned, no content",
       "1f8b080000ff09000203edc13101000000c2a0f54f6d0c1f700000000000000000", "", false},
      {"literal/length code with a code unassigned",
       "1f8b080000000000000305e1db922449922ccb7e2bf2ff7f04234a016d48839e02000000", "ab", false},
      {"only the end-of-block code, 2 bits long",
       "1f8b080000000000000305e1db922449922ccbfeff5f13220000000000000000", "", false},
      {"code-length code with codes unassigned",
       "1f8b080000000000000305e1dbb66ddbb66ddb262b44e99f1008420d6d48839e02000000", "ab", false},
      {"second block's distance code incomplete",
       "1f8b080000000000000304e1db922449922ccb7e2bd2ff7f0421ba207c5b9224499265d96f45faff8f20a406"
       "6d48839e02000000",
       "ab", false},
      {"literal/length code oversubscribed",
       "1f8b080000000000000305e1db922449922ccb7e2be2ff7f04220a6d48839e02000000", "ab", false},
      {"no end-of-block code",
       "1f8b080000000000000305e1db922449922ccb7e2be2ffff04a203006d48839e02000000", "ab", false},
      {"288 literal/length codes",
       "1f8b0800000000000003fde1db922449922ccb7e2bd2ff7f047d0aa2066d48839e02000000", "ab", false},
      {"fixed code, length symbol 286", "1f8b08000000000000034b1c030043beb7e801000000", "a", false},
      {"fixed code, distance symbol 30", "1f8b08000000000000034b043e0045e598ad04000000", "aaaa",
       false},
      {"stored block length and its complement differ",
       "1f8b0800000000000003010200fdfe61626d48839e02000000", "ab", false},
      {"block type 3", "1f8b080000000000000307000000000000000000", "", false},
      {"header CRC does not match", "1f8b0802000000000003a677cb48cdc9c9070086a6103605000000",
       "hello", false},
      {"compression method 7", "1f8b0700000000000003cb48cdc9c9070086a6103605000000", "hello",
       false},
      {"one distance code of 1 bit",
       "1f8b080000000000000305e0db922449922ccb7e2bd2ff7f04a1066d48839e02000000", "ab", true},
      {"one distance code of 1 bit, used",
       "1f8b08000000000000030de0db922449922ccb7e2bfeff4f10a10545e598ad04000000", "aaaa", true},
      {"no distance code", "1f8b080000000000000305e0db922449922ccb7e2bd2ff7f0481066d48839e02000000",
       "ab", true},
      {"only the end-of-block code, 1 bit long",
       "1f8b080000000000000305e1db922449922ccbfeff5f23220000000000000000", "", true},
      {"stored block", "1f8b0800000000000003010200fdff61626d48839e02000000", "ab", true},
      {"header CRC", "1f8b0802000000000003a777cb48cdc9c9070086a6103605000000", "hello", true},
      {"extra field", "1f8b0804000000000003040061620000cb48cdc9c9070086a6103605000000", "hello",
       true},
      {"name and comment",
       "1f8b08180000000000036e616d6500636f6d6d656e7400cb48cdc9c9070086a6103605000000", "hello",
       true},
  };
  for (const auto& c : cases) {
    writeFile(dir / "source.gz", fromHex(c.hex));
    const int gzipTest =
        runCommand("gzip -t < " + shellQuote(test::hostPath(dir / "source.gz")) + " 2>/dev/null");
    EXPECT_EQ(gzipTest == 0, c.whole) << c.name << ": gzip -t exit status " << gzipTest;
    EXPECT_EQ(unpacks(dir / "source.gz", dir / "target", c.unpacked.size()), c.whole) << c.name;
    if (c.whole) {
      EXPECT_EQ(readFile(dir / "target"), c.unpacked) << c.name;
    }
  }
}

// The archive cut right after the byte with which inflate, fed one byte at a
// time, gives its `contentBytes`th byte of content: an inflate offered that
// much room uses up such a cut exactly as its room fills, so the cut looks
// like a clean end to a reader that watches only the input. zlib's own file
// reader (gzread) took it for one.
std::string cutWhereContentReaches(const std::string& archive, std::size_t contentBytes) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return {};
  std::string content(contentBytes, '\0');
  stream.next_out = reinterpret_cast<Bytef*>(content.data());
  stream.avail_out = static_cast<uInt>(contentBytes);
  std::size_t used = 0;
  while (stream.avail_out > 0 && used < archive.size()) {
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + used));
    stream.avail_in = 1;
    if (inflate(&stream, Z_NO_FLUSH) != Z_OK) break;
    used += 1 - stream.avail_in;
  }
  const bool reached = stream.avail_out == 0;
  inflateEnd(&stream);
  return reached ? archive.substr(0, used) : std::string();
}

// How many bytes of content zlib's inflate gives from all of a cut archive.
std::size_t contentBeforeTheCut(const std::string& cut, std::size_t room) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return 0;
  std::string content(room, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(cut.data()));
  stream.avail_in = static_cast<uInt>(cut.size());
  stream.next_out = reinterpret_cast<Bytef*>(content.data());
  stream.avail_out = static_cast<uInt>(room);
  inflate(&stream, Z_NO_FLUSH);
  const std::size_t given = room - stream.avail_out;
  inflateEnd(&stream);
  return given;
}

TEST(GunzipFile, AnArchiveCutAsItsContentFillsABufferIsCut) {
  const TempDir dir;
  constexpr std::size_t kZeros = 8000000;
  const std::string archive =
      commandOutput("head -c " + std::to_string(kZeros) + " /dev/zero | gzip -c -n");
  // Twice the unpack's read piece: the output buffer of zlib's file reader
  // under the piece size the unpack once used with it.
  const std::string cut = cutWhereContentReaches(archive, 2 * kReadPieceBytes);
  ASSERT_FALSE(cut.empty());
  ASSERT_LT(cut.size(), 4096u);
  writeFile(dir / "cut.gz", cut);
  EXPECT_EQ(runCommand("gzip -t " + shellQuote(test::hostPath(dir / "cut.gz")) +
                       " 2>&1 | grep -q 'unexpected end of file'"),
            0);
  // Refused whether the size expected is the archive's content or all that
  // the cut gives: the stream is not whole.
  const std::size_t given = contentBeforeTheCut(cut, kZeros);
  ASSERT_GE(given, 2 * kReadPieceBytes);
  ASSERT_LT(given, kZeros);
  for (const std::size_t expected : {kZeros, given}) {
    const FailureCause cause = unpack(dir / "cut.gz", dir / "target", expected);
    EXPECT_FALSE(cause.empty()) << expected;
    EXPECT_EQ(cause.what, kCauseUnpack) << expected;
    EXPECT_EQ(cause.detail, "archive ends early") << expected;
    EXPECT_EQ(std::filesystem::file_size(dir / "target"), given) << expected;
  }
  writeFile(dir / "whole.gz", archive);
  EXPECT_TRUE(unpacks(dir / "whole.gz", dir / "target", kZeros));
  EXPECT_EQ(readFile(dir / "target"), std::string(kZeros, '\0'));
}

// An archive of incompressible bytes that the gzip command makes exactly
// `length` bytes long (its content in `content`); empty if no size hits it.
std::string archiveOfLength(std::size_t length, std::string& content) {
  const std::string bytes = patterned(length, static_cast<std::uint32_t>(length));
  std::size_t size = length - 64;
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string archive = gzipped(bytes.substr(0, size));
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
constexpr std::uint64_t kNoLimit = ~std::uint64_t{0};

TEST(GunzipBytes, UnpacksCompleteArchivesOnlyAndWithinTheLimit) {
  const std::string large = largeContent();
  const std::string single = gzipped(large);
  const std::string second = gzipped("second member\n");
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
    const Outcome<std::string> unpacked = gunzipBytes(c.source, c.limit);
    EXPECT_EQ(unpacked.ok(), c.expected) << c.name;
    EXPECT_EQ(unpacked.value, c.unpacked) << c.name;
    if (!c.expected) {
      EXPECT_EQ(unpacked.cause.what, kCauseUnpack) << c.name;
    }
  }
}

TEST(GunzipFile, MembersMeetAnywhereAroundAReadPiece) {
  const TempDir dir;
  const std::string next = gzipped("the next member\n");
  for (const long offset : {-12L, -9L, -8L, -7L, -4L, -1L, 0L, 1L, 2L, 3L, 4L, 10L}) {
    std::string content;
    const std::string first = archiveOfLength(
        static_cast<std::size_t>(static_cast<long>(kReadPieceBytes) + offset), content);
    ASSERT_FALSE(first.empty()) << "no archive ends at offset " << offset;
    writeFile(dir / "source.gz", first + next);
    EXPECT_TRUE(unpacks(dir / "source.gz", dir / "target", content.size() + 16)) << offset;
    EXPECT_EQ(readFile(dir / "target"), content + "the next member\n") << offset;
    writeFile(dir / "source.gz", first + "trailing bytes");
    EXPECT_TRUE(unpacks(dir / "source.gz", dir / "target", content.size())) << offset;
    EXPECT_EQ(readFile(dir / "target"), content) << offset;
    writeFile(dir / "source.gz", first.substr(0, first.size() - 1));
    EXPECT_FALSE(unpacks(dir / "source.gz", dir / "target", content.size())) << offset;
  }
}

// Archives of several read pieces, of many deflate blocks of every kind:
// blocks begin and end anywhere in a piece, also in the bytes read last.
TEST(GunzipFile, UnpacksManyBlocksAcrossReadPieces) {
  const TempDir dir;
  std::string content;
  for (std::uint32_t part = 1; content.size() < 3 * kReadPieceBytes; ++part) {
    content += largeContent().substr(part * 997 % 5000, 40000 + part * 131);
    content += patterned(20000 + part * 17, part);
  }
  writeFile(dir / "content", content);
  for (const char* level : {"-1", "-6", "-9"}) {
    const std::string archive = commandOutput(std::string("gzip -c -n ") + level + " " +
                                              shellQuote(test::hostPath(dir / "content")));
    ASSERT_GT(archive.size(), 2 * kReadPieceBytes) << level;
    writeFile(dir / "source.gz", archive + archive);
    EXPECT_TRUE(unpacks(dir / "source.gz", dir / "target", 2 * content.size())) << level;
    EXPECT_TRUE(readFile(dir / "target") == content + content) << level;
  }
}

// A few kilobytes of archive can unpack to gigabytes: the unpack stops at the
// expected size instead of filling the disk first.
TEST(GunzipFile, StopsAtTheExpectedSizeAsSoonAsTheContentWouldPassIt) {
  const TempDir dir;
  writeFile(dir / "zeros.gz", commandOutput("head -c 100000000 /dev/zero | gzip -c -n"));
  ASSERT_LT(std::filesystem::file_size(dir / "zeros.gz"), 200000u);
  constexpr std::uint64_t kExpected = 1000000;
  const FailureCause cause = unpack(dir / "zeros.gz", dir / "target", kExpected);
  EXPECT_FALSE(cause.empty());
  EXPECT_LE(std::filesystem::file_size(dir / "target"), kExpected);
  EXPECT_EQ(cause.what, kCauseUnpack);
  EXPECT_FALSE(cause.local);
}

TEST(GunzipFile, AFailedWriteIsThisMachinesFailure) {
  const TempDir dir;
  const std::string content = largeContent();
  const std::string archive = gzipped(content);
  // The content decoded before a fault in the archive is written first: its
  // failed write is the cause, also where the archive goes wrong later on.
  const std::pair<const char*, std::string> cases[] = {
      {"whole", archive},
      {"bad CRC-32", withByte(archive, archive.size() - 8, 0x01)},
      {"cut in the middle", archive.substr(0, archive.size() / 2)},
  };
  for (const auto& [name, source] : cases) {
    writeFile(dir / "source.gz", source);
    const FailureCause cause =
        unpack(dir / "source.gz", test::kThisSystem.fullDevice, content.size());
    EXPECT_EQ(cause.what, kCauseWrite) << name;
    EXPECT_TRUE(cause.local) << name;
  }
}

}  // namespace
}  // namespace solvane
