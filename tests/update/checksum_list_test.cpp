// Parsing the checksum list and scanning an installation against it.

#include <gtest/gtest.h>

#include <limits>

#include "core/text_table.h"
#include "net/digests.h"
#include "platform/files.h"
#include "update/checksum_list.h"
#include "update/installation_scan.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

// Has the 64 hex digits of a SHA-256. The scan tests list it for every file and still expect
// intact files to pass, so the scan judges installed files without the archive's hash.
const std::string kSha(64, 'a');

// The text may hold several lines; the paths list names those that survive, so an empty list means
// that every line was dropped.
struct ParseCase {
  const char* name;
  std::string text;
  std::vector<std::string> paths;  // accepted, in order
};

TEST(ChecksumList, AcceptsExactlyFiveColumnsWithUsablePaths) {
  const std::string tail = "\t1\t1\t00000000\t" + kSha;
  const std::vector<ParseCase> cases = {
      {"crlf and double tab", "a.pak\t\t10\t7\t1a2b3c4d\t" + kSha + "\r\n", {"a.pak"}},
      {"empty column leaves four", "a.pak\t10\t\t\t1a2b3c4d\t" + kSha + "\n", {}},
      {"four and six columns", "a\t1\t1\t" + kSha + "\nb" + tail + "\textra\n", {}},
      {"header of five words", "path\tsize\tgz\tcrc\tsha\n", {"path"}},
      {"last line without end", "x" + tail + "\ny y" + tail, {"x", "y y"}},
      {"leading and trailing tabs", "\tz" + tail + "\t\n", {"z"}},
      {"absolute and drive paths",
       "/etc/x" + tail + "\n\\x" + tail + "\nC:x" + tail + "\nc:/x" + tail + "\n",
       {}},
      {"parent components",
       "../x" + tail + "\na/../../x" + tail + "\na\\..\\x" + tail + "\n..\\x" + tail + "\n",
       {}},
      {"control characters", "a\x01z" + tail + "\na\x7fz" + tail + "\na\rz" + tail + "\n", {}},
      {"names Windows cannot hold",
       "CON" + tail + "\ndata/aux.txt" + tail + "\na:b" + tail + "\ntrailing." + tail + "\n",
       {}},
      {"the launcher's own files at the top",
       "launcher.ini" + tail + "\nUNINS.INI" + tail + "\nold_launcher.bak" + tail +
           "\nlatest_launcher.download" + tail + "\ndata/launcher.ini" + tail + "\n",
       {"data/launcher.ini"}},
      {"dots that are not parents",
       "..a" + tail + "\na..\\b" + tail + "\n./c" + tail + "\n",
       {"..a", "./c"}},  // Windows would hold a.. as a
      {"the game folder itself", "." + tail + "\n./." + tail + "\n.\\" + tail + "\n", {}},
      {"console and clock devices",
       "CONIN$" + tail + "\ndata/conout$.txt" + tail + "\nCLOCK$" + tail + "\n",
       {}},
      {"the state files' temporary files and the launcher's short names",
       "launcher.ini.new" + tail + "\nunins.ini.new" + tail + "\nLATEST~1.DOW" + tail +
           "\nOLD_LA~1.BAK" + tail + "\nLAUNCH~1.NEW" + tail + "\n",
       {}},
      {"a short name beside the long name it may stand for",
       "data/Long File Name.pak" + tail + "\ndata/LONGFI~1.PAK" + tail + "\n",
       {"data/Long File Name.pak"}},
      // On Windows these name one file; the first line counts on every system.
      {"one file in another letter case",
       "data/Big.pak" + tail + "\nDATA/big.PAK" + tail + "\ndata/big.pak.gz" + tail + "\n",
       {"data/Big.pak", "data/big.pak.gz"}},
      {"one file with other separators or dot parts",
       "data/a.pak" + tail + "\ndata\\a.pak" + tail + "\n./data//a.pak" + tail + "\n",
       {"data/a.pak"}},
      {"one file in non-ASCII letter case",
       "\xc3\x9c.pak" + tail + "\n\xc3\xbc.pak" + tail + "\n",
       {"\xc3\x9c.pak"}},
      {"a line repeated", "a.pak" + tail + "\na.pak" + tail + "\n", {"a.pak"}},
  };
  const auto pathsOf = [](const std::vector<ChecksumEntry>& entries) {
    std::vector<std::string> paths;
    for (const ChecksumEntry& entry : entries) paths.push_back(entry.path);
    return paths;
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(pathsOf(parseChecksumLines(c.text)), c.paths) << c.name;
    // Text that arrives in pieces reads the same wherever the pieces end:
    // in two at every place, and byte by byte.
    for (std::size_t cut = 0; cut <= c.text.size(); ++cut) {
      ChecksumListParser parser;
      parser.feed(std::string_view(c.text).substr(0, cut));
      parser.feed(std::string_view(c.text).substr(cut));
      EXPECT_EQ(pathsOf(parser.finish()), c.paths) << c.name << ", cut at " << cut;
    }
    ChecksumListParser bytes;
    for (const char byte : c.text) bytes.feed(std::string_view(&byte, 1));
    EXPECT_EQ(pathsOf(bytes.finish()), c.paths) << c.name << ", byte by byte";
  }
}

