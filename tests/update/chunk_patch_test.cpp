// Updates through the chunk store: only the chunks an old file lacks are
// fetched, and every failure of that path falls back to the whole archive.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "chunk_store.h"
#include "core/text_table.h"
#include "gzip_stream.h"
#include "net/digests.h"
#include "support/fault_server.h"
#include "support/test_support.h"
#include "update/checksum_list.h"
#include "update/chunk_index.h"
#include "update/content_chunks.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

const std::string kPackPath = "data/pack.bin";

// Depends on incompressible giving the same bytes for the same arguments: every call must rebuild
// the identical release, as secondRelease and the comparisons with the installed game start from a
// fresh call.
GameFiles firstRelease() {
  return {{kPackPath, incompressible(std::size_t{6} << 20, 11)},
          {"Solvane.exe", "game client"},
          {"readme.txt", "unchanged"}};
}

// The first release with bytes inserted in the middle of the pack.
GameFiles secondRelease() {
  GameFiles files = firstRelease();
  std::string& pack = files[kPackPath];
  // The 30000 bytes go in at 3 MiB, so everything behind them moves by 30000. Blocks at fixed
  // offsets would all differ from there on; chunks cut by content come out the same again a little
  // later.
  pack.insert(pack.size() / 2, incompressible(30000, 12));
  return files;
}

// The published index with every file's chunk list read from the store.
ChunkIndex publishedIndex(const fs::path& site, std::int32_t version) {
  Outcome<ChunkIndex> parsed =
      parseChunkIndex(openWithDevKey(versionFolder(site, version), "chunks"));
  // EXPECT rather than ASSERT, because the fatal form returns without a value and so does not
  // compile in a function that returns one. A failed step is reported and the function goes on.
  EXPECT_TRUE(parsed.ok()) << parsed.cause.detail;
  ChunkIndex index = std::move(parsed.value);
  EXPECT_FALSE(index.files.empty());
  // The index itself holds just the digest and stored size of each file's list, so the chunks have
  // to be filled in from the store. When a list cannot be read the entry stays as it was, with no
  // chunks.
  for (ChunkedFile& file : index.files) {
    Outcome<ChunkedFile> listed = publisher::readStoredChunkList(site / "patch" / "chunks", file);
    EXPECT_TRUE(listed.ok()) << listed.cause.target << ": " << listed.cause.detail;
    if (listed.ok()) file = std::move(listed.value);
  }
  return index;
}

// The pack's chunks of the second release that the first one lacks.
std::vector<ChunkRef> newPackChunks(const fs::path& site) {
  const ChunkIndex first = publishedIndex(site, kVersion102);
  const ChunkIndex second = publishedIndex(site, kVersion103);
  // Chunks are matched by digest alone, not by position, so one that merely moved within the pack
  // counts as already present.
  std::set<std::string> old;
  // find gives null for a path the index lacks, so both releases have to contain the pack.
  for (const ChunkRef& chunk : first.find(kPackPath)->chunks) old.insert(chunk.sha256);
  std::vector<ChunkRef> added;
  for (const ChunkRef& chunk : second.find(kPackPath)->chunks) {
    if (!old.contains(chunk.sha256)) added.push_back(chunk);
  }
  return added;
}

fs::path storedChunk(const fs::path& site, const ChunkRef& chunk) {
  // The store spreads chunks over folders named by the first two digits of the digest: ab12...
  // lies at patch/chunks/ab/ab12....gz.
  return site / "patch" / "chunks" / chunk.sha256.substr(0, 2) / (chunk.sha256 + ".gz");
}

// Counts requests, not occurrences: a request that holds `part` twice still adds one.
std::size_t countContaining(const std::vector<std::string>& requests, std::string_view part) {
  return static_cast<std::size_t>(
      std::count_if(requests.begin(), requests.end(),
                    [&](const auto& r) { return r.find(part) != std::string::npos; }));
}

