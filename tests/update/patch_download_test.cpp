// Downloads within whole worker runs: how failures are counted and reported,
// that a failed file keeps its old content, that list paths never leave the
// game folder, failover between servers, and a later pass finishing the job.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/text_table.h"
#include "core/tokens.h"
#include "net/digests.h"
#include "platform/text_conversion.h"
#include "support/server_process.h"
#include "update/checksum_list.h"
#include "update/patch_download.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using Change = std::function<void(const fs::path&)>;

// Several changes below open this file's archive directly, so sampleGame() has to keep publishing
// it. The space in the name and the two folder levels also put both through the request and the
// install.
const std::string kMap = "data/maps/first map.pak";

std::vector<std::string> splitLines(const std::string& text) { return splitTokens(text, "\n"); }
// Columns are addressed by position: path, unpacked size, archive size, a fourth that the helpers
// never recompute, and last the archive's SHA-256 in hex.
std::vector<std::string> splitColumns(const std::string& line) { return splitTokens(line, "\t"); }

// Rewrites the list through `edit` (one call per line) and seals it again.
void editList(const fs::path& site, const std::function<std::string(const std::string&)>& edit) {
  // The version is fixed, so this only works on a site published as kVersion102.
  const fs::path folder = versionFolder(site, kVersion102);
  std::string text;
  for (const std::string& line : splitLines(openWithDevKey(folder, "checksums"))) {
    // `edit` returns the line without its line break, which is added here. Lines keep their order
    // and none can be dropped, only changed.
    text += edit(line) + "\n";
  }
  resealChecksumList(site, kVersion102, text);
}

// Points the list line of `path` at the archive now on the server.
void relistArchive(const fs::path& site, const std::string& path) {
  // Size and digest are read from the disk, so call this after the archive has been rewritten;
  // calling it earlier would list the old bytes.
  const fs::path archive = archiveOf(site, path);
  editList(site, [&](const std::string& line) {
    // The tab ends the path, so a listed path that merely begins with this one, such as
    // "a.pak.bak" for "a.pak", is left as it is.
    if (!line.starts_with(path + "\t")) return line;
    const auto columns = splitColumns(line);
    // Only the archive's size and digest are replaced. The unpacked size in columns[1] stays as
    // published, which is what lets an archive be listed correctly and still unpack to more than
    // the list allows.
    return columns[0] + "\t" + columns[1] + "\t" + std::to_string(fs::file_size(archive)) + "\t" +
           columns[3] + "\t" + sha256Of(archive);
  });
}

bool anyUnpackLeftover(const fs::path& folder) {
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // extension() looks at the last dot only, so "first map.pak.part" counts while "first
    // map.pak.gz" does not: a downloaded archive may rightly remain for a later pass. The folder
    // itself must exist, or the iterator throws.
    if (entry.path().extension() == ".part") return true;
  }
  return false;
}

// Fills the server or local slot of a failover case that changes nothing there.
const Change kNothing = [](const fs::path&) {};

