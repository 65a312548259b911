// How archives travel: an archive an interrupted pass left is continued with a
// range request and installs the same bytes, a server that ignores ranges or
// a spoilt leftover costs one whole fetch more, a wrong archive still fails
// its digest; transfers that overlap keep their own outcomes and stall clocks;
// nothing a server sends passes its limit: documents, archives, the launcher.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "build_settings.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "net/digests.h"
#include "platform/text_conversion.h"
#include "support/fault_server.h"
#include "support/server_process.h"
#include "update/patch_download.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

// The path whose archive most of these tests tamper with. Its slash makes a request for it depend
// on the escaping in archiveTarget: the name goes out as data%2Fbig.pak.gz.
const std::string kBig = "data/big.pak";
const std::string kFilesPath = "/patch/" + std::to_string(kVersion102) + "/files/";

// A remote path as the launcher sends it: every byte but letters, digits and -._~ escaped.
std::string escaped(std::string_view path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // Read as unsigned char because std::isalnum is undefined for negative values other than EOF,
  // and because the shift and the mask below need a value from 0 to 255 to index kDigits.
  for (const unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      text += static_cast<char>(c);
    } else {
      text += '%';
      // The high half of the byte comes first: a slash is 0x2F, so 2 and then F give %2F, and a
      // space (0x20) gives %20.
      text += kDigits[c >> 4];
      text += kDigits[c & 0x0F];
    }
  }
  return text;
}

// The whole path becomes one segment after the prefix, slashes included: data/part 3.dat ends as
// data%2Fpart%203.dat.gz. The expectations on logs, causes and routes are built with this, so a
// change here moves them together.
std::string archiveTarget(const std::string& path) { return kFilesPath + escaped(path + ".gz"); }

using RouteFor = std::function<FaultRoute(const std::string& target, const std::string& body)>;

// Every file of a published site as a route of the fault server, archives
// under the names the launcher asks for; `special` answers for the archive of
// `specialPath`.
std::vector<FaultRoute> siteRoutes(const fs::path& site, const std::string& specialPath = {},
                                   const RouteFor& special = {}) {
  // Archives are told apart by this one version's folder. Whatever lies elsewhere in the site is
  // routed under its plain relative path.
  const fs::path files = versionFolder(site, kVersion102) / "files";
  std::vector<FaultRoute> routes;
  for (const auto& entry : fs::recursive_directory_iterator(site)) {
    if (!entry.is_regular_file()) continue;
    const std::string body = readFile(entry.path());
    const std::string below = entry.path().lexically_relative(files).generic_string();
    // A file outside the archive folder can only be reached by climbing, as in ../checksums.txt,
    // so leading dots mark the documents, which keep their slashes unescaped.
    if (below.starts_with("..")) {
      routes.push_back(FaultRoute::respond(
          "/" + entry.path().lexically_relative(site).generic_string(), 200, body));
      continue;
    }
    // Relies on the names in this folder ending in the three characters of .gz; a file without
    // that ending would lose part of its real name and get a wrong target.
    const std::string path = below.substr(0, below.size() - 3);  // without ".gz"
    const std::string target = archiveTarget(path);
    // The test of special matters when a caller leaves it out: calling an empty std::function
    // throws, so the default arguments must fall through to the plain 200 answer.
    routes.push_back(path == specialPath && special ? special(target, body)
                                                    : FaultRoute::respond(target, 200, body));
  }
  return routes;
}

// The server's log lines for one archive.
std::vector<std::string> requestsFor(const FaultServer& server, const std::string& path) {
  std::vector<std::string> lines;
  for (const std::string& line : server.requestLog()) {
    // Matched by prefix and not by equality, because a line goes on after the target when the
    // request carried a range, as in "<target> Range: bytes=1000-".
    if (line.starts_with(archiveTarget(path))) lines.push_back(line);
  }
  return lines;
}

// Collects bare names, without their folders, of archives and partial files still lying about.
// Tests compare the result with an empty list to show that a pass tidied up after itself.
std::vector<std::string> leftoversBelow(const fs::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".gz") || name.ends_with(".part")) found.push_back(name);
  }
  return found;
}