// Both releases published, the first one installed; the second one is latest.
struct TwoReleases {
  // The order matters: the first release is installed before the second is published into the same
  // site, and the request count is taken after the installation. Publishing the second one earlier
  // would make it the latest, and the old pack would never be on disk.
  TwoReleases() {
    publish(site.path(), firstRelease(), kVersion102);
    server = std::make_unique<NginxServer>(site.path());
    run.run(*server);
    EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
    publish(site.path(), secondRelease(), kVersion103);
    installRequests = server->requestLog().size();
  }
  // Requests of the update to the second release.
  std::vector<std::string> updateRequests() const {
    std::vector<std::string> all = server->requestLog(installRequests + 1);
    // The log runs from the server's start, so the installation's entries are cut off the front.
    // With 12 requests for the installation and 17 in all, the last 5 remain.
    return {all.begin() + static_cast<std::ptrdiff_t>(installRequests), all.end()};
  }

  // Declared before the server so that it is destroyed after it: members go in reverse order, and
  // the folder must outlive the server that reads from it.
  TempDir site;
  std::unique_ptr<NginxServer> server;
  WorkerRun run;
  std::size_t installRequests = 0;
};

TEST(ChunkPatch, AnInsertionDownloadsOnlyTheChunksAroundIt) {
  TwoReleases releases;
  // Reads the site's files on disk rather than through the server, so it adds nothing to the
  // request log that is counted below.
  const std::vector<ChunkRef> added = newPackChunks(releases.site.path());
  ASSERT_GE(added.size(), 1u);
  // Without a new chunk the test would prove nothing; more than four would mean that the cuts did
  // not settle again soon after the inserted bytes.
  ASSERT_LE(added.size(), 4u);
  releases.run.run(*releases.server);
  UpdateTask& task = releases.run.task;
  EXPECT_EQ(task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(releases.run.gameFolder()), secondRelease()), "");

  const std::vector<std::string> requests = releases.updateRequests();
  // The pack's chunk list, then its new chunks; no other file's list.
  const ChunkIndex index = publishedIndex(releases.site.path(), kVersion103);
  const ChunkedFile& pack = *index.find(kPackPath);
  // One more than the new chunks, for the list: with two new chunks the store is asked three
  // times. The counts below then show that no chunk was fetched twice and none that the old pack
  // already has.
  EXPECT_EQ(countContaining(requests, "/patch/chunks/"), added.size() + 1);
  EXPECT_EQ(countContaining(requests, pack.listSha256), 1u);
  for (const ChunkRef& chunk : added) EXPECT_EQ(countContaining(requests, chunk.sha256), 1u);
  EXPECT_EQ(countContaining(requests, "/files/"), 0u);
  // The progress counts the game's bytes downloaded: the new chunks; the
  // summary the list too.
  std::int64_t stored = 0;
  // The stored size is that of the compressed chunk, which is what travels, not the length it has
  // inside the file.
  for (const ChunkRef& chunk : added) stored += chunk.storedSize;
  // If the new chunks take 70000 and 50000 bytes and the list 900, the progress ends at 120000 of
  // 120000 while the summary says 120900.
  EXPECT_EQ(task.bytesTotal, stored);
  EXPECT_EQ(task.bytesDone, stored);
  // Only the pack differs between the releases; the other two files are the same and do not count.
  EXPECT_EQ(task.filesDone, 1);
  const std::string summary = task.downloadSummary();
  EXPECT_NE(summary.find("1 files patched, " + std::to_string(stored + pack.listStoredSize) +
                         " bytes fetched"),
            std::string::npos)
      << summary;
  EXPECT_EQ(summary.find("fell back"), std::string::npos) << summary;
}

