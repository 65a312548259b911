// Why an update failed, as the worker keeps it in the task for the status log:
// every failure that sets a code above 9 names its cause, a new attempt starts
// without one, and a full disk or a refused write during the download is this
// machine's failure (code 14), never another server's business.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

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

const std::string kVersionPath = "/patch/" + std::to_string(kVersion102);

fs::path archiveOf(const fs::path& site, const std::string& path) {
  return versionFolder(site, kVersion102) / "files" / (path + ".gz");
}

std::string sha256Of(const fs::path& file) { return sha256FileHex(toWide(file.string())); }

std::string gzipped(const std::string& content) {
  TempDir work;
  writeFile(work / "plain", content);
  return commandOutput("gzip -c -n " + shellQuote((work / "plain").string()));
}

std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 2463534242u;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::string systemText(int error) {
  return "error " + std::to_string(error) + ": " + std::strerror(error);
}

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
         return "no game version: " + server + "/patch/latest.txt";
       }},
      {"patch info breaks the reader's rules",
       [](const fs::path& s) {
         sealWithDevKey(s / "patch", "latest", "game_version=268435458\nbroken line\n");
       },
       UpdateState::ConnectFailed,
       [](const std::string& server, const fs::path&, const fs::path&) {
         return "document unreadable: " + server + "/patch/latest.txt (";
       }},
      {"list signature missing",
       [](const fs::path& s) { fs::remove(versionFolder(s, kVersion102) / "checksums.sig"); },
       UpdateState::PatchInfoInvalid,
       [](const std::string& server, const fs::path&, const fs::path&) {
         return "HTTP status 404: " + server + kVersionPath + "/checksums.sig?v=";
       }},
      {"archive missing", [](const fs::path& s) { fs::remove(archiveOf(s, "empty.txt")); },
       UpdateState::DownloadFailed,
       [](const std::string& server, const fs::path&, const fs::path&) {
         return "HTTP status 404: " + server + kVersionPath + "/files/empty.txt.gz";
       }},
      {"archive replaced",
       [](const fs::path& s) {
         writeFile(s / "listed.gz", readFile(archiveOf(s, "Solvane.exe")));
         writeFile(archiveOf(s, "Solvane.exe"), gzipped("another client"));
       },
       UpdateState::DownloadFailed,
       [](const std::string&, const fs::path& game, const fs::path& site) {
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
    if (expected.ends_with("?v=") || expected.ends_with(" (")) {
      EXPECT_EQ(cause.rfind(expected, 0), 0u) << c.name << ": " << cause;
    } else {
      EXPECT_EQ(cause, expected) << c.name;
    }
  }
}

TEST(FailureCause, ARefusedCertificateAndAnUnreachableServerAreNamed) {
  FaultServer untrusted({}, ServerIdentity::SelfSigned);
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
  EXPECT_TRUE(untrusted.requestLog().empty());
}

TEST(FailureCause, ANewAttemptStartsWithoutTheOldCause) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  const fs::path archive = archiveOf(site.path(), "empty.txt");
  const std::string saved = readFile(archive);
  fs::remove(archive);
  NginxServer server(site.path());
  WorkerRun run;
  run.run(server);
  ASSERT_EQ(run.task.state, UpdateState::DownloadFailed);
  ASSERT_FALSE(run.task.failureCause().empty());

  writeFile(archive, saved);
  std::vector<std::string> causesSeen;
  run.onPause = [&] { causesSeen.push_back(run.task.failureCause()); };
  run.run(server);
  EXPECT_EQ(run.task.state, UpdateState::GameUpdated);
  EXPECT_EQ(run.task.failureCause(), "");
  EXPECT_EQ(causesSeen, std::vector<std::string>{""});  // the pause before code 9
}

// Runs `step` in a child process that sees a tmpfs of `bytes` on `folder`
// (a private user and mount namespace); its exit code, or -1 when no such
// namespace can be made here.
int runOnSmallDisk(const fs::path& folder, std::size_t bytes, const std::function<int()>& step) {
  const std::string uidMap = "0 " + std::to_string(geteuid()) + " 1";
  const std::string gidMap = "0 " + std::to_string(getegid()) + " 1";
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const auto put = [](const char* file, const std::string& text) { std::ofstream(file) << text; };
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(200);
    put("/proc/self/setgroups", "deny");
    put("/proc/self/uid_map", uidMap);
    put("/proc/self/gid_map", gidMap);
    const std::string size = "size=" + std::to_string(bytes);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      _exit(201);
    }
    try {
      _exit(step());
    } catch (...) {
      _exit(202);
    }
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code == 200 || code == 201 ? -1 : code;
}

TEST(FailureCause, AFullDiskDuringTheDownloadIsALocalIssue) {
  TempDir site;
  const GameFiles game = {{"Solvane.exe", "client"}, {"data/big.pak", incompressible(1 << 20)}};
  publish(site.path(), game, kVersion102);
  NginxServer first(site.path());
  NginxServer second(site.path());
  WorkerRun run;
  fs::create_directories(run.gameFolder());
  TempDir results;
  const int outcome = runOnSmallDisk(run.gameFolder(), 256 << 10, [&] {
    run.run({first.baseUrl(), second.baseUrl()});
    writeFile(results / "cause", run.task.failureCause());
    return static_cast<int>(run.task.state.load());
  });
  if (outcome < 0) GTEST_SKIP() << "no private mount namespace for a small disk here";
  EXPECT_EQ(outcome, static_cast<int>(UpdateState::LocalWriteFailed));
  const std::string cause = readFile(results / "cause");
  // Both archives arrive at once; the disk may run full in either.
  const auto namesArchive = [&](const fs::path& archive) {
    return cause.rfind("write: " + archive.string() + " (", 0) == 0;
  };
  EXPECT_TRUE(namesArchive(run.gameFolder() / "data" / "big.pak.gz") ||
              namesArchive(run.gameFolder() / "Solvane.exe.gz"))
      << cause;
  EXPECT_NE(cause.find(systemText(ENOSPC)), std::string::npos) << cause;
  // The disk would be as full for any server.
  EXPECT_TRUE(second.requestLog().empty());
}

TEST(FailureCause, ARefusedWriteIsALocalIssue) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  const fs::path maps = run.gameFolder() / "data" / "maps";
  fs::create_directories(maps);
  const fs::path home = run.gameFolder().parent_path();
  const bool asRoot = geteuid() == 0;
  // Root may write anywhere: the step runs as nobody, who owns all but `maps`.
  if (asRoot) {
    ASSERT_EQ(runCommand("chown -R nobody " + shellQuote(home.string())), 0);
  }
  fs::permissions(maps, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  const auto step = [&] {
    run.run(server);
    writeFile(home / "cause", run.task.failureCause());
    return static_cast<int>(run.task.state.load());
  };
  const int outcome = asRoot ? runAsNobody(step) : step();
  EXPECT_EQ(outcome, static_cast<int>(UpdateState::LocalWriteFailed));
  const std::string cause = readFile(home / "cause");
  EXPECT_NE(cause.find((maps / "first map.pak.gz").string()), std::string::npos) << cause;
  EXPECT_NE(cause.find(systemText(EACCES)), std::string::npos) << cause;
}

}  // namespace
}  // namespace solvane::test