// From here to kArchiveUnpacksBeyondItsListedSize a change expects the site folder, and the ones
// after that expect the game folder. Both have the same type, so the compiler does not notice one
// put in the wrong column of a case.
const Change kArchiveMissing = [](const fs::path& site) {
  fs::remove(archiveOf(site, "empty.txt"));
};
// The new archive is a sound gzip file, but the list still carries the digest of the old one. The
// mismatch is therefore found before unpacking and counts as a download failure.
const Change kArchiveReplaced = [](const fs::path& site) {
  writeFile(archiveOf(site, "Solvane.exe"), gzipped("another client"));
};
const Change kUpperCaseDigests = [](const fs::path& site) {
  editList(site, [](std::string line) {
    // The digest is the last 64 characters of the line, so each line must be at least that long.
    // The value stays the same and only its spelling changes; the case below expects the files to
    // be refused all the same. The unsigned char parameter keeps toupper away from negative
    // values, for which it is undefined.
    std::transform(line.end() - 64, line.end(), line.end() - 64,
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return line;
  });
};
// A gzip file whose trailer does not match its data, listed with its own digest.
const Change kArchiveFailsToUnpack = [](const fs::path& site) {
  std::string archive = readFile(archiveOf(site, kMap));
  // A gzip file ends in eight bytes, the CRC-32 of the data and then its length, so this changes
  // the first CRC byte. The data still decompresses to the end and only the final check can fail.
  // XOR with a non-zero value is sure to change the byte.
  archive[archive.size() - 8] = static_cast<char>(archive[archive.size() - 8] ^ 0x55);
  writeFile(archiveOf(site, kMap), archive);
  relistArchive(site, kMap);
};

// Listed with its own digest and archive size, but with the old listed size:
// a few kilobytes that unpack to 20 MB must stop at the listed size.
const Change kArchiveUnpacksBeyondItsListedSize = [](const fs::path& site) {
  writeFile(archiveOf(site, kMap), gzipped(std::string(20000000, 'x')));
  relistArchive(site, kMap);
};

const Change kTargetIsFolder = [](const fs::path& game) {
  // Writing a file inside makes "empty.txt" a folder that is not empty, so the unpacked file
  // cannot take that name.
  writeFile(game / "empty.txt" / "inside", "x");
};
// The map's archive is large enough to go to the disk (small ones are held in
// memory and never need their archive path).
const Change kArchiveBlocked = [](const fs::path& game) {
  writeFile(game / (kMap + ".gz") / "inside", "x");
};
// Differs from the published map, so the scan wants it replaced, and gives the failing cases old
// content whose survival can be checked.
const Change kOldMapInstalled = [](const fs::path& game) { writeFile(game / kMap, "old map"); };

// Server changes are applied after publishing and before nginx starts, local changes before the
// worker runs. The paths in notInstalled must be published ones: they are checked against the
// state before the run, the rest against the published content, and their number gives the
// expected filesDone.
struct DownloadCase {
  const char* name;
  std::vector<Change> serverChanges;
  std::vector<Change> localChanges;
  UpdateState expected;
  std::set<std::string> notInstalled;
};

// A digest mismatch or a missing archive is a download issue, while a blocked path or a failed
// unpack is a local one. When both kinds occur in one pass, the local one decides the state, as
// "local and digest failures" expects.
TEST(PatchDownload, FailuresAreCountedAsDownloadOrLocalIssuesAndKeepOldContent) {
  const std::vector<DownloadCase> cases = {
      {"archive missing on the server",
       {kArchiveMissing},
       {},
       UpdateState::DownloadFailed,
       {"empty.txt"}},
      {"archive replaced on the server",
       {kArchiveReplaced},
       {},
       UpdateState::DownloadFailed,
       {"Solvane.exe"}},
      {"list digests in upper case",
       {kUpperCaseDigests},
       {},
       UpdateState::DownloadFailed,
       {"Solvane.exe", kMap, "empty.txt",
        "data/\xc3\x9cnic\xc3\xb6"
        "de/\xd1\x84\xd0\xb0\xd0\xb9\xd0\xbb.dat"}},
      {"digest and transfer failures",
       {kArchiveMissing, kArchiveReplaced},
       {},
       UpdateState::DownloadFailed,
       {"empty.txt", "Solvane.exe"}},
      {"target is a folder", {}, {kTargetIsFolder}, UpdateState::LocalWriteFailed, {"empty.txt"}},
      {"archive cannot be created", {}, {kArchiveBlocked}, UpdateState::LocalWriteFailed, {kMap}},
      {"local and digest failures",
       {kArchiveReplaced},
       {kTargetIsFolder},
       UpdateState::LocalWriteFailed,
       {"empty.txt", "Solvane.exe"}},
      {"archive fails to unpack",
       {kArchiveFailsToUnpack},
       {kOldMapInstalled},
       UpdateState::LocalWriteFailed,
       {kMap}},
      {"archive unpacks beyond the listed size",
       {kArchiveUnpacksBeyondItsListedSize},
       {kOldMapInstalled},
       UpdateState::LocalWriteFailed,
       {kMap}},
  };
  for (const DownloadCase& c : cases) {
    TempDir site;
    const GameFiles published = sampleGame();
    publish(site.path(), published, kVersion102);
    for (const Change& change : c.serverChanges) change(site.path());
    NginxServer server(site.path());
    WorkerRun run;
    for (const Change& change : c.localChanges) change(run.gameFolder());
    // Taken after the local changes, so old content and blocking folders count as what stood there
    // before the run.
    const GameFiles before = readGame(run.gameFolder());
    run.run(server);

    EXPECT_EQ(run.task.state, c.expected) << c.name;
    // The choice between two texts is enough because the cases expect only DownloadFailed or
    // LocalWriteFailed. A case with a third state would need its own text here.
    EXPECT_EQ(run.task.statusText(), c.expected == UpdateState::DownloadFailed
                                         ? TextTable::MsgDownloadIssues
                                         : TextTable::MsgLocalIssues)
        << c.name;
    const GameFiles after = readGame(run.gameFolder());
    for (const auto& [path, content] : published) {
      const auto found = after.find(path);
      if (c.notInstalled.contains(path)) {
        // Whatever stood there before the run is still there, untouched.
        EXPECT_EQ(found == after.end(), !before.contains(path)) << c.name << ": " << path;
        if (before.contains(path)) {
          EXPECT_TRUE(found->second == before.at(path)) << c.name << ": " << path;
        }
      } else {
        // This has to be an assertion that stops the test, since the next line dereferences the
        // iterator.
        ASSERT_NE(found, after.end()) << c.name << ": " << path;
        EXPECT_TRUE(found->second == content) << c.name << ": " << path;
      }
    }
    EXPECT_FALSE(anyUnpackLeftover(run.gameFolder())) << c.name;
    // The total covers the failed files too, and filesDone leaves them out: with two paths in
    // notInstalled, the done count ends two below the total.
    EXPECT_EQ(run.task.filesTotal, static_cast<int>(published.size())) << c.name;
    EXPECT_EQ(run.task.filesDone, static_cast<int>(published.size() - c.notInstalled.size()))
        << c.name;
    // One failed file is enough to keep the version unrecorded, even though the others were
    // installed. The version text therefore still shows v0.0.0 as the installed side.
    EXPECT_EQ(run.installedGameVersion(), 0) << c.name;
    EXPECT_EQ(run.task.versionText(), L"Version: v0.0.0/v1.0.2") << c.name;
    EXPECT_TRUE(run.pauses.empty()) << c.name;
  }
}

// While many transfers run and earlier archives are being unpacked, archives
// whose digest matches but whose content is damaged, and one that fails its
// digest, fail alone: the pass ends with the local-issue code and the cause
// of the first local failure in list order, the others are installed, the
// failed files keep their old content, and no unpack is left half-written.
// Small archives (held in memory) and large ones (on the disk) alike.
TEST(PatchDownload, DamagedArchivesAmongManyInFlightFailAloneAndLeaveNothingHalfWritten) {
  GameFiles files = {{"Solvane.exe", "game client build 102"}};
  for (int i = 0; i < 40; ++i) {
    // Sizes run from 1000 to 2443 bytes, and since the content does not compress, the archives
    // stay about as large. The second argument runs from 11 to 50 here and from 90 to 92 below, so
    // no two files share it.
    files["data/part " + std::to_string(i) + ".dat"] = incompressible(1000 + 37 * i, 11 + i);
  }
  for (int i = 0; i < 3; ++i) {
    files["data/large " + std::to_string(i) + ".dat"] =
        incompressible(std::size_t{3} << 20, 90 + i);
  }
  // One archive from the disk and one held in memory, so both ways of unpacking meet a damaged
  // trailer.
  const std::vector<std::string> damaged = {"data/large 1.dat", "data/part 17.dat"};
  // Replaced on the server after publishing: its digest no longer matches.
  const std::string replaced = "data/large 2.dat";
  TempDir site;
  publish(site.path(), files, kVersion102);
  for (const std::string& path : damaged) {
    std::string archive = readFile(archiveOf(site.path(), path));
    archive[archive.size() - 8] = static_cast<char>(archive[archive.size() - 8] ^ 0x55);
    writeFile(archiveOf(site.path(), path), archive);
    relistArchive(site.path(), path);
  }
  std::string other = readFile(archiveOf(site.path(), replaced));
  // One byte changes in the middle, the size stays the same and the list is not updated, so the
  // size cannot give the replacement away and the digest has to.
  other[other.size() / 2] = static_cast<char>(other[other.size() / 2] ^ 0x55);
  writeFile(archiveOf(site.path(), replaced), other);
  NginxServer server(site.path());
  WorkerRun run;
  // The old contents differ from the published ones, so these files are downloaded, and a failure
  // that touched them would show.
  for (const std::string& path : damaged) writeFile(run.gameFolder() / path, "old " + path);
  writeFile(run.gameFolder() / replaced, "old " + replaced);
  run.run(server);

  EXPECT_EQ(run.task.state, UpdateState::LocalWriteFailed);
  EXPECT_EQ(run.task.statusText(), TextTable::MsgLocalIssues);
  // rfind with position 0 tests for a prefix: the cause must begin with "unpack: ", not merely
  // contain it.
  EXPECT_EQ(run.task.failureCause().rfind("unpack: ", 0), 0u) << run.task.failureCause();
  // Two unpacks fail and may finish in either order, yet the large file's has to be the one
  // reported.
  EXPECT_NE(run.task.failureCause().find("large 1.dat.gz"), std::string::npos)
      << run.task.failureCause();
  GameFiles expected = files;
  for (const std::string& path : damaged) expected[path] = "old " + path;
  expected[replaced] = "old " + replaced;
  // The large damaged archive stays for the next pass to unpack; the small
  // one was never on the disk, and the one that failed its digest is gone.
  expected["data/large 1.dat.gz"] = readFile(archiveOf(site.path(), "data/large 1.dat"));
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), expected), "");
  EXPECT_FALSE(anyUnpackLeftover(run.gameFolder()));
  // 44 files are published (1 + 40 + 3); two damaged and one replaced leave 41 done.
  EXPECT_EQ(run.task.filesDone, static_cast<int>(files.size() - damaged.size() - 1));
  EXPECT_EQ(run.installedGameVersion(), 0);
}