TEST(ChunkPatch, AChunkServedWrongOrMissingFallsBackToTheWholeArchive) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& stored, const ChunkRef& chunk)> spoil;
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path& stored, const ChunkRef&) { fs::remove(stored); }},
      {"a byte changed",
       [](const fs::path& stored, const ChunkRef&) {
         std::string bytes = readFile(stored);
         // Flipping one bit guarantees a different byte whatever stood there, and keeps the
         // length, so a comparison of sizes alone would let the chunk through.
         bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x40);
         writeFile(stored, bytes);
       }},
      {"cut short",
       [](const fs::path& stored, const ChunkRef&) {
         const std::string bytes = readFile(stored);
         // The server sends the shortened file as a complete response, so the transfer itself
         // succeeds. This differs from a connection cut midway, which has its own test below.
         writeFile(stored, bytes.substr(0, bytes.size() - 1));
       }},
      {"longer than listed",
       [](const fs::path& stored, const ChunkRef&) {
         // Two gzip streams one after the other still form a valid gzip file, so the format does
         // not give the excess away.
         writeFile(stored, readFile(stored) + readFile(stored));
       }},
      {"other content of the same lengths",
       [](const fs::path& stored, const ChunkRef& chunk) {
         publisher::GzipWriter out(stored);
         // A well-formed gzip file of the right length and stored size whose bytes differ, which
         // leaves the digest of the content to tell it apart.
         const std::string other = incompressible(static_cast<std::size_t>(chunk.length), 99);
         out.write(other.data(), other.size());
         out.finish();
         // The case is worth something only if the stored sizes agree, which rests on random bytes
         // of equal length packing to equal size. A failure here leaves the lambda, not the whole
         // test.
         ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(stored)), chunk.storedSize);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs its own site and installation, since the spoiled chunk stays spoiled and the
    // update changes the installed game.
    TwoReleases releases;
    const std::vector<ChunkRef> added = newPackChunks(releases.site.path());
    ASSERT_FALSE(added.empty());
    // One bad chunk is enough to send the whole file to its archive; any other new chunks stay
    // intact in the store.
    c.spoil(storedChunk(releases.site.path(), added.back()), added.back());
    releases.run.run(*releases.server);
    EXPECT_EQ(releases.run.task.state, UpdateState::GameUpdated);
    EXPECT_EQ(gameDifference(readGame(releases.run.gameFolder()), secondRelease()), "");
    const std::vector<std::string> requests = releases.updateRequests();
    // The slash within the file's path is escaped in the request, so data/pack.bin is asked for as
    // data%2Fpack.bin.gz.
    EXPECT_EQ(countContaining(requests, "/files/data%2Fpack.bin.gz"), 1u);
    const std::string summary = releases.run.task.downloadSummary();
    EXPECT_NE(summary.find("1 fell back to whole files: data/pack.bin ("), std::string::npos)
        << summary;
    // The reason has to name the chunk that failed, so that the log leads to the spoiled file in
    // the store.
    EXPECT_NE(summary.find(added.back().sha256), std::string::npos) << summary;
    // The abandoned assembly must not stay behind beside the finished file.
    EXPECT_FALSE(fs::exists(releases.run.gameFolder() / "data/pack.bin.part"));
  }
}

// Every file of a published site as a route of the fault server, archives
// under the names the launcher asks for; the one at `cutTarget` is cut short.
std::vector<FaultRoute> siteRoutes(const fs::path& site, const std::string& cutTarget) {
  std::vector<FaultRoute> routes;
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    if (!entry.is_regular_file()) continue;
    std::string target = "/" + entry.path().lexically_relative(site).generic_string();
    const std::size_t files = target.find("/files/");
    if (files != std::string::npos) {
      // Starts 7 characters on, just past "/files/", so only slashes of the game path are escaped:
      // .../files/data/pack.bin.gz becomes .../files/data%2Fpack.bin.gz. The replacement holds no
      // slash, so searching on from the same position ends.
      for (std::size_t at = target.find('/', files + 7); at != std::string::npos;
           at = target.find('/', at)) {
        target.replace(at, 1, "%2F");
      }
    }
    const std::string body = readFile(entry.path());
    // The comparison comes after the escaping, so a `cutTarget` below /files/ would have to be
    // given in its escaped form.
    routes.push_back(target == cutTarget ? FaultRoute::cutShort(target, body, body.size() / 2)
                                         : FaultRoute::respond(target, 200, body));
  }
  return routes;
}

TEST(ChunkPatch, ACutChunkTransferIsAskedForAgainWithinBoundsThenTheArchiveServes) {
  TempDir site;
  publish(site.path(), firstRelease(), kVersion102);
  WorkerRun run;
  {
    // The installation uses a server of its own, so the log of the fault server below holds the
    // update's requests alone and needs no offset.
    NginxServer server(site.path());
    run.run(server);
    ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  }
  publish(site.path(), secondRelease(), kVersion103);
  const std::vector<ChunkRef> added = newPackChunks(site.path());
  ASSERT_FALSE(added.empty());
  const ChunkRef& cut = added.back();
  // The routes take a copy of every file's content now, so the second release has to be published
  // before this.
  FaultServer server(siteRoutes(
      site.path(), "/patch/chunks/" + cut.sha256.substr(0, 2) + "/" + cut.sha256 + ".gz"));
  run.run(std::vector<std::string>{server.baseUrl()});
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), secondRelease()), "");
  const std::vector<std::string> requests = server.requestLog();
  // Three attempts, each cut; then the pack comes whole.
  EXPECT_EQ(countContaining(requests, cut.sha256), 3u);
  EXPECT_EQ(countContaining(requests, "/files/data%2Fpack.bin.gz"), 1u);
  // The bytes of cut attempts and the change to the archive must not carry the progress past its
  // total.
  EXPECT_LE(run.task.bytesDone, run.task.bytesTotal);
  const std::string summary = run.task.downloadSummary();
  EXPECT_NE(summary.find("1 fell back to whole files: data/pack.bin ("), std::string::npos)
      << summary;
  EXPECT_NE(summary.find(cut.sha256), std::string::npos) << summary;
}