TEST(ChecksumList, KeepsCrcAndArchiveDigestOnlyInTheirOneForm) {
  const std::string upperSha(64, 'A');
  struct ColumnCase {
    const char* name;
    std::string crc;
    std::string sha;
    std::optional<std::uint32_t> crc32;
    std::string shaHex;  // "none" when no archive can match
  };
  const std::vector<ColumnCase> cases = {
      {"lower case crc", "1a2b3c4d", kSha, 0x1A2B3C4D, kSha},
      {"upper case crc, digest with a tail", "00FF00FF", kSha + "XYZ", 0x00FF00FF, kSha},
      {"crc of seven digits", "1A2B3C4", kSha, std::nullopt, kSha},
      {"crc of nine digits", "1A2B3C4D5", kSha, std::nullopt, kSha},
      {"crc with a non-hex digit", "1A2B3G4D", kSha, std::nullopt, kSha},
      {"crc with a sign", "+A2B3C4D", kSha, std::nullopt, kSha},
      {"upper case digest", "00000000", upperSha, 0, "none"},
      {"digest one digit short", "00000000", kSha.substr(1), 0, "none"},
      {"digest with a non-hex digit", "00000000", "g" + kSha.substr(1), 0, "none"},
  };
  for (const ColumnCase& c : cases) {
    const auto entries = parseChecksumLines("a.pak\t1\t1\t" + c.crc + "\t" + c.sha + "\n");
    ASSERT_EQ(entries.size(), 1u) << c.name;
    const ChecksumEntry& entry = entries[0];
    EXPECT_EQ(listedCrc32(entry), c.crc32) << c.name;
    EXPECT_EQ(archiveSha256Hex(entry), c.shaHex) << c.name;
    // What the scan and the download compare: the digests they compute.
    EXPECT_EQ(crc32Matches(entry, "1A2B3C4D"), c.crc32 == 0x1A2B3C4Du) << c.name;
    EXPECT_EQ(archiveSha256Matches(entry, kSha), c.shaHex == kSha) << c.name;
    EXPECT_FALSE(archiveSha256Matches(entry, upperSha)) << c.name;
    EXPECT_FALSE(archiveSha256Matches(entry, kSha + "a")) << c.name;
  }
  ChecksumEntry unlisted;
  EXPECT_FALSE(crc32Matches(unlisted, "00000000"));
  EXPECT_EQ(crc32Hex(unlisted), "none");
  EXPECT_FALSE(archiveSha256Matches(unlisted, std::string(64, '0')));
  unlisted.crc32 = 0x0A0B0C0D;
  unlisted.crc32Known = true;
  EXPECT_EQ(crc32Hex(unlisted), "0A0B0C0D");
  EXPECT_TRUE(crc32Matches(unlisted, "0a0b0c0d"));
}

// The gzip form read as it arrives from the server, in pieces of `pieceBytes`.
Outcome<std::vector<ChecksumEntry>> readInPieces(std::string_view archive, std::size_t pieceBytes,
                                                 std::string_view digest) {
  GzipChecksumListReader reader;
  for (std::size_t at = 0; at < archive.size(); at += pieceBytes) {
    if (!reader.feed(archive.substr(at, pieceBytes)).empty()) break;
  }
  return reader.finish(digest, "https://server/1/checksums.txt.gz");
}

