// Where the game lives and whether it runs, where the data folder comes from
// XDG_DATA_HOME and HOME and the running game is a copy of sleep; and the
// launcher's path from a folder deeper than Wine starts programs from.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "game/install_locations.h"
#include "platform/text_conversion.h"
#include "support/test_support.h"

// POSIX leaves this declaration to the program. start() passes it to posix_spawn, so the copy of
// sleep gets the test's environment.
extern char** environ;

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Runs `check` (which may fail expectations) as the user nobody when the test
// runs as root, whose data folder follows rules of its own; true if it held.
bool heldForAnOrdinaryUser(const std::function<void()>& check) {
  // Here failed expectations are recorded in the test's own process, so the result is true
  // whatever they were.
  if (geteuid() != 0) {
    check();
    return true;
  }
  // Giving up root cannot be undone, so a child does it and the test process stays root for later
  // tests.
  const pid_t child = fork();
  if (child == 0) {
    // The groups have to go before the user: once the uid has changed, the process may no longer
    // change them. Exit code 3 marks a failed switch and 1 a failed expectation; the caller gets
    // false for both.
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    check();
    // Failures recorded in the child do not reach the parent, so the exit code carries them. _exit
    // also keeps the child from running on into the remaining tests.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // A child ended by a signal has no exit code and counts as not held.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(InstallLocations, GameFolderFollowsTheDataFolderAndFallsBackToTheLauncherFolder) {
  EXPECT_TRUE(heldForAnOrdinaryUser([] {
    TempDir dir;
    const std::string data = dir.path().string() + "/data";
    {
      // The slash at the end must not survive: ".../data/" gives "...\Solvane" directly after
      // "data".
      ScopedEnv xdg("XDG_DATA_HOME", data + "/");
      EXPECT_EQ(gameFolder(), toWide(data) + L"\\Solvane");
      EXPECT_EQ(gameExecutablePath(), toWide(data) + L"\\Solvane\\Solvane.exe");
    }
    {
      // A relative value is passed over and HOME decides instead.
      ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
      ScopedEnv home("HOME", dir.path().string());
      EXPECT_EQ(gameFolder(), toWide(dir.path().string()) + L"/.local/share\\Solvane");
    }
    {
      ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
      ScopedEnv home("HOME", std::nullopt);
      EXPECT_EQ(gameFolder(), launcherFolder() + L"\\Solvane");
      // Folder and file name put together must give the module path again, so launcherFolder()
      // carries no separator at its end.
      EXPECT_EQ(
          launcherFolder() + L"/" + toWide(fs::path(toUtf8(modulePath())).filename().string()),
          modulePath());
    }
  }));
}

TEST(InstallLocations, RootServesOnlyADataFolderRootAloneControls) {
  if (geteuid() != 0) GTEST_SKIP() << "root's own rules";
  TempDir dir;
  // The fallback comes from root's account entry, not from HOME, as the "HOME alone" case shows.
  const std::wstring rootsOwn =
      toWide(std::string(getpwuid(0)->pw_dir)) + L"/.local/share\\Solvane";
  const fs::path data = dir / "data";
  fs::create_directories(data);
  fs::create_directory_symlink(data, dir / "linked");
  // A user's folder, as su keeps XDG_DATA_HOME and a user's home.
  const fs::path users = dir / "user";
  fs::create_directories(users / "data");
  ASSERT_EQ(test::runCommand("chown -R nobody " + test::shellQuote(users.string())), 0);
  // Made after the chown, so the link itself is root's and only its target belongs to the user.
  fs::create_directory_symlink(users / "data", dir / "to user");
  const fs::path shared = dir / "shared";
  fs::create_directories(shared / "data");
  // Mode 0777 on the parent only. The "data" folder inside was made by root, so its refusal must
  // come from the folder above it.
  fs::permissions(shared, fs::perms::all);
  const fs::path groupWritable = dir / "group";
  fs::create_directories(groupWritable);
  fs::permissions(groupWritable, fs::perms::owner_all | fs::perms::group_all);
  struct Case {
    const char* name;
    std::optional<std::string> xdg, home;
    std::wstring folder;
  };
  // The first three are served, a link with its target's path. The others fall back to root's own
  // folder. A folder not made yet is judged by what exists above it: "new" is accepted below
  // `data` but refused below the user's folder.
  const Case cases[] = {
      {"root's folder", data.string(), std::nullopt, toWide(data.string()) + L"\\Solvane"},
      {"not made yet", (data / "new").string(), std::nullopt,
       toWide((data / "new").string()) + L"\\Solvane"},
      {"through root's link", (dir / "linked").string(), std::nullopt,
       toWide(data.string()) + L"\\Solvane"},
      {"a user's folder", (users / "data").string(), std::nullopt, rootsOwn},
      {"below a user's folder", (users / "data" / "new").string(), std::nullopt, rootsOwn},
      {"a link to a user's folder", (dir / "to user").string(), std::nullopt, rootsOwn},
      {"below a folder anyone may write", (shared / "data").string(), std::nullopt, rootsOwn},
      {"to be made in a folder anyone may write", (shared / "new").string(), std::nullopt,
       rootsOwn},
      {"a group may write", groupWritable.string(), std::nullopt, rootsOwn},
      {"HOME alone", std::nullopt, users.string(), rootsOwn},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv xdg("XDG_DATA_HOME", c.xdg);
    ScopedEnv home("HOME", c.home);
    EXPECT_EQ(gameFolder(), c.folder);
  }
}

// Gives each test a data folder of its own through XDG_DATA_HOME, so isGameRunning looks for the
// game below dir_ and not in the real data folder.
class RunningGame : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path data = dir_ / "data";
    env_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", data.string());
    gameDir_ = data / "Solvane";
    fs::create_directories(gameDir_);
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      kill(pid, SIGKILL);
      // Waiting after the kill makes sure the process is gone and reaped before the next test
      // looks for a running game.
      waitpid(pid, nullptr, 0);
    }
  }

  // Runs a copy of `sleep` under the given path.
  void start(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // A copy, because for a link the system would report the path of the original sleep.
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    const std::string file = path.string();
    // The 30 seconds limit how long a copy lives if TearDown is never reached. `file` has to
    // outlive the spawn call, as argv points into it.
    char* argv[] = {const_cast<char*>(file.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ), 0);
    started_.push_back(pid);
  }

  TempDir dir_;
  std::unique_ptr<ScopedEnv> env_;
  fs::path gameDir_;
  std::vector<pid_t> started_;
};