TEST(ChunkPatch, AnIndexNotNamedByThePatchInfoOrCutByAnotherRuleIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& site)> change;
    // Requests expected for the index: 0 if the patch info names none, 1 if it is fetched and then
    // refused or not found.
    std::size_t indexRequests;
    std::string summary;  // what the status log gets
  };
  const std::vector<Case> cases = {
      {"no digest in the patch info",
       [](const fs::path& site) {
         std::string latest = openWithDevKey(site / "patch", "latest");
         const std::size_t at = latest.find("chunks_sha256=");
         // Removes the whole line with its newline. If the key starts at 40, its 14 characters and
         // 64 digits put the newline at 118, and 118 + 1 - 40 = 79 characters go.
         latest.erase(at, latest.find('\n', at) + 1 - at);
         // Sealed again after the change; otherwise the patch info would be refused for its
         // signature and the case would test something else.
         sealWithDevKey(site / "patch", "latest", latest);
       },
       0, ""},
      {"a signed index of another version",
       [](const fs::path& site) {
         // The older index carries a valid signature, so a good signature is not enough: the
         // digest in the patch info is what ties an index to its version.
         sealWithDevKey(versionFolder(site, kVersion103), "chunks",
                        openWithDevKey(versionFolder(site, kVersion102), "chunks"));
       },
       1, "/chunks.txt: not the index the patch info names"},
      {"an index cut by another rule, named by the patch info",
       [](const fs::path& site) {
         const fs::path folder = versionFolder(site, kVersion103);
         std::string index = openWithDevKey(folder, "chunks");
         const std::string rule = chunkRuleLine();
         // Only the rule line changes, and the file lines stay valid. The new index is sealed and
         // its digest entered in the patch info, so that the rule is the one thing left to refuse.
         index.replace(0, rule.size(), "cut\tgear64\t1024\t4096\t16384");
         sealWithDevKey(folder, "chunks", index);
         std::string latest = openWithDevKey(site / "patch", "latest");
         const std::size_t at =
             latest.find("chunks_sha256=") + std::string("chunks_sha256=").size();
         // The digest is that of the index's text. Old and new are both 64 hex digits, so the
         // lines after it keep their places.
         latest.replace(at, 64, sha256Hex(index));
         sealWithDevKey(site / "patch", "latest", latest);
       },
       1, "/chunks.txt: line 1: cut by another rule than this launcher's"},
      {"no index published",
       [](const fs::path& site) {
         fs::remove(versionFolder(site, kVersion103) / "chunks.txt");
         fs::remove(versionFolder(site, kVersion103) / "chunks.sig");
       },
       1, "/chunks.txt: missing or does not open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoReleases releases;
    // The site is changed after the installation, so just the update meets the altered index.
    c.change(releases.site.path());
    releases.run.run(*releases.server);
    EXPECT_EQ(releases.run.task.state, UpdateState::GameUpdated);
    EXPECT_EQ(gameDifference(readGame(releases.run.gameFolder()), secondRelease()), "");
    const std::vector<std::string> requests = releases.updateRequests();
    EXPECT_EQ(countContaining(requests, "/chunks.txt"), c.indexRequests);
    const std::string summary = releases.run.task.downloadSummary();
    if (c.summary.empty()) {
      // A patch info without the digest is an ordinary one, not a failure, so nothing is logged.
      EXPECT_EQ(summary, "");
    } else {
      // The middle of the line holds the server's address, so only its start and end are compared.
      EXPECT_TRUE(summary.starts_with("chunk index not used: https://")) << summary;
      EXPECT_TRUE(summary.ends_with(c.summary)) << summary;
    }
    // Once the index is refused, the chunk store is not touched at all, not even for a list.
    EXPECT_EQ(countContaining(requests, "/patch/chunks/"), 0u);
    EXPECT_EQ(countContaining(requests, "/files/data%2Fpack.bin.gz"), 1u);
  }
}