// A published game of two files with the numbers needed to cut its big archive and check the rest.
// It can be shared by several cases as a const object, since interruptedPass changes the run's
// folder and not the site.
struct ResumeGame {
  TempDir site;
  GameFiles files;
  std::string archive;  // the big file's archive as published
  std::size_t cut = 0;  // bytes the first pass gets of it

  ResumeGame() {
    // 3 << 20 is 3145728 bytes. The content has to resist packing, or the archive would shrink to
    // a size that is received into memory and would leave nothing on the disk to continue.
    files = {{"Solvane.exe", "game client build 102"}, {kBig, incompressible(3 << 20, 77)}};
    publish(site.path(), files, kVersion102);
    archive = readFile(archiveOf(site.path(), kBig));
    // Integer division, so the cut falls strictly inside the archive: both the part that lies on
    // the disk and the rest still to be fetched hold some bytes.
    cut = archive.size() / 3;
  }

  // A first pass whose transfer of the big archive is cut short; the old big
  // file stays, and a third of its new archive lies beside it.
  void interruptedPass(WorkerRun& run) const {
    // Known old content, so that the checks after a failed pass can tell an untouched file from
    // one that was replaced or emptied.
    writeFile(run.gameFolder() / kBig, "old big file");
    // This server lives only until the method returns. The next pass over the same run therefore
    // needs a server of its own, whose request log starts empty.
    FaultServer cutting(
        siteRoutes(site.path(), kBig, [&](const std::string& target, const std::string& body) {
          return FaultRoute::cutShort(target, body, cut);
        }));
    run.run(std::vector<std::string>{cutting.baseUrl()});
    // ASSERT macros need a function that returns void, so the method reports a failure through the
    // test framework and hands nothing back.
    ASSERT_EQ(run.task.state, UpdateState::DownloadFailed);
    EXPECT_EQ(readFile(run.gameFolder() / kBig), "old big file");
    // The leftover must be exactly the first bytes of the published archive, with nothing added or
    // lost, because the next pass takes its length as the offset to continue from.
    EXPECT_EQ(readFile(run.gameFolder() / (kBig + ".gz")), archive.substr(0, cut));
  }
};

// SpoiltCut has the same length as Cut and differs in one bit, so the two look alike until the
// finished archive is checked.
enum class Leftover { None, Cut, SpoiltCut };
enum class Served { Ranges, IgnoringRanges, WrongArchive };

// One row of the resume table: what lies on the disk, how the server answers, and the outcome. The
// expected request log is worked out from leftover and wholeFetchToo together.
struct ResumeCase {
  const char* name;
  Leftover leftover;
  Served served;
  UpdateState expected;
  bool wholeFetchToo;  // the rest was asked for, then the whole archive
};