TEST(ChecksumList, TakesTheGzipFormOnlyWhenItIsTheNamedList) {
  std::string list;
  for (int i = 0; i < 3000; ++i) {
    list += "data/file" + std::to_string(i) + ".pak\t" + std::to_string(i) + "\t1\t0000000" +
            std::to_string(i % 10) + "\t" + kSha + "\n";
  }
  list += "DATA/FILE7.PAK\t1\t1\t00000000\t" + kSha;  // the same file, and no line end
  const std::string digest = sha256Hex(list);
  const std::string packed = gzipped(list);
  const Outcome<std::vector<ChecksumEntry>> taken =
      parseGzipChecksumList(packed, digest, "https://server/1/checksums.txt.gz");
  ASSERT_TRUE(taken.ok()) << describeCause(taken.cause);
  ASSERT_EQ(taken.value.size(), 3000u);
  EXPECT_EQ(taken.value[2999].path, "data/file2999.pak");
  EXPECT_EQ(listedCrc32(taken.value[2999]), 9u);
  EXPECT_EQ(listedBytes(taken.value), listedBytes(parseChecksumLines(list)));
  // Cut anywhere as it arrives, even inside a line or the gzip trailer, and
  // as two members: the same entries.
  const std::string twoMembers = gzipped(list.substr(0, 1000)) + gzipped(list.substr(1000));
  for (const auto& [archive, pieceBytes] : std::vector<std::pair<std::string, std::size_t>>{
           {packed, 1}, {packed, 7}, {packed, 4093}, {twoMembers, 1}, {twoMembers, 333}}) {
    const Outcome<std::vector<ChecksumEntry>> pieces = readInPieces(archive, pieceBytes, digest);
    ASSERT_TRUE(pieces.ok()) << describeCause(pieces.cause) << " in pieces of " << pieceBytes;
    ASSERT_EQ(pieces.value.size(), taken.value.size()) << pieceBytes;
    for (std::size_t i = 0; i < pieces.value.size(); ++i) {
      ASSERT_EQ(pieces.value[i].path, taken.value[i].path) << pieceBytes;
      ASSERT_EQ(listedCrc32(pieces.value[i]), listedCrc32(taken.value[i])) << pieceBytes;
    }
  }

  std::string otherList = list;
  otherList[otherList.find("\t1\t")] = ' ';
  std::string cutShort = packed.substr(0, packed.size() / 2);
  std::string flipped = packed;
  flipped[flipped.size() / 2] ^= 0x20;
  struct RefusedCase {
    const char* name;
    std::string archive;
    std::string_view what;
  };
  const std::vector<RefusedCase> refused = {
      {"another list", gzipped(otherList), kCauseDigestMismatch},
      {"the list itself, not packed", list, kCauseUnpack},
      {"cut short", cutShort, kCauseUnpack},
      {"a byte changed", flipped, kCauseUnpack},
      {"nothing", "", kCauseUnpack},
      {"unpacks past the list limit", gzipBomb(), kCauseUnpack},
  };
  for (const RefusedCase& c : refused) {
    // Refused the same whole and as it arrives: every entry made of it, many
    // for another list or a cut one, is dropped.
    for (const Outcome<std::vector<ChecksumEntry>>& outcome :
         {parseGzipChecksumList(c.archive, digest, "https://server/1/checksums.txt.gz"),
          readInPieces(c.archive, 1000, digest)}) {
      EXPECT_EQ(outcome.cause.what, c.what) << c.name;
      EXPECT_EQ(outcome.cause.target, "https://server/1/checksums.txt.gz") << c.name;
      EXPECT_TRUE(outcome.value.empty()) << c.name;
    }
  }
}

TEST(ChecksumList, ReadsFieldsAndTotalsOnlyAcceptedLines) {
  const auto entries = parseChecksumLines(
      "a.pak\t10\t7\t1a2b3c4d\t" + kSha + "XYZ\r\n" + "b\t123x\tjunk\t00ff00ff\t" +
      std::string(64, 'B') + "\n" + "../c\t1000\t1\t00000000\t" + kSha + "\n" +
      "big.pak\t4831838208\t-4718623\t00000000\t" + kSha + "\n");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].size, 10);
  EXPECT_EQ(entries[0].downloadSize, 7);
  EXPECT_EQ(listedCrc32(entries[0]), 0x1A2B3C4Du);
  EXPECT_EQ(archiveSha256Hex(entries[0]), kSha);
  EXPECT_EQ(entries[1].size, 123);
  EXPECT_EQ(entries[1].downloadSize, 0);
  EXPECT_EQ(listedCrc32(entries[1]), 0x00FF00FFu);
  EXPECT_FALSE(entries[1].archiveSha256Known);  // no archive has an upper case digest
  // Sizes are 64-bit; a negative one reads as 0.
  EXPECT_EQ(entries[2].size, 4831838208);
  EXPECT_EQ(entries[2].downloadSize, 0);
  EXPECT_FALSE(entries[0].needsDownload);
  EXPECT_EQ(listedBytes(entries), 133 + 4831838208);
  // A sum past the 64-bit range stops at its largest value.
  std::vector<ChecksumEntry> huge(2);
  huge[0].size = huge[1].size = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(listedBytes(huge), std::numeric_limits<std::int64_t>::max());
}