TEST(ChunkPatch, RepairFetchesOnlyTheDamagedChunk) {
  TempDir site;
  publish(site.path(), firstRelease(), kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  const std::size_t installRequests = server.requestLog().size();

  // 1000 bytes overwritten inside the third chunk of the pack.
  const ChunkIndex index = publishedIndex(site.path(), kVersion102);
  const std::vector<ChunkRef>& chunks = index.find(kPackPath)->chunks;
  // With more than three chunks the third is not the last. The last one may be shorter than the
  // minimum, and the damage must fit in the second half of the chunk.
  ASSERT_GT(chunks.size(), 3u);
  // The third chunk starts where the first two end. With lengths 50000, 70000 and 60000 it starts
  // at 120000, and the damage at 150000.
  const std::int64_t third = chunks[0].length + chunks[1].length;
  const fs::path pack = run.gameFolder() / kPackPath;
  std::string damaged = readFile(pack);
  // Replaces 1000 bytes with 1000, so the file keeps its size and only its content shows the
  // damage.
  damaged.replace(static_cast<std::size_t>(third + chunks[2].length / 2), 1000,
                  std::string(1000, 'x'));
  writeFile(pack, damaged);

  // The same release is run again, with nothing newer published: the repair has to find the damage
  // by itself.
  run.task.repair = true;
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), firstRelease()), "");
  const std::vector<std::string> all = server.requestLog(installRequests + 1);
  const std::vector<std::string> requests(
      all.begin() + static_cast<std::ptrdiff_t>(installRequests), all.end());
  // The pack's chunk list and the damaged chunk.
  EXPECT_EQ(countContaining(requests, "/patch/chunks/"), 2u);
  EXPECT_EQ(countContaining(requests, index.find(kPackPath)->listSha256), 1u);
  EXPECT_EQ(countContaining(requests, chunks[2].sha256), 1u);
  EXPECT_EQ(countContaining(requests, "/files/"), 0u);
}

// The chunk path patches first and leaves the files it cannot patch to their
// archives after, when the patched ones have grown: the space check counts
// that order, not the list's.
TEST(ChunkPatch, TheSpaceCheckCountsArchivesInstalledAfterThePatchedFilesGrew) {
  const std::size_t mib = std::size_t{1} << 20;
  const GameFiles first = {{"Solvane.exe", "game client"},
                           {"a.pak", incompressible(4 * mib, 31)},
                           {"b.pak", incompressible(mib, 32)}};
  GameFiles second = first;
  second["a.pak"] = incompressible(4 * mib, 33);  // shares no chunk: comes whole
  // Half of the old b.pak stands on each side of 2 MiB of new bytes, so it shares chunks with its
  // old self and is patched, growing from 1 to 3 MiB.
  second["b.pak"].insert(mib / 2, incompressible(2 * mib, 34));
  TempDir site;
  publish(site.path(), first, kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  publish(site.path(), second, kVersion103);
  const auto entries =
      parseChecksumLines(openWithDevKey(versionFolder(site.path(), kVersion103), "checksums"));
  ASSERT_EQ(entries.size(), 3u);
  // The comparison below depends on a.pak coming before b.pak in the list; Solvane.exe sorts ahead
  // of both because upper case precedes lower case.
  ASSERT_EQ(entries[1].path, "a.pak");
  const ChecksumEntry& a = entries[1];
  const ChecksumEntry& b = entries[2];
  const std::int64_t growth = b.size - static_cast<std::int64_t>(mib);
  // In list order a comes first, before b grew; after the chunks, b has grown.
  const std::int64_t listOrder = std::max(a.downloadSize + a.size, b.downloadSize + b.size);
  // Here b.pak has already taken its 2 MiB of growth when a.pak's archive arrives: about 2 + 4 + 4
  // = 10 MiB.
  const std::int64_t afterTheChunks = growth + a.downloadSize + a.size;
  ASSERT_GT(afterTheChunks, listOrder);

  // Enough for the list's order but about 2 MiB short of what the real order needs, so a check
  // that counted the list's order would wrongly go ahead.
  run.freeBytes = static_cast<std::uint64_t>(listOrder + 1);
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::LocalCheckFailed);
  EXPECT_EQ(run.task.statusText(), TextTable::MsgDiskSpaceLow);
  // The refusal comes before anything is written: the old game is still complete.
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), first), "");

  run.freeBytes = static_cast<std::uint64_t>(afterTheChunks + 1);
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), second), "");
  // Confirms that b.pak really came by chunks; if both files came as archives, the order under
  // test would not have occurred.
  EXPECT_NE(run.task.downloadSummary().find("1 files patched"), std::string::npos)
      << run.task.downloadSummary();
}