TEST(Resume, ALeftoverArchiveIsContinuedAndStillVerifiedBeforeItIsUnpacked) {
  const std::vector<ResumeCase> cases = {
      {"the server sends the rest", Leftover::Cut, Served::Ranges, UpdateState::GameUpdated, false},
      {"the server sends the whole archive", Leftover::Cut, Served::IgnoringRanges,
       UpdateState::GameUpdated, true},
      {"the leftover was spoilt", Leftover::SpoiltCut, Served::Ranges, UpdateState::GameUpdated,
       true},
      {"the server's archive is wrong", Leftover::Cut, Served::WrongArchive,
       UpdateState::DownloadFailed, true},
      {"the server's archive is wrong, nothing left over", Leftover::None, Served::WrongArchive,
       UpdateState::DownloadFailed, false},
  };
  const ResumeGame game;
  // A well-formed archive of longer content, so it has to be refused for its digest and not
  // because it cannot be unpacked.
  const std::string wrongArchive = gzipped(game.files.at(kBig) + "and more");
  for (const ResumeCase& c : cases) {
    WorkerRun run;
    if (c.leftover == Leftover::None) {
      writeFile(run.gameFolder() / kBig, "old big file");
    } else {
      game.interruptedPass(run);
    }
    if (c.leftover == Leftover::SpoiltCut) {
      std::string spoilt = game.archive.substr(0, game.cut);
      // Flipping a single bit keeps the length, so the pass still asks for the rest from the same
      // offset. The damage shows only in the digest of the completed archive, which is what forces
      // the whole fetch.
      spoilt[game.cut / 2] = static_cast<char>(spoilt[game.cut / 2] ^ 0x20);
      writeFile(run.gameFolder() / (kBig + ".gz"), spoilt);
    }
    FaultServer server(
        siteRoutes(game.site.path(), kBig, [&](const std::string& target, const std::string& body) {
          switch (c.served) {
            case Served::IgnoringRanges:
              return FaultRoute::respond(target, 200, body);
            case Served::WrongArchive:
              return FaultRoute::ranges(target, wrongArchive);
            case Served::Ranges:
              break;
          }
          return FaultRoute::ranges(target, body);
        }));
    run.run(std::vector<std::string>{server.baseUrl()});

    EXPECT_EQ(run.task.state, c.expected) << c.name;
    std::vector<std::string> expectedRequests;
    if (c.leftover != Leftover::None) {
      // The offset is the count of bytes already held: with a leftover of 1000 bytes, numbered 0
      // to 999, the request says bytes=1000- and leaves the end open.
      expectedRequests.push_back(archiveTarget(kBig) + " Range: bytes=" + std::to_string(game.cut) +
                                 "-");
    }
    // Comes after the range request, since the logs are compared in order. A whole fetch is the
    // bare target, without a range, even when a leftover was there before it.
    if (c.leftover == Leftover::None || c.wholeFetchToo) {
      expectedRequests.push_back(archiveTarget(kBig));
    }
    EXPECT_EQ(requestsFor(server, kBig), expectedRequests) << c.name;
    // What the last pass installed is not asked for again.
    EXPECT_EQ(requestsFor(server, "Solvane.exe").size(), c.leftover == Leftover::None ? 1u : 0u)
        << c.name;
    // Holds for the failing cases too: an archive that failed its digest has to go, or the next
    // pass would try to continue a file that is already wrong.
    EXPECT_EQ(leftoversBelow(run.gameFolder()), std::vector<std::string>{}) << c.name;
    // Without a first pass both files are out of date. After an interrupted one Solvane.exe is
    // already installed and only the big file counts.
    EXPECT_EQ(run.task.filesTotal, c.leftover == Leftover::None ? 2 : 1) << c.name;
    if (c.expected == UpdateState::GameUpdated) {
      EXPECT_EQ(gameDifference(readGame(run.gameFolder()), game.files), "") << c.name;
      // What lay on the disk counts as done as well as what arrived.
      if (!c.wholeFetchToo) {
        EXPECT_EQ(run.task.bytesDone, run.task.bytesTotal) << c.name;
      }
    } else {
      EXPECT_EQ(readFile(run.gameFolder() / kBig), "old big file") << c.name;
      // rfind with position 0 can match only at the start, so this is a prefix test.
      // make_preferred turns the separators into the platform's own, the form in which the cause
      // names the file.
      EXPECT_EQ(
          run.task.failureCause().rfind(
              "digest mismatch: " + (run.gameFolder() / (kBig + ".gz")).make_preferred().string(),
              0),
          0u)
          << c.name << ": " << run.task.failureCause();
    }
  }
}