TEST(PatchDownload, ListPathsThatLeaveTheGameFolderAreIgnored) {
  TempDir site;
  const GameFiles published = sampleGame();
  publish(site.path(), published, kVersion102);
  WorkerRun run;
  // Both relative paths resolve to this folder: "../escape-1.txt" directly, and
  // "sub/../../escape-2.txt" by entering "sub" and going up twice.
  const fs::path outside = run.gameFolder().parent_path();
  // Each escaping line is served a valid archive where its request would land.
  const std::string content = "written outside";
  const std::string archive = gzipped(content);
  // Archives are requested below "files", so "files/../escape-1.txt.gz" lands in the version
  // folder itself. The absolute path loses its root through relative_path(), because joining an
  // absolute path would discard everything before it. If nothing were served there, a download
  // error alone could keep the files from appearing outside.
  const std::vector<std::pair<std::string, fs::path>> escapes = {
      {"../escape-1.txt", versionFolder(site.path(), kVersion102) / "escape-1.txt.gz"},
      {"sub/../../escape-2.txt", versionFolder(site.path(), kVersion102) / "escape-2.txt.gz"},
      {(outside / "escape-3.txt").string(), versionFolder(site.path(), kVersion102) / "files" /
                                                (outside / "escape-3.txt.gz").relative_path()},
  };
  std::string extraLines;
  for (const auto& [path, served] : escapes) {
    writeFile(served, archive);
    // Sizes and digest are the true ones of the served archive, so a wrong size or digest cannot
    // be why the line is passed over. The archive must already be written when its digest is
    // taken.
    extraLines += path + "\t" + std::to_string(content.size()) + "\t" +
                  std::to_string(archive.size()) + "\t" + "00000000\t" + sha256Of(served) + "\n";
  }
  const fs::path folder = versionFolder(site.path(), kVersion102);
  // The escaping lines come first, so the published files are installed only if reading goes on
  // after an ignored line.
  resealChecksumList(site.path(), kVersion102, extraLines + openWithDevKey(folder, "checksums"));
  NginxServer server(site.path());
  run.run(server);

  // Ignored lines are not failures: the pass still ends as updated, and below they appear neither
  // in unins.ini nor in the file total.
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), published), "");
  for (const char* name : {"escape-1.txt", "escape-2.txt", "escape-3.txt"}) {
    EXPECT_FALSE(fs::exists(outside / name)) << name;
  }
  EXPECT_EQ(run.uninsLines().size(), published.size());
  EXPECT_EQ(run.task.filesTotal, static_cast<int>(published.size()));
}