TEST_F(RunningGame, NoClientRunning) { EXPECT_FALSE(isGameRunning()); }

TEST_F(RunningGame, ClientFromTheGameFolderIsFoundBehindOthersOfTheSameName) {
  start(dir_ / "launcher" / "Solvane.exe");   // the launcher itself carries the name
  start(dir_ / "elsewhere" / "Solvane.exe");  // a copy started from another folder
  // Two programs of the right name are running, so the name alone must not be enough.
  EXPECT_FALSE(isGameRunning());
  start(gameDir_ / "Solvane.exe");
  EXPECT_TRUE(isGameRunning());
}

TEST_F(RunningGame, ClientIsFoundWhenTheGameFolderIsReachedThroughALink) {
  // The system reports a program's path with the link resolved.
  fs::create_directory_symlink(dir_ / "data", dir_ / "linked data");
  const ScopedEnv linked("XDG_DATA_HOME", (dir_ / "linked data").string());
  start(gameDir_ / "Solvane.exe");
  EXPECT_TRUE(isGameRunning());
}

TEST_F(RunningGame, PathsDifferingOnlyInLetterCaseDoNotMatch) {
  start(dir_ / "data" / "solvane" / "Solvane.exe");
  EXPECT_FALSE(isGameRunning());
}

// Both files lie in the right folder, so only the name can rule them out: one differs in case, the
// other merely begins with the name.
TEST_F(RunningGame, ImageNameMustMatchExactly) {
  start(gameDir_ / "solvane.exe");
  start(gameDir_ / "Solvane.exe.bak");
  EXPECT_FALSE(isGameRunning());
}

TEST(InstallLocations, ModulePathComesBackWholeFromADeepFolder) {
  TempDir dir;
  fs::path deep = dir.path();
  while (deep.string().size() < 400) deep /= "a-rather-long-folder-name";
  fs::create_directories(deep);
  const fs::path copy = deep / "Solvane.exe";
  // modulePath() describes the running process, so a helper program is copied into the deep folder
  // and run there.
  fs::copy_file(test::builtProgram("tests/game/print_module_path"), copy);
  const test::ProgramOutcome printed = test::runProgram(copy, {});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  // The helper prints the game folder on a second line, so only the text before the first newline
  // is compared.
  EXPECT_EQ(printed.out.substr(0, printed.out.find('\n')), copy.string());
}

}  // namespace
}  // namespace solvane