// nginx's own log of what it sent: after a cut, only the rest crosses the wire.
TEST(Resume, AfterACutOnlyTheRestOfTheArchiveIsSent) {
  const ResumeGame game;
  WorkerRun run;
  game.interruptedPass(run);
  TempDir logs;
  NginxOptions options;
  // The log goes to a folder of its own, outside the served site. The combined format matters,
  // because the parsing below counts on the status and the body size following the request.
  options.extraDirectives = "access_log " + hostPath(logs / "wire.log") + " combined;";
  NginxServer server(game.site.path(), options);
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), game.files), "");

  std::vector<std::string> archiveLines;
  for (const std::string& line : splitTokens(readFile(logs / "wire.log"), "\n")) {
    // The leading space ties the match to the target that follows the method, so requests for the
    // documents are left out.
    if (line.find(" " + kFilesPath) != std::string::npos) archiveLines.push_back(line);
  }
  // One line and no more: a second one would mean that the pass fell back to fetching the whole
  // archive.
  ASSERT_EQ(archiveLines.size(), 1u);
  // ... "GET <target> <protocol>" <status> <body bytes sent> ...
  const std::string& line = archiveLines[0];
  const std::size_t request = line.find("\"GET ");
  ASSERT_NE(request, std::string::npos) << line;
  // Skips the five characters of the opening quote, GET and the space, so that the first field
  // read is the target.
  std::istringstream fields(line.substr(request + 5));
  std::string target;
  std::string protocol;
  int status = 0;
  std::size_t sent = 0;
  // Extraction splits on white space only, so the request's closing quote stays attached to the
  // protocol; the comparison below therefore includes it.
  fields >> target >> protocol >> status >> sent;
  EXPECT_EQ(target, archiveTarget(kBig));
  EXPECT_EQ(protocol, "HTTP/2.0\"");
  EXPECT_EQ(status, 206);
  // The body size leaves the headers out, so it can be compared exactly: an archive of 3000 bytes
  // cut at 1000 must show 2000 sent.
  EXPECT_EQ(sent, game.archive.size() - game.cut);
}

// The launcher's retries: a file whose transfer is reset once and then meets
// two 503s installs on the fourth try, which continues by range; with the
// server's trouble lasting past the retries the pass ends as without them.
TEST(Retries, ResetOnceAndTwo503sStillInstallTheGame) {
  const ResumeGame game;
  // Builds a script of answers for one target: a reset part way, then the given number of 503s,
  // then a server that honours ranges.
  const auto troubled = [&](int busyAnswers) {
    std::vector<FaultRoute> routes =
        siteRoutes(game.site.path(), kBig, [&](const std::string& target, const std::string& body) {
          return FaultRoute::reset(target, body, game.cut);
        });
    for (int i = 0; i < busyAnswers; ++i) {
      routes.push_back(FaultRoute::respond(archiveTarget(kBig), 503, "busy"));
    }
    // Routes with the same path are used up in order. With two busy answers the fourth request
    // reaches this one; with three the last allowed try still meets a 503 and this route is never
    // asked.
    routes.push_back(FaultRoute::ranges(archiveTarget(kBig), game.archive));
    return routes;
  };
  struct Case {
    int busyAnswers;
    UpdateState expected;
  };
  for (const Case& c : {Case{2, UpdateState::GameUpdated}, Case{3, UpdateState::DownloadFailed}}) {
    WorkerRun run;
    run.http.setRetryPolicy(kLauncherRetries);
    writeFile(run.gameFolder() / kBig, "old big file");
    FaultServer server(troubled(c.busyAnswers));
    run.run(std::vector<std::string>{server.baseUrl()});

    EXPECT_EQ(run.task.state, c.expected) << c.busyAnswers;
    const std::vector<std::string> requests = requestsFor(server, kBig);
    // Four in both cases, the first try and three retries: reset, 503, 503, range in one, and
    // reset, 503, 503, 503 in the other. The last request's offset is left open below, as a reset
    // connection can lose bytes that were already under way.
    ASSERT_EQ(requests.size(), 4u) << c.busyAnswers;
    EXPECT_EQ(requests.front(), archiveTarget(kBig));
    // What came before the reset is not asked for again.
    EXPECT_TRUE(requests.back().starts_with(archiveTarget(kBig) + " Range: bytes="))
        << requests.back();
    if (c.expected == UpdateState::GameUpdated) {
      EXPECT_EQ(gameDifference(readGame(run.gameFolder()), game.files), "");
      EXPECT_EQ(leftoversBelow(run.gameFolder()), std::vector<std::string>{});
    } else {
      // The same outcome as a single failed try: the old file stays, and
      // what arrived waits for the next pass.
      EXPECT_EQ(readFile(run.gameFolder() / kBig), "old big file");
      EXPECT_EQ(run.task.failureCause().find("HTTP status 503"), 0u) << run.task.failureCause();
    }
  }
}

