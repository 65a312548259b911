// A launcher stopped at any system call of its uninstall or of its update of
// unins.ini leaves nothing the next start cannot mend: strace kills the
// process at the N-th call of one kind, for every N until a run completes,
// and a normal start then ends with the whole game installed and every
// installed file listed.

#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "core/text_table.h"
#include "game/installed_files.h"
#include "update_fixture.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

// Far more calls than either run makes: reaching it means the run never completes.
constexpr int kMaxKillPoint = 400;

enum class Ending { Completed, Killed, Other };

// Runs `command` under strace, killed at the `n`-th call of `syscalls`.
Ending runKilledAt(const std::string& syscalls, int n, const std::string& command) {
  // A sanitizer build's leak check cannot run under a tracer; the traced
  // program goes without it.
  const std::string status = commandOutput(
      "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq "
      "-o /dev/null -e inject=" +
      syscalls + ":signal=KILL:when=" + std::to_string(n) + " " + command +
      " >/dev/null 2>&1; echo $?");
  if (status == "0\n") return Ending::Completed;
  // The shell reports the status of a command killed by SIGKILL as 137.
  if (status == "137\n") return Ending::Killed;
  ADD_FAILURE() << command << " under strace ended with " << status;
  return Ending::Other;
}

// strace must be able to trace here (ptrace allowed), for this user and, when
// the tests run as root, for an ordinary one.
void expectStraceCanKill() {
  const std::string probe =
      "strace -f -qq -o /dev/null -e inject=unlinkat:signal=KILL:when=1 "
      "rm -f /nonexistent-probe >/dev/null 2>&1; echo $?";
  ASSERT_EQ(commandOutput(probe), "137\n") << "strace cannot trace here (is ptrace refused?)";
  if (geteuid() == 0) {
    ASSERT_EQ(commandOutput("setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c " +
                            shellQuote(probe)),
              "137\n")
        << "strace cannot trace as an ordinary user";
  }
}

std::set<std::string> pathsOf(const GameFiles& files) {
  std::set<std::string> paths;
  for (const auto& entry : files) paths.insert(entry.first);
  return paths;
}

// After a start: the whole game, the version recorded, and every installed
// file listed once, with no line that names something else.
void expectInstalled(const WorkerRun& run, const GameFiles& game, std::int32_t version,
                     const std::set<std::string>& mayBeListed, const std::string& point) {
  EXPECT_TRUE(run.task.state == UpdateState::GameUpdated || run.task.state == UpdateState::UpToDate)
      << point << ": state " << static_cast<int>(run.task.state.load());
  EXPECT_EQ(gameDifference(readGame(run.gameFolder()), game), "") << point;
  EXPECT_EQ(run.installedGameVersion(), version) << point;
  const std::vector<std::string> lines = run.uninsLines();
  const std::set<std::string> listed(lines.begin(), lines.end());
  EXPECT_EQ(listed.size(), lines.size()) << point << ": a path listed twice";
  for (const std::string& path : pathsOf(game)) EXPECT_TRUE(listed.contains(path)) << point << path;
  for (const std::string& line : lines) EXPECT_TRUE(mayBeListed.contains(line)) << point << line;
  EXPECT_TRUE(installedFilesPresent(test::heldFolder(run.gameFolder()))) << point;
}

TEST(CrashPoints, AnUninstallStoppedAtAnyRemovalLeadsTheNextStartToAReinstall) {
  expectStraceCanKill();
  TempDir site;
  const GameFiles game = sampleGame();
  publish(site.path(), game, kVersion102);
  NginxServer server(site.path());
  const std::string uninstall = shellQuote(SOLVANE_SHIPPED_LAUNCHER) + " -uninstall";
  for (const std::string syscall : {"unlinkat", "syncfs"}) {
    int killPoints = 0;
    for (int n = 1; n <= kMaxKillPoint; ++n) {
      const std::string point = syscall + " call " + std::to_string(n);
      WorkerRun run;  // its XDG_DATA_HOME names the game folder for the launcher too
      run.run(server);
      ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
      const Ending ending = runKilledAt(syscall, n, uninstall);
      ASSERT_NE(ending, Ending::Other) << point;
      if (ending == Ending::Completed) {
        EXPECT_EQ(readGame(run.gameFolder()), GameFiles{}) << "the whole uninstall";
        EXPECT_FALSE(fs::exists(run.gameFolder() / "unins.ini"));
        EXPECT_FALSE(fs::exists(run.gameFolder() / "launcher.ini"));
        break;
      }
      ++killPoints;
      // Never "Latest version already installed!" over missing files.
      run.run(server);
      expectInstalled(run, game, kVersion102, pathsOf(game), point);
    }
    EXPECT_GT(killPoints, 0) << syscall;
    EXPECT_LT(killPoints, kMaxKillPoint) << syscall << ": the uninstall never completed";
    if (syscall == "unlinkat") {
      EXPECT_GT(killPoints, static_cast<int>(game.size())) << "every listed file is a kill point";
    }
  }
}

