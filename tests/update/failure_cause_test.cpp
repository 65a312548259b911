// Why an update failed, as the worker keeps it in the task for the status log:
// every failure that sets a code above 9 names its cause, and a new attempt
// starts without one. (A full disk or a refused write during the download:
// failure_cause_linux_test.cpp.)

#include <gtest/gtest.h>

#include "core/failure_cause.h"
#include "net/digests.h"
#include "platform/text_conversion.h"
#include "support/fault_server.h"
#include "support/server_process.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using SiteChange = std::function<void(const fs::path& site)>;

// Releases sit in a folder named by the version number in decimal; the expected URLs for the
// list's signature and for the archives start with this path.
const std::string kVersionPath = "/patch/" + std::to_string(kVersion102);

// One way to spoil a good release, and what the worker must report for it. `cause` is a function
// because the server's URL and the temporary folders exist only once the case runs.
struct CauseCase {
  const char* name;
  SiteChange change;
  UpdateState expected;
  // The cause the task holds, from the server's base URL, the game folder and
  // the site; one ending in "?v=" or " (" is matched as a prefix (the time or
  // the reader's message follows).
  std::function<std::string(const std::string& server, const fs::path& game, const fs::path& site)>
      cause;
};

// Each case gets its own site, server and game folder, so one case's damage can't reach the next.
TEST(FailureCause, EveryFailedAttemptNamesItsCauseInTheTask) {
  const std::vector<CauseCase> cases = {
      {"patch info missing", [](const fs::path& s) { fs::remove(s / "patch" / "latest.txt"); },
       UpdateState::ConnectFailed,
       [](const std::string& server, const fs::path&, const fs::path&) {
         return "HTTP status 404: " + server + "/patch/latest.txt?v=";
       }},
      {"no game version",
       [](const fs::path& s) { sealWithDevKey(s / "patch", "latest", "game_version=0\n"); },
       UpdateState::ConnectFailed,
       [](const std::string& server, const fs::path&, const fs::path&) {
         // This cause names the document without the "?v=" of a request, so it is compared as a
         // whole.
         return "no game version: " + server + "/patch/latest.txt";
       }},
      {"patch info breaks the reader's rules",
       [](const fs::path& s) {
         // The text is sealed after the bad line goes in, so the signature fits and it is the
         // reader that refuses the document: the first line is well formed, the second has no "=".
         sealWithDevKey(s / "patch", "latest", "game_version=268435458\nbroken line\n");
       },
       UpdateState::ConnectFailed,
       [](const std::string& server, const fs::path&, const fs::path&) {
         return "document unreadable: " + server + "/patch/latest.txt (";
       }},
      {"list signature missing",
       [](const fs::path& s) {
         // Without the gzip form, which would be taken instead.
         fs::remove(versionFolder(s, kVersion102) / "checksums.txt.gz");
         fs::remove(versionFolder(s, kVersion102) / "checksums.sig");
       },
       UpdateState::PatchInfoInvalid,
       [](const std::string& server, const fs::path&, const fs::path&) {
         // The patch info was still read, hence PatchInfoInvalid here and not ConnectFailed.
         return "HTTP status 404: " + server + kVersionPath + "/checksums.sig?v=";
       }},
      {"archive missing", [](const fs::path& s) { fs::remove(archiveOf(s, "empty.txt")); },
       UpdateState::DownloadFailed,
       [](const std::string& server, const fs::path&, const fs::path&) {
         return "HTTP status 404: " + server + kVersionPath + "/files/empty.txt.gz";
       }},
      {"archive replaced",
       [](const fs::path& s) {
         // The listed archive must be copied before the next line overwrites it: the cause quotes
         // its digest as the expected one, and `cause` computes that from this copy after the run.
         writeFile(s / "listed.gz", readFile(archiveOf(s, "Solvane.exe")));
         writeFile(archiveOf(s, "Solvane.exe"), gzipped("another client"));
       },
       UpdateState::DownloadFailed,
       [](const std::string&, const fs::path& game, const fs::path& site) {
         // Both digests are of the compressed archives, not of the unpacked client, and the path
         // is that of the download in the game folder, with its ".gz".
         return "digest mismatch: " + (game / "Solvane.exe.gz").string() + " (expected " +
                sha256Of(site / "listed.gz") + ", got " + sha256Of(archiveOf(site, "Solvane.exe")) +
                ")";
       }},
  };
  for (const CauseCase& c : cases) {
    TempDir site;
    publish(site.path(), sampleGame(), kVersion102);
    c.change(site.path());
    NginxServer server(site.path());
    WorkerRun run;
    run.run(server);
    EXPECT_EQ(run.task.state, c.expected) << c.name;
    const std::string expected = c.cause(server.baseUrl(), run.gameFolder(), site.path());
    const std::string cause = run.task.failureCause();
    // `rfind(expected, 0)` can match only at position 0, so a result of 0 means that `cause`
    // starts with `expected`.
    if (expected.ends_with("?v=") || expected.ends_with(" (")) {
      EXPECT_EQ(cause.rfind(expected, 0), 0u) << c.name << ": " << cause;
    } else {
      EXPECT_EQ(cause, expected) << c.name;
    }
  }
}

TEST(FailureCause, ARefusedCertificateAndAnUnreachableServerAreNamed) {
  FaultServer untrusted({}, ServerIdentity::SelfSigned);
  // Nothing is expected to listen on this port, so the attempt fails at connecting, before any
  // certificate is seen.
  const std::string closed = "https://localhost:" + std::to_string(freeLocalPort());
  struct Case {
    std::string server;
    std::string cause;  // prefix
  };
  const Case cases[] = {
      {untrusted.baseUrl(),
       "TLS certificate refused: " + untrusted.baseUrl() + "/patch/latest.txt?v="},
      {closed, "connection failed: " + closed + "/patch/latest.txt?v="},
  };
  for (const Case& c : cases) {
    WorkerRun run;
    run.run(std::vector<std::string>{c.server});
    EXPECT_EQ(run.task.state, UpdateState::ConnectFailed) << c.server;
    EXPECT_EQ(run.task.failureCause().rfind(c.cause, 0), 0u) << run.task.failureCause();
  }
  // The refusal comes during the handshake, so not even the request for the patch info reached
  // this server.
  EXPECT_TRUE(untrusted.requestLog().empty());
}

// Both attempts use the same `WorkerRun`, so the second one starts with a task that still holds
// the first one's cause.
TEST(FailureCause, ANewAttemptStartsWithoutTheOldCause) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  const fs::path archive = archiveOf(site.path(), "empty.txt");
  const std::string saved = readFile(archive);
  fs::remove(archive);
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  // Without a failure that left a cause behind, the rest of the test would prove nothing, so these
  // two checks stop it.
  ASSERT_EQ(run.task.state, UpdateState::DownloadFailed);
  ASSERT_FALSE(run.task.failureCause().empty());

  // The running server reads the site folder per request, so putting the archive back is enough
  // for the second attempt to succeed.
  writeFile(archive, saved);
  std::vector<std::string> causesSeen;
  // Set only after the first run, so the list holds what the second attempt's pauses saw.
  // Comparing it with one empty string also checks that there was exactly one pause.
  run.onPause = [&] { causesSeen.push_back(run.task.failureCause()); };
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(run.task.failureCause(), "");
  EXPECT_EQ(causesSeen, std::vector<std::string>{""});  // the pause before code 9
}

}  // namespace
}  // namespace solvane::test