TEST(PatchDownload, LeftoversOfAnInterruptedPassAreOverwritten) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  // Neither text is a gzip file, so taking one over as finished work could not produce the
  // published map. The comparison at the end also requires both leftover names to be gone.
  writeFile(run.gameFolder() / (kMap + ".part"), "half an unpack");
  writeFile(run.gameFolder() / (kMap + ".gz"), "half a download");
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "");
}

TEST(PatchDownload, NextPassRepairsWhatTheLastOneLeft) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  const fs::path archive = archiveOf(site.path(), kMap);
  const std::string saved = readFile(archive);
  fs::remove(archive);
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  // Stops the test if the first pass did not fail, as the second would then have nothing to
  // repair.
  ASSERT_EQ(run.task.state, UpdateState::DownloadFailed);

  // The server reads the site folder while it runs, so putting the archive back is enough and no
  // restart is needed.
  writeFile(archive, saved);
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "");
  // Only the map is fetched again; the files that the first pass installed are found intact and
  // not counted.
  EXPECT_EQ(run.task.filesTotal, 1);
  EXPECT_EQ(run.installedGameVersion(), kVersion102);
}

TEST(PatchDownload, SetsUpTheProgressDisplayAndCountsAnUnreachableServerAsADownloadIssue) {
  TempDir game;
  std::vector<ChecksumEntry> entries(3);
  entries[0].path = "kept.pak";
  entries[1].path = "wanted.pak";
  entries[1].needsDownload = true;
  entries[2].path = "sub/also kept.pak";
  HttpClient offline;  // no handle: every fetch fails without touching the network
  UpdateTask task;
  // Leftover values from an earlier pass, so the checks below can tell a reset from fields that
  // were never set.
  task.setStatusText(L"before");
  task.filesDone = 5;
  task.bytesDone = 5;
  // The last two arguments are the number of files and of bytes to fetch. With no entry marked
  // needsDownload nothing is tried, so even the offline client yields no failure.
  const auto none =
      downloadChangedFiles(task, offline, solvane::test::heldFolder(game.path()),
                           "https://localhost:1/patch/1", {entries[0], entries[2]}, 0, 0);
  EXPECT_EQ(task.state, UpdateState::Downloading);
  EXPECT_EQ(task.statusText(), L"");
  // Neither count goes below zero, so a sum of zero means that both are zero.
  EXPECT_EQ(task.filesDone + task.filesTotal, 0);
  EXPECT_EQ(task.bytesDone + task.bytesTotal, 0);
  EXPECT_EQ(none.failedCount + none.localFailedCount, 0);

  const auto one = downloadChangedFiles(task, offline, solvane::test::heldFolder(game.path()),
                                        "https://localhost:1/patch/1", entries, 1, 42);
  // One failure for three entries: the two not marked needsDownload are skipped, not tried.
  EXPECT_EQ(one.failedCount, 1);
  EXPECT_EQ(one.localFailedCount, 0);
  EXPECT_EQ(task.filesTotal, 1);
  // The total is the 42 passed in; the entries themselves have no download size set.
  EXPECT_EQ(task.bytesTotal, 42);
  EXPECT_EQ(task.filesDone, 0);
  EXPECT_FALSE(fs::exists(game / "wanted.pak"));
}