// A release that adds many paths, so that the list grows by far more than
// one stdio buffer.
GameFiles releaseWithManyNewPaths() {
  GameFiles files = sampleGame();
  files["Solvane.exe"] = "game client build 103";
  for (int i = 0; i < 400; ++i) {
    files["data/dir" + std::to_string(i % 20) + "/file " + std::to_string(i) + ".pak"] =
        std::to_string(i);
  }
  return files;
}

TEST(CrashPoints, AListUpdateStoppedAtAnyWriteKeepsTheListWholeAndTheNextStartInstalls) {
  expectStraceCanKill();
  TempDir sites;
  const GameFiles first = sampleGame();
  const GameFiles second = releaseWithManyNewPaths();
  publish(sites / "first", first, kVersion102);
  publish(sites / "second", second, kVersion103);
  NginxServer firstServer(sites / "first");
  NginxServer secondServer(sites / "second");
  std::string newPaths;
  for (const std::string& path : pathsOf(second)) newPaths += path + "\n";
  writeFile(sites / "paths.txt", newPaths);
  std::set<std::string> mayBeListed = pathsOf(first);
  mayBeListed.merge(pathsOf(second));

  for (const char* syscalls :
       {"write,pwrite64", "fsync,fdatasync", "rename,renameat,renameat2", "unlinkat"}) {
    int killPoints = 0;
    for (int n = 1; n <= kMaxKillPoint; ++n) {
      const std::string point = std::string(syscalls) + " call " + std::to_string(n);
      WorkerRun run;
      run.run(firstServer);
      ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
      const Ending ending = runKilledAt(syscalls, n,
                                        shellQuote(SOLVANE_RECORD_INSTALLED_FILES) + " " +
                                            shellQuote(run.gameFolder().string()) + " " +
                                            shellQuote((sites / "paths.txt").string()));
      ASSERT_NE(ending, Ending::Other) << point;
      // Whatever the stop left, the list names only whole paths.
      for (const std::string& line : run.uninsLines()) {
        EXPECT_TRUE(mayBeListed.contains(line)) << point << ": fragment " << line;
      }
      run.run(secondServer);
      expectInstalled(run, second, kVersion103, mayBeListed, point);
      if (ending == Ending::Completed) break;
      ++killPoints;
    }
    EXPECT_LT(killPoints, kMaxKillPoint) << syscalls << ": the update never completed";
  }
}

// A pack of random bytes, and the same pack with bytes inserted in its middle.
GameFiles packRelease(bool edited) {
  std::mt19937 generator(21);
  std::string pack(std::size_t{3} << 20, '\0');
  for (char& byte : pack) byte = static_cast<char>(generator());
  if (edited) pack.insert(pack.size() / 2, std::string(40000, 'e'));
  return {{"data/pack.bin", pack}, {"Solvane.exe", "game client"}};
}

TEST(CrashPoints, AnUpdateStoppedWhileItAssemblesAFileFromChunksEndsWholeNextTime) {
  expectStraceCanKill();
  TempDir sites;
  const GameFiles first = packRelease(false);
  const GameFiles second = packRelease(true);
  publish(sites / "first", first, kVersion102);
  publish(sites / "second", first, kVersion102);
  publish(sites / "second", second, kVersion103);
  NginxServer firstServer(sites / "first");
  NginxServer secondServer(sites / "second");
  const std::string update = shellQuote(SOLVANE_RUN_UPDATE) + " " +
                             shellQuote(secondServer.baseUrl()) + " " +
                             shellQuote(testCertificates().caFile.string());

  for (const char* syscalls : {"write", "rename,renameat,renameat2"}) {
    int killPoints = 0;
    int killsBesideAPart = 0;
    // Writes are many (the pack goes out in pieces): every doubling of the count.
    for (int n = 1; n <= 1 << 16; n = syscalls[0] == 'w' ? n * 2 : n + 1) {
      const std::string point = std::string(syscalls) + " call " + std::to_string(n);
      WorkerRun run;
      run.run(firstServer);
      ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
      const Ending ending =
          runKilledAt(syscalls, n, update + " " + shellQuote(run.gameFolder().string()));
      ASSERT_NE(ending, Ending::Other) << point;
      if (fs::exists(run.gameFolder() / "data/pack.bin.part")) ++killsBesideAPart;
      run.run(secondServer);
      expectInstalled(run, second, kVersion103, pathsOf(second), point);
      EXPECT_FALSE(fs::exists(run.gameFolder() / "data/pack.bin.part")) << point;
      if (ending == Ending::Completed) break;
      ++killPoints;
    }
    EXPECT_GT(killPoints, 0) << syscalls;
    EXPECT_GT(killsBesideAPart, 0) << syscalls << ": no stop fell inside the assembly";
  }
}