// CRC-32 of "123456789" is CBF43926; of "hello" 3610A686.
struct ScanCase {
  const char* name;
  std::string listedPath;
  std::string crc;
  std::int32_t size;
  std::function<void(const fs::path&)> prepare;  // given the file's path
  bool stale;
};

// Counting text: no piece of it repeats another.
std::string counting(std::size_t size) {
  std::string text;
  // For a size of 5 this builds "0 1 2 " and the resize below cuts it to "0 1 2". With no repeated
  // stretch, a piece that is skipped, read twice or taken out of order shows in the CRC.
  for (std::size_t i = 0; text.size() < size; ++i) text += std::to_string(i) + ' ';
  text.resize(size);
  return text;
}

// Computes the expected value with crc32FileHex itself, so the large cases show that the scan
// agrees with it over several pieces; the known values of the short texts pin the checksum proper.
// Every call overwrites the same scratch file.
std::string crcOf(const TempDir& dir, const std::string& content) {
  writeFile(dir / "crc-of", content);
  const platform::FilePtr file = platform::openFile((dir / "crc-of").wstring(), "rb");
  return crc32FileHex(file.get());
}

// Changes one bit, so the length stays the same and only the CRC can reveal the difference. The
// position must lie inside the text.
std::string flipped(std::string bytes, std::size_t at) {
  bytes[at] = static_cast<char>(bytes[at] ^ 0x40);
  return bytes;
}