// A game of many small files.
GameFiles manySmallFiles(int count) {
  GameFiles files = {{"Solvane.exe", "game client build 102"}};
  for (int i = 0; i < count; ++i) {
    // Size and seed both change with the index, from 1000 bytes for part 0 to 2443 for part 39, so
    // contents swapped between overlapping transfers would show. The space and the slash in the
    // name exercise the escaping.
    files["data/part " + std::to_string(i) + ".dat"] = incompressible(1000 + 37 * i, 11 + i);
  }
  return files;
}

TEST(Overlap, OneMissingArchiveAmongManyFailsAloneOverEitherKindOfConnection) {
  TempDir site;
  const GameFiles files = manySmallFiles(40);
  publish(site.path(), files, kVersion102);
  const std::string missing = "data/part 17.dat";
  // Removed after publishing, so the signed list still names the file and the launcher asks for
  // it. nginx finds no file and the fault server gets no route, and both answer 404.
  fs::remove(archiveOf(site.path(), missing));
  std::int64_t othersArchiveBytes = 0;
  for (const auto& [path, content] : files) {
    if (path != missing) othersArchiveBytes += fs::file_size(archiveOf(site.path(), path));
  }
  NginxServer multiplexing(site.path());
  FaultServer separate(siteRoutes(site.path()));
  for (const std::string& server : {multiplexing.baseUrl(), separate.baseUrl()}) {
    WorkerRun run;
    run.run(std::vector<std::string>{server});
    EXPECT_EQ(run.task.state, UpdateState::DownloadFailed) << server;
    EXPECT_EQ(run.task.statusText(), TextTable::MsgDownloadIssues) << server;
    GameFiles expected = files;
    expected.erase(missing);
    // A small archive is received into memory: its failure leaves no file.
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), expected), "") << server;
    // manySmallFiles adds Solvane.exe to the 40 parts, so 41 files are wanted and 40 get done.
    EXPECT_EQ(run.task.filesTotal, static_cast<int>(files.size())) << server;
    EXPECT_EQ(run.task.filesDone, static_cast<int>(files.size()) - 1) << server;
    EXPECT_EQ(run.task.failureCause(), "HTTP status 404: " + server + archiveTarget(missing))
        << server;
    // Every archive byte arrived through the counters (nginx adds its 404 page).
    EXPECT_GE(run.task.bytesDone, othersArchiveBytes) << server;
    // Equality is asked only of the fault server, whose 404 adds nothing to the counter; with
    // nginx the size of the error page would have to be known.
    if (server == separate.baseUrl()) {
      EXPECT_EQ(run.task.bytesDone, othersArchiveBytes);
    }
    // No leftover lay on the disk before the run, so all that counts as done came over the wire.
    EXPECT_EQ(run.task.transferBytes, run.task.bytesDone) << server;
  }
}