// A release that changes some files of the sample game and adds others, so
// that an update both replaces files and puts new ones where none stood.
GameFiles releaseReplacingAndAdding() {
  GameFiles files = sampleGame();
  files["Solvane.exe"] = "game client build 103";
  files["data/maps/first map.pak"] += "a longer map";
  for (int i = 0; i < 6; ++i)
    files["data/new/file " + std::to_string(i) + ".dat"] = "new " + std::to_string(i);
  return files;
}

// Every file of the first release below `folder` holds its old or its new
// content, whole; a file the second adds is missing or whole.
void expectEachFileWhole(const fs::path& folder, const GameFiles& first, const GameFiles& second,
                         const std::string& point) {
  const GameFiles found = readGame(folder);
  for (const auto& [path, content] : second) {
    const auto there = found.find(path);
    if (there == found.end()) {
      EXPECT_FALSE(first.contains(path)) << point << ": " << path << " went missing";
      continue;
    }
    const bool old = first.contains(path) && first.at(path) == there->second;
    EXPECT_TRUE(old || there->second == content)
        << point << ": " << path << " holds neither release's content";
  }
}

// The sample game and releaseReplacingAndAdding published and served, with
// the update helper's command line for the second one (the game folder
// still to be added).
struct ReplacingAndAdding {
  TempDir sites;
  GameFiles first = sampleGame();
  GameFiles second = releaseReplacingAndAdding();
  NginxServer firstServer{publishedAt(sites / "first", first, kVersion102)};
  NginxServer secondServer{publishedAt(sites / "second", second, kVersion103)};
  std::string update = shellQuote(SOLVANE_RUN_UPDATE) + " " + shellQuote(secondServer.baseUrl()) +
                       " " + shellQuote(testCertificates().caFile.string());

  static fs::path publishedAt(const fs::path& site, const GameFiles& files, std::int32_t version) {
    publish(site, files, version);
    return site;
  }
};

TEST(CrashPoints, AnUpdateStoppedAtAnyLinkOrRenameLeavesEveryFileOldOrNewAndEndsWholeNextTime) {
  expectStraceCanKill();
  const ReplacingAndAdding releases;
  const auto& [sites, first, second, firstServer, secondServer, update] = releases;
  for (const char* syscalls : {"linkat", "rename,renameat,renameat2"}) {
    int killPoints = 0;
    for (int n = 1; n <= kMaxKillPoint; ++n) {
      const std::string point = std::string(syscalls) + " call " + std::to_string(n);
      WorkerRun run;
      run.run(firstServer);
      ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
      const Ending ending =
          runKilledAt(syscalls, n, update + " " + shellQuote(run.gameFolder().string()));
      ASSERT_NE(ending, Ending::Other) << point;
      expectEachFileWhole(run.gameFolder(), first, second, point);
      run.run(secondServer);
      expectInstalled(run, second, kVersion103, pathsOf(second), point);
      if (ending == Ending::Completed) break;
      ++killPoints;
    }
    EXPECT_GT(killPoints, 0) << syscalls;
    EXPECT_LT(killPoints, kMaxKillPoint) << syscalls << ": the update never completed";
  }
}

// Where the system refuses to link an open file by its descriptor (older
// kernels refuse AT_EMPTY_PATH to all but privileged users) or to link it at
// all, the update still installs every file, and leaves nothing beside them.
TEST(CrashPoints, AnUpdateWhoseFilesCannotBeLinkedByDescriptorStillInstallsThemAll) {
  expectStraceCanKill();
  const ReplacingAndAdding releases;
  for (const char* refused : {"when=1", "when=1+"}) {
    WorkerRun run;
    run.run(releases.firstServer);
    ASSERT_EQ(run.task.state, UpdateState::GameUpdated);
    const std::string status = commandOutput(
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq "
        "-o /dev/null -e inject=linkat:error=ENOENT:" +
        std::string(refused) + " " + releases.update + " " + shellQuote(run.gameFolder().string()) +
        " >/dev/null 2>&1; echo $?");
    EXPECT_EQ(status, "0\n") << refused;
    EXPECT_EQ(gameDifference(readGame(run.gameFolder()), releases.second), "") << refused;
    for (const auto& entry : fs::recursive_directory_iterator(run.gameFolder())) {
      EXPECT_NE(entry.path().extension(), ".part") << refused << ": " << entry.path();
    }
  }
}

}  // namespace
}  // namespace solvane::test