struct FailoverCase {
  const char* name;
  Change firstServer;
  Change local;
  UpdateState expected;
  bool secondContacted;
};

// A local write issue would meet the next server just the same, so the worker stops there; the
// other failures belong to one server and the next may do better.
TEST(Failover, NextServerAfterEveryFailureButLocalWriteIssues) {
  const std::vector<FailoverCase> cases = {
      {"no patch info", [](const fs::path& s) { fs::remove_all(s / "patch"); }, kNothing,
       UpdateState::GameUpdated, true},
      {"list signature missing",
       [](const fs::path& s) {
         // Without the gzip form, which would be taken instead.
         fs::remove(versionFolder(s, kVersion102) / "checksums.txt.gz");
         fs::remove(versionFolder(s, kVersion102) / "checksums.sig");
       },
       kNothing, UpdateState::GameUpdated, true},
      {"archive missing", kArchiveMissing, kNothing, UpdateState::GameUpdated, true},
      {"local write issue", kNothing, kTargetIsFolder, UpdateState::LocalWriteFailed, false},
  };
  for (const FailoverCase& c : cases) {
    TempDir first;
    TempDir second;
    publish(first.path(), sampleGame(), kVersion102);
    publish(second.path(), sampleGame(), kVersion102);
    // Only the first site is changed and the second stays complete, so where the first cannot
    // finish the job, an update proves that the second did.
    c.firstServer(first.path());
    NginxServer firstServer(first.path());
    NginxServer secondServer(second.path());
    WorkerRun run;
    c.local(run.gameFolder());
    run.run({firstServer.baseUrl(), secondServer.baseUrl()});
    EXPECT_EQ(run.task.state, c.expected) << c.name;
    EXPECT_FALSE(firstServer.requestLog(1).empty()) << c.name;
    // Checked in both directions: a local issue must leave the second server without a single
    // request.
    EXPECT_EQ(secondServer.requestLog(c.secondContacted ? 1 : 0).empty(), !c.secondContacted)
        << c.name;
    if (c.expected == UpdateState::GameUpdated) {
      EXPECT_EQ(gameDifference(readGame(run.gameFolder()), sampleGame()), "") << c.name;
    }
  }
}

TEST(Failover, LowDiskSpaceOnOneServerMovesToTheNext) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  // Both servers serve the same folder, so the free space reported is all that differs between the
  // two attempts.
  NginxServer first(site.path());
  NginxServer second(site.path());
  WorkerRun run;
  int queries = 0;
  run.environment.freeBytes = [&](const std::wstring&) -> std::optional<std::uint64_t> {
    // The first answer is a known zero, not an empty optional, because the conditional has an
    // unsigned integer type. Later answers are 2^40 bytes, far more than the sample game needs.
    return ++queries == 1 ? 0 : std::uint64_t{1} << 40;
  };
  run.run({first.baseUrl(), second.baseUrl()});
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  // Exactly one query for each server: the space is asked for anew on the second, not remembered
  // from the first.
  EXPECT_EQ(queries, 2);
}

}  // namespace
}  // namespace solvane::test