TEST(Overlap, AStalledTransferFailsAloneAmongSeveral) {
  TempDir site;
  const GameFiles files = manySmallFiles(8);
  publish(site.path(), files, kVersion102);
  const std::string silent = "data/part 3.dat";
  FaultServer server(siteRoutes(
      site.path(), silent,
      [](const std::string& target, const std::string&) { return FaultRoute::silent(target); }));
  std::vector<ChecksumEntry> entries =
      parseChecksumLines(openWithDevKey(versionFolder(site.path(), kVersion102), "checksums"));
  ASSERT_EQ(entries.size(), files.size());
  std::int64_t staleBytes = 0;
  for (ChecksumEntry& entry : entries) {
    // Marked by hand, because this test calls downloadChangedFiles directly and skips the
    // comparison with the local files that a worker run would make first.
    entry.needsDownload = true;
    staleBytes += entry.downloadSize;
  }
  TempDir game;
  initHttpLibrary();
  // A stall limit of 1500 ms in place of kStallTimeoutMs, so that the silent transfer ends soon
  // and the test stays short.
  HttpClient http(1500, testCertificates().caBundle);
  http.reset();
  UpdateTask task;
  const std::string versionBase = server.baseUrl() + "/patch/" + std::to_string(kVersion102);
  // The last argument is shifted as a 64-bit value, since shifting a plain int by 40 bits would be
  // undefined.
  const DownloadResult result = downloadChangedFiles(
      task, http, solvane::test::heldFolder(game.path()), versionBase, entries,
      static_cast<std::int32_t>(entries.size()), staleBytes, std::uint64_t{1} << 40);
  EXPECT_EQ(result.failedCount, 1);
  EXPECT_EQ(result.localFailedCount, 0);
  EXPECT_EQ(result.firstFailure.what, kCauseStalled);
  EXPECT_EQ(result.firstFailure.target, server.baseUrl() + archiveTarget(silent));
  EXPECT_EQ(task.filesDone, static_cast<int>(files.size()) - 1);
  GameFiles expected = files;
  // The finished file must be missing, while its archive is expected as an empty file: the silent
  // route sends no body byte, so there is nothing in it yet.
  expected.erase(silent);
  // The stalled archive stays, for the next pass to continue.
  expected[silent + ".gz"] = "";
  EXPECT_EQ(gameDifference(readGame(game.path()), expected), "");
}

// Puts `route` in place of the route for its path, or beside the others.
void setRoute(std::vector<FaultRoute>& routes, FaultRoute route) {
  // Compared by the exact path, escapes included. A route already there has to be replaced,
  // because routes with one path answer in turn and the published file would otherwise be served
  // first.
  const auto same = std::find_if(routes.begin(), routes.end(),
                                 [&](const FaultRoute& r) { return r.path == route.path; });
  if (same != routes.end()) {
    *same = std::move(route);
  } else {
    // The launcher's download takes this way: siteRoutes writes documents with plain slashes, so
    // /patch%2FSolvane.exe matches none of its routes.
    routes.push_back(std::move(route));
  }
}

// Adds the header and leaves the body alone, so the caller must pass data that is already packed.
// The header is what makes the client unpack it while receiving.
FaultRoute gzipEncoded(std::string path, std::string body) {
  FaultRoute route = FaultRoute::respond(std::move(path), 200, std::move(body));
  route.headers.emplace_back("Content-Encoding", "gzip");
  return route;
}

struct DocumentLimitCase {
  const char* name;
  FaultRoute route;
  UpdateState expected;
  std::wstring_view status;
};

TEST(Limits, ADocumentPastItsLimitEndsTheAttemptWithItsCause) {
  const std::string bomb = gzipBomb();
  const std::string version = "/patch/" + std::to_string(kVersion102);
  // The two latest documents end the attempt as a failed connection, the two checksum documents as
  // invalid patch info. The status text tells the list from its signature, though both share one
  // state.
  const std::vector<DocumentLimitCase> cases = {
      {"gzip bomb for latest.txt", gzipEncoded("/patch/latest.txt", bomb),
       UpdateState::ConnectFailed, TextTable::MsgConnectFailed},
      {"endless latest.sig", FaultRoute::endless("/patch/latest.sig", "signature "),
       UpdateState::ConnectFailed, TextTable::MsgConnectFailed},
      {"endless checksums.txt", FaultRoute::endless(version + "/checksums.txt", "AAAA"),
       UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoLoadFailed},
      {"gzip bomb for checksums.sig", gzipEncoded(version + "/checksums.sig", bomb),
       UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoCertLoadFailed},
  };
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  // The sealed list's limits: without the gzip form, which would be taken instead.
  fs::remove(versionFolder(site.path(), kVersion102) / "checksums.txt.gz");
  for (const DocumentLimitCase& c : cases) {
    // Built anew for each case, because setRoute changes the list. It takes its route by value, so
    // c.route stays whole for the check of the cause below.
    std::vector<FaultRoute> routes = siteRoutes(site.path());
    setRoute(routes, c.route);
    FaultServer server(routes);
    WorkerRun run;
    run.run(std::vector<std::string>{server.baseUrl()});
    EXPECT_EQ(run.task.state, c.expected) << c.name;
    EXPECT_EQ(run.task.statusText(), c.status) << c.name;
    // The cause names the address as requested, with a query the route's path does not hold. What
    // follows ?v= is not fixed here, so the comparison stops there.
    EXPECT_EQ(run.task.failureCause().rfind(
                  "response too large: " + server.baseUrl() + c.route.path + "?v=", 0),
              0u)
        << c.name << ": " << run.task.failureCause();
    EXPECT_FALSE(fs::exists(run.gameFolder() / "unins.ini")) << c.name;
  }
}