TEST(Scan, MarksMissingWrongLengthAndWrongCrcAsStale) {
  const auto write = [](std::string content) {
    return [content](const fs::path& path) { writeFile(path, content); };
  };
  // Files of several read pieces, and one of exactly one, among small ones,
  // checked by two threads: each finding lands on its own entry.
  const TempDir work;
  const std::string big = counting(2 * kReadPieceBytes + kReadPieceBytes / 2);
  const std::string bigCrc = crcOf(work, big);
  const auto bigSize = static_cast<std::int32_t>(big.size());
  const std::string onePiece = counting(kReadPieceBytes);
  // A file read at once, of the most bytes that is done for, and the same
  // with one byte more or less than listed.
  const std::string whole = counting(Crc32Reader::kPieceBytes);
  const std::string wholeCrc = crcOf(work, whole);
  const auto wholeSize = static_cast<std::int32_t>(whole.size());
  const std::string wholeAndOne = whole + "x";
  const std::vector<ScanCase> cases = {
      {"intact, read at once", "whole/ok.pak", wholeCrc, wholeSize, write(whole), false},
      {"one byte past the most read at once", "whole/more.pak", crcOf(work, wholeAndOne),
       wholeSize + 1, write(wholeAndOne), false},
      {"grown by one byte", "whole/grown.pak", wholeCrc, wholeSize, write(wholeAndOne), true},
      {"shrunk by one byte", "whole/shrunk.pak", wholeCrc, wholeSize, write(whole.substr(1)), true},
      {"changed in its last byte", "whole/last.pak", wholeCrc, wholeSize,
       write(flipped(whole, whole.size() - 1)), true},
      {"one byte too long", "long.bin", "CBF43926", 9, write("1234567890"), true},
      {"a byte where none is listed", "not empty.bin", "00000000", 0, write("1"), true},
      {"listed larger than any file", "huge.bin", "CBF43926",
       std::numeric_limits<std::int32_t>::max(), write("123456789"), true},
      {"intact over several pieces", "big/ok.pak", bigCrc, bigSize, write(big), false},
      {"changed in its last piece", "big/last.pak", bigCrc, bigSize,
       write(flipped(big, big.size() - 1)), true},
      {"changed in its first piece", "big/first.pak", bigCrc, bigSize, write(flipped(big, 0)),
       true},
      {"intact, exactly one piece", "one.pak", crcOf(work, onePiece),
       static_cast<std::int32_t>(onePiece.size()), write(onePiece), false},
      {"intact", "ok.bin", "CBF43926", 9, write("123456789"), false},
      {"intact in a folder", "d/e f/ok.bin", "3610A686", 5, write("hello"), false},
      {"list crc in lower case", "lower.bin", "cbf43926", 9, write("123456789"), false},
      {"empty file", "empty.bin", "00000000", 0, write(""), false},
      {"same length other bytes", "changed.bin", "CBF43926", 9, write("123456780"), true},
      {"wrong length", "short.bin", "CBF43926", 9, write("12345678"), true},
      {"missing", "missing.bin", "CBF43926", 9, [](const fs::path&) {}, true},
      {"folder at the path", "folder.bin", "CBF43926", 9,
       [](const fs::path& path) { fs::create_directories(path); }, true},
      {"crc without leading zero", "seven.bin", "0", 0, write(""), true},
  };
  TempDir game;
  std::string list;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    cases[i].prepare(game.path() / cases[i].listedPath);
    list += cases[i].listedPath + "\t" + std::to_string(cases[i].size) + "\t" +
            std::to_string(100 + i) + "\t" + cases[i].crc + "\t" + kSha + "\n";
  }
  std::vector<ChecksumEntry> entries = parseChecksumLines(list);
  ASSERT_EQ(entries.size(), cases.size());
  UpdateTask task;
  const ScanResult result = scanInstallation(task, solvane::test::heldFolder(game.path()), entries);
  std::int32_t staleCount = 0;
  std::int32_t staleWithContent = 0;
  std::int64_t staleBytes = 0;
  std::int64_t intactBytes = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(entries[i].needsDownload, cases[i].stale) << cases[i].name;
    (cases[i].stale ? staleBytes : intactBytes) += entries[i].downloadSize;
    staleCount += cases[i].stale ? 1 : 0;
    const fs::path file = game / cases[i].listedPath;
    staleWithContent += cases[i].stale && fs::is_regular_file(file) && fs::file_size(file) > 0;
  }
  EXPECT_EQ(result.staleCount, staleCount);
  EXPECT_EQ(result.staleWithContent, staleWithContent);
  EXPECT_EQ(result.staleBytes, staleBytes);
  EXPECT_EQ(result.unreadableCount, 0);
  EXPECT_EQ(task.state, UpdateState::CheckingIntegrity);
  EXPECT_EQ(task.statusText(), TextTable::MsgCheckingGame);
  EXPECT_EQ(task.filesTotal, static_cast<int>(cases.size()));
  EXPECT_EQ(task.filesDone, static_cast<int>(cases.size()) - staleCount);
  EXPECT_EQ(task.bytesDone, intactBytes);
}

// The space a download needs counts each stale file at the length it has,
// one byte longer or shorter than listed: the shorter one grows by a byte,
// the longer one not at all.
TEST(Scan, CountsAFileOfTheWrongLengthAtItsRealLength) {
  TempDir game;
  writeFile(game / "short.bin", "12345678");
  writeFile(game / "long.bin", "1234567890");
  std::vector<ChecksumEntry> entries(2);
  entries[0].path = "short.bin";
  entries[1].path = "long.bin";
  for (auto& entry : entries) {
    entry.size = 9;
    entry.downloadSize = 100;
    entry.crc32 = 0xCBF43926;
    entry.crc32Known = true;
  }
  UpdateTask task;
  const ScanResult result = scanInstallation(task, solvane::test::heldFolder(game.path()), entries);
  EXPECT_EQ(result.staleCount, 2);
  EXPECT_EQ(result.staleWithContent, 2);
  // In list order: the short file's archive and content (109), then the long
  // one's beside the byte the short one grew by (110).
  EXPECT_EQ(result.spaceNeeded, 110);
  // In any order: the byte of growth plus the largest archive and content.
  EXPECT_EQ(result.spaceNeededAnyOrder, 110);
}

TEST(Scan, CountsUnreadableFilesWithoutMarkingThem) {
  TempDir game;
  writeFile(game / "locked.bin", "123456789");
  writeFile(game / "open.bin", "123456789");
  std::vector<ChecksumEntry> entries(2);
  entries[0].path = "locked.bin";
  entries[1].path = "open.bin";
  for (auto& entry : entries) {
    entry.size = 8;  // wrong for both: only the readable one becomes stale
    entry.crc32 = 0xCBF43926;
    entry.crc32Known = true;
    entry.needsDownload = true;
  }
  const int outcome = runWhileUnreadable(game / "locked.bin", [&] {
    UpdateTask task;
    const ScanResult result =
        scanInstallation(task, solvane::test::heldFolder(game.path()), entries);
    const bool expected = result.unreadableCount == 1 && result.staleCount == 1 &&
                          !entries[0].needsDownload && entries[1].needsDownload;
    return expected ? 0 : 1;
  });
  EXPECT_EQ(outcome, 0);
}