// The chunk store and every chunk index gone: what a launcher that knows no
// chunk index reads of the site (the patch info's key for the index is one it
// does not look up).
void keepOnlyTheArchiveLayout(const fs::path& site) {
  fs::remove_all(site / "patch" / "chunks");
  for (const auto& entry : fs::recursive_directory_iterator(site / "patch")) {
    const std::string name = entry.path().filename().string();
    if (name == "chunks.txt" || name == "chunks.sig") fs::remove(entry.path());
  }
}

TEST(ChunkPatch, ReleasesOfTheToolInstallAndUpdateThroughTheArchivesAlone) {
  TempDir site;
  publish(site.path(), firstRelease(), kVersion102);
  keepOnlyTheArchiveLayout(site.path());
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), firstRelease()), "");
  publish(site.path(), secondRelease(), kVersion103);
  // Needed a second time, because publishing the new release writes the store and the indexes
  // again.
  keepOnlyTheArchiveLayout(site.path());
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), secondRelease()), "");
  EXPECT_EQ(run.installedGameVersion(), kVersion103);
  // Nothing but the patch info, the checksum lists and the archives was
  // needed; the index was asked for and not found.
  for (const std::string& request : server.requestLog()) {
    const bool archiveLayout = request.starts_with("/patch/latest.") ||
                               request.find("/checksums.") != std::string::npos ||
                               request.find("/files/") != std::string::npos;
    // Matches chunks.txt and chunks.sig but not the store, where a slash follows "/chunks", so a
    // request for a chunk or a list would fail the check.
    const bool indexTried = request.find("/chunks.") != std::string::npos;
    EXPECT_TRUE(archiveLayout || indexTried) << request;
  }
  // Once for the installation and once for the update, as the pack changed and there are no chunks
  // to patch it from.
  EXPECT_EQ(countContaining(server.requestLog(), "/files/data%2Fpack.bin.gz"), 2u);
}

TEST(ChunkIndex, RefusesAnIndexThatBreaksItsForm) {
  const std::string sha(64, 'a');
  const std::string rule = chunkRuleLine() + "\n";
  // Starts with a tab so that it completes a line begun as file, path and size. Each finished line
  // has five fields separated by tabs.
  const std::string list = "\t" + sha + "\t100\n";  // a chunk list of 100 stored bytes
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"two files", "file\ta b.pak\t20" + list + "file\tempty\t0" + list, true},
      {"no files", "", true},
      {"path twice", "file\ta\t0" + list + "file\ta\t0" + list, false},
      {"a chunk line", "chunk\t10\t30\t" + sha + "\n", false},
      {"no list", "file\ta\t10\n", false},
      {"upper-case list digest", "file\ta\t10\t" + std::string(64, 'A') + "\t100\n", false},
      {"list stored size of 0", "file\ta\t10\t" + sha + "\t0\n", false},
      {"list larger than its file allows", "file\ta\t10\t" + sha + "\t100000\n", false},
      {"signed number", "file\ta\t+10" + list, false},
      {"unknown line", "file\ta\t10" + list + "extra\n", false},
  };
  for (const Case& c : cases) {
    // Every case gets the right rule line first, so a refusal comes from the lines after it.
    const Outcome<ChunkIndex> index = parseChunkIndex(rule + c.text);
    EXPECT_EQ(index.ok(), c.accepted) << c.name << ": " << index.cause.detail;
  }
  const std::string files = "file\ta b.pak\t20" + list;
  const Outcome<ChunkIndex> parsed = parseChunkIndex(rule + files);
  ASSERT_TRUE(parsed.ok());
  const ChunkIndex* index = &parsed.value;
  ASSERT_NE(index->find("a b.pak"), nullptr);
  EXPECT_EQ(index->find("a b.pak")->listSha256, sha);
  EXPECT_EQ(index->find("a b.pak")->listStoredSize, 100);
  // A path is matched whole: "a" is only the start of "a b.pak". Spaces are allowed in a path
  // because tabs separate the fields.
  EXPECT_EQ(index->find("a"), nullptr);
  // Writing the parsed index gives back the very text that was read, which matters because the
  // patch info names the index by its digest.
  EXPECT_EQ(chunkIndexText(index->files), rule + files);
}