TEST(Limits, AnArchiveStopsAtItsListedSize) {
  // A small archive is received into memory, a larger one onto the disk.
  for (const std::size_t size : {std::size_t{20000}, std::size_t{100000}}) {
    const GameFiles files = {{"Solvane.exe", "game client build 102"},
                             {kBig, incompressible(size, 5)}};
    TempDir site;
    publish(site.path(), files, kVersion102);
    const std::string archive = readFile(archiveOf(site.path(), kBig));
    const std::pair<const char*, RouteFor> cases[] = {
        {"longer than listed",
         [](const std::string& target, const std::string& body) {
           // The body begins with the genuine archive, so the listed bytes themselves are right
           // and only the surplus can end the transfer.
           return FaultRoute::respond(target, 200, body + incompressible(100000, 9));
         }},
        {"endless", [](const std::string& target,
                       const std::string& body) { return FaultRoute::endless(target, body); }},
        {"decoding past the listed size",
         [](const std::string& target, const std::string&) {
           // Here the listed size is passed by what decoding yields, so the limit has to count
           // decoded bytes and not those on the wire.
           return gzipEncoded(target, gzipBomb());
         }},
    };
    for (const auto& [name, route] : cases) {
      FaultServer server(siteRoutes(site.path(), kBig, route));
      WorkerRun run;
      writeFile(run.gameFolder() / kBig, "old big file");
      run.run(std::vector<std::string>{server.baseUrl()});
      EXPECT_EQ(run.task.state, UpdateState::DownloadFailed) << name;
      EXPECT_EQ(run.task.statusText(), TextTable::MsgDownloadIssues) << name;
      EXPECT_EQ(
          run.task.failureCause().rfind(
              "response too large: " + server.baseUrl() + archiveTarget(kBig) + " (more than " +
                  std::to_string(archive.size()) + " bytes; HTTP status 200;",
              0),
          0u)
          << name << ": " << run.task.failureCause();
      // No more than the listed bytes reached the disk (none for an archive
      // held in memory), and the old file stays.
      const fs::path onDisk = run.gameFolder() / (kBig + ".gz");
      if (size < 65536) {
        EXPECT_FALSE(fs::exists(onDisk)) << name;
      } else {
        // At most, and not exactly, the listed size, since the transfer may be dropped before its
        // last piece is written. file_size throws for a missing file, so the check also demands
        // that the partial archive is there.
        EXPECT_LE(fs::file_size(onDisk), archive.size()) << name;
      }
      EXPECT_EQ(readFile(run.gameFolder() / kBig), "old big file") << name;
      EXPECT_EQ(readFile(run.gameFolder() / "Solvane.exe"), files.at("Solvane.exe")) << name;
    }
  }
}