// An archive an earlier pass left (short of the listed archive size, so it
// could be continued) stays only beside a file that is to be downloaded; the
// unpack leftover goes in every case.
// The scan reads each folder's names once and acts on the leftovers the
// reading shows: in list order that jumps between more folders than it keeps
// readings of, every leftover is still found, and only the launcher's own.
TEST(Scan, FindsTheLeftoversOfEveryFolderInAnyOrder) {
  TempDir game;
  constexpr int kFolders = 7;
  std::vector<ChecksumEntry> entries;
  for (int file = 0; file < 3; ++file) {
    for (int folder = 0; folder < kFolders; ++folder) {
      ChecksumEntry entry;
      entry.path = "f" + std::to_string(folder) + "/n" + std::to_string(file) + ".bin";
      entry.size = 9;
      entry.downloadSize = 100;
      entry.crc32 = 0xCBF43926;
      entry.crc32Known = true;
      entries.push_back(entry);
    }
  }
  // f0/n0.bin is missing; its leftovers are there all the same.
  for (std::size_t i = 1; i < entries.size(); ++i) writeFile(game / entries[i].path, "123456789");
  for (const ChecksumEntry& entry : entries) {
    writeFile(game / (entry.path + ".part"), "unpacked");
    writeFile(game / (entry.path + ".gz"), "half");
  }
  // Not the launcher's: a folder of a leftover's name, and a file the list names.
  fs::remove(game / "f3/n1.bin.part");
  fs::create_directories(game / "f3/n1.bin.part");
  ChecksumEntry listedPart = entries.back();
  listedPart.path = "f6/n2.bin.part";
  listedPart.size = 8;
  listedPart.crc32 = 0xCA2F6296;  // CRC-32 of "unpacked"
  listedPart.crc32Known = true;
  entries.push_back(listedPart);

  UpdateTask task;
  const ScanResult result = scanInstallation(task, solvane::test::heldFolder(game.path()), entries);
  EXPECT_EQ(result.staleCount, 1);
  EXPECT_TRUE(entries[0].needsDownload);
  EXPECT_EQ(result.staleBytes, 100);
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
    const std::string& path = entries[i].path;
    EXPECT_EQ(fs::exists(game / (path + ".gz")), i == 0) << path;
    EXPECT_EQ(fs::exists(game / (path + ".part")), path == "f3/n1.bin" || path == "f6/n2.bin")
        << path;
  }
  EXPECT_TRUE(fs::is_directory(game / "f3/n1.bin.part"));
  EXPECT_FALSE(entries.back().needsDownload);
}

TEST(Scan, KeepsALeftoverArchiveOnlyBesideAFileToDownload) {
  TempDir game;
  const std::vector<std::string> paths = {"intact.bin", "d/changed.bin", "d/intact.bin"};
  for (const std::string& path : paths) {
    writeFile(game / path, path == "d/changed.bin" ? "123456780" : "123456789");
    writeFile(game / (path + ".gz"), "half");
    writeFile(game / (path + ".part"), "unpacked");
  }
  std::vector<ChecksumEntry> entries(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    entries[i].path = paths[i];
    entries[i].size = 9;
    entries[i].downloadSize = 100;
    entries[i].crc32 = 0xCBF43926;
    entries[i].crc32Known = true;
  }
  UpdateTask task;
  const ScanResult result = scanInstallation(task, solvane::test::heldFolder(game.path()), entries);
  EXPECT_EQ(result.staleCount, 1);
  EXPECT_TRUE(entries[1].needsDownload);
  // What is left of the changed file's archive counts: only the rest is fetched.
  EXPECT_EQ(result.staleBytes, 100);
  EXPECT_EQ(result.spaceNeeded, 100 - 4 + 9);
  for (const std::string& path : paths) {
    EXPECT_EQ(fs::exists(game / (path + ".gz")), path == "d/changed.bin") << path;
    EXPECT_FALSE(fs::exists(game / (path + ".part"))) << path;
  }
}

}  // namespace
}  // namespace solvane::test