TEST(ChunkIndex, RefusesAChunkListThatBreaksItsForm) {
  const std::string sha(64, 'a');
  // The fields are the length in the file, the stored size and the digest. Two such lines make 10
  // + 10 = 20 bytes, which is accepted for a size of 20 and refused for 30 and for 15; the same
  // chunk may appear twice.
  const std::string chunk = "chunk\t10\t30\t" + sha + "\n";
  struct Case {
    const char* name;
    std::int64_t size;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"two chunks make the file", 20, chunk + chunk, true},
      {"an empty file", 0, "", true},
      {"chunks short of the size", 30, chunk + chunk, false},
      {"chunks past the size", 15, chunk + chunk, false},
      {"length above the maximum", 2000000, "chunk\t2000000\t30\t" + sha + "\n", false},
      {"stored size of 0", 10, "chunk\t10\t0\t" + sha + "\n", false},
      {"upper-case digest", 10, "chunk\t10\t30\t" + std::string(64, 'A') + "\n", false},
      {"a file line", 10, chunk + "file\ta\t0\n", false},
  };
  for (const Case& c : cases) {
    // The list is checked against the index's entry for the file: path, size, list digest, list
    // stored size, and chunks still empty.
    const Outcome<ChunkedFile> parsed = parseChunkList(c.text, {"a", c.size, sha, 100, {}});
    EXPECT_EQ(parsed.ok(), c.accepted) << c.name << ": " << parsed.cause.detail;
    if (!c.accepted) {
      // A refused list hands back no chunks, not even the good ones read before the bad line.
      EXPECT_TRUE(parsed.value.chunks.empty()) << c.name;
      EXPECT_TRUE(parsed.cause.detail.starts_with("line ")) << c.name;
    }
  }
  const Outcome<ChunkedFile> file = parseChunkList(chunk + chunk, {"a", 20, sha, 100, {}});
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value.chunks.size(), 2u);
  EXPECT_EQ(chunkListText(file.value), chunk + chunk);
}

// The chunks of an index cut by another rule would not line up with the ones
// cut from the installed files: such an index is refused whole.
TEST(ChunkIndex, RefusesAnIndexCutByAnotherRule) {
  const std::string file = "file\ta\t10\t" + std::string(64, 'a') + "\t100\n";
  std::string otherAverage = chunkRuleLine();
  // Takes the first match, so no earlier field may contain the average's digits. In a rule with
  // the bounds 1024, 4096 and 16384 the 4096 would become 8192.
  otherAverage.replace(otherAverage.find(std::to_string(kChunkBounds.averageBytes)),
                       std::to_string(kChunkBounds.averageBytes).size(),
                       std::to_string(kChunkBounds.averageBytes * 2));
  struct Case {
    const char* name;
    std::string text;
    std::string problem;
  };
  for (const Case& c : std::vector<Case>{
           {"another average", otherAverage + "\n" + file,
            "line 1: cut by another rule than this launcher's"},
           {"another hash", "cut\tbuzhash\t1\t2\t4\n" + file,
            "line 1: cut by another rule than this launcher's"},
           {"no rule line", file, "line 1: no cutting rule named first"},
           {"empty", "", "line 1: no cutting rule named first"},
       }) {
    const Outcome<ChunkIndex> parsed = parseChunkIndex(c.text);
    EXPECT_FALSE(parsed.ok()) << c.name;
    // Compared in full, since this text ends up in the status log as the reason the index was not
    // used.
    EXPECT_EQ(parsed.cause.detail, c.problem) << c.name;
    EXPECT_TRUE(parsed.value.files.empty()) << c.name;
  }
}

}  // namespace
}  // namespace solvane::test