TEST(Limits, AnArchiveBelowTheRateFloorFailsAsADownloadIssue) {
  TempDir site;
  publish(site.path(), {{kBig, incompressible(20000, 5)}}, kVersion102);
  FaultServer server(
      siteRoutes(site.path(), kBig, [](const std::string& target, const std::string& body) {
        // Bytes keep trickling in, so the stall clock alone would not end this transfer; the cause
        // expected below is the one for a rate that is too low.
        return FaultRoute::drip(target, body, 200);
      }));
  std::vector<ChecksumEntry> entries =
      parseChecksumLines(openWithDevKey(versionFolder(site.path(), kVersion102), "checksums"));
  ASSERT_EQ(entries.size(), 1u);
  entries[0].needsDownload = true;
  TempDir game;
  initHttpLibrary();
  // The stall limit is the usual one, and the RateFloor is what this test adds. Lowering the first
  // could let a stall win and change the reported cause.
  HttpClient http(kStallTimeoutMs, testCertificates().caBundle, RateFloor{1000, 1024});
  http.reset();
  UpdateTask task;
  const std::string versionBase = server.baseUrl() + "/patch/" + std::to_string(kVersion102);
  const DownloadResult result =
      downloadChangedFiles(task, http, solvane::test::heldFolder(game.path()), versionBase, entries,
                           1, entries[0].downloadSize);
  EXPECT_EQ(result.failedCount, 1);
  EXPECT_EQ(result.localFailedCount, 0);
  EXPECT_EQ(result.firstFailure.what, kCauseTooSlow);
  EXPECT_EQ(result.firstFailure.target, server.baseUrl() + archiveTarget(kBig));
  EXPECT_FALSE(fs::exists(game / kBig));
}

// The published launcher's patch info without its launcher_size line.
void dropLauncherSize(const fs::path& site) {
  // The document is opened, filtered and sealed again, since its signature would not match text
  // edited in place. Has to run before siteRoutes, which copies the files' contents into the
  // routes.
  std::istringstream lines(openWithDevKey(site / "patch", "latest"));
  std::string text;
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("launcher_size=")) text += line + "\n";
  }
  sealWithDevKey(site / "patch", "latest", text);
}

TEST(Limits, TheLaunchersDownloadStopsAtItsPublishedSizeOrTheFixedBound) {
  const std::string launcher = "new launcher";
  struct Case {
    const char* name;
    bool sizePublished;
    FaultRoute route;
    std::int64_t limit;
  };
  // The first body is longer than both bounds, so the figure in the cause shows which one applied:
  // the published size when there is one. The second row's 50000 must equal maxLauncherBytes set
  // below.
  const Case cases[] = {
      {"longer than launcher_size", true,
       FaultRoute::respond("/patch%2FSolvane.exe", 200,
                           launcherImage(launcher) + incompressible(100000, 3)),
       static_cast<std::int64_t>(launcherImage(launcher).size())},
      {"endless, no launcher_size", false, FaultRoute::endless("/patch%2FSolvane.exe", launcher),
       50000},
  };
  for (const Case& c : cases) {
    TempDir site;
    // One version above the running launcher, as the run would otherwise have no reason to
    // download a launcher at all.
    publish(site.path(), sampleGame(), kVersion102, launcher, build::kLauncherVersion + 1);
    if (!c.sizePublished) dropLauncherSize(site.path());
    std::vector<FaultRoute> routes = siteRoutes(site.path());
    setRoute(routes, c.route);
    FaultServer server(routes);
    WorkerRun run;
    run.environment.selfUpdate.maxLauncherBytes = 50000;
    run.run(std::vector<std::string>{server.baseUrl()});
    EXPECT_EQ(run.task.state, UpdateState::LauncherUpdateFailed) << c.name;
    EXPECT_EQ(run.task.failureCause().rfind("response too large: " + server.baseUrl() +
                                                "/patch%2FSolvane.exe (more than " +
                                                std::to_string(c.limit) + " bytes;",
                                            0),
              0u)
        << c.name << ": " << run.task.failureCause();
    // The new launcher may not touch the installed one until it has arrived whole, so a download
    // ended by its limit leaves the old content in place.
    EXPECT_EQ(readFile(fs::path(run.environment.selfUpdate.launcherPath)), "installed launcher")
        << c.name;
  }
}

}  // namespace
}  // namespace solvane::test
