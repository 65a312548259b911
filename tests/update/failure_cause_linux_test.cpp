// A failure of this machine during the download, where Linux can stage it:
// a full disk (a small tmpfs in a private namespace) and a refused write (a
// folder without write rights) are local issues (code 14) with their errno.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>

#include "core/failure_cause.h"
#include "support/as_nobody_linux.h"
#include "support/nginx_server.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

std::string systemText(int error) {
  return "error " + std::to_string(error) + ": " + std::strerror(error);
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
  TempDir results;
  // The small disk holds the game folder (which is no mount point of its own).
  const int outcome = runOnSmallDisk(run.gameFolder().parent_path(), 256 << 10, [&] {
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

// The cause keeps the error of the open that failed, not that of a later
// step on the descriptor it never got.
TEST(FailureCause, AnUnreadableListedFileIsNamedWithTheOpensError) {
  TempDir site;
  publish(site.path(), sampleGame(), kVersion102);
  NginxServer server(site.path());
  WorkerRun run;
  writeGame(run.gameFolder(), sampleGame());
  TempDir results;
  fs::permissions(results.path(), fs::perms::all);
  const int outcome = runWhileUnreadable(run.gameFolder() / "empty.txt", [&] {
    run.run(server);
    writeFile(results / "cause", run.task.failureCause());
    return static_cast<int>(run.task.state.load());
  });
  EXPECT_EQ(outcome, static_cast<int>(UpdateState::LocalCheckFailed));
  EXPECT_EQ(readFile(results / "cause"),
            "open: " + (run.gameFolder() / "empty.txt").string() + " (" + systemText(EACCES) + ")");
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
