// Where the game lives and whether it runs, where the data folder comes from
// XDG_DATA_HOME and HOME and the running game is a copy of sleep; and the
// launcher's path from a folder deeper than Wine starts programs from.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "game/install_locations.h"
#include "platform/text_conversion.h"
#include "support/test_support.h"

extern char** environ;

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(InstallLocations, GameFolderFollowsTheDataFolderAndFallsBackToTheLauncherFolder) {
  TempDir dir;
  const std::string data = dir.path().string() + "/data";
  {
    ScopedEnv xdg("XDG_DATA_HOME", data + "/");
    EXPECT_EQ(gameFolder(), toWide(data) + L"\\Solvane");
    EXPECT_EQ(gameExecutablePath(), toWide(data) + L"\\Solvane\\Solvane.exe");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(gameFolder(), toWide(dir.path().string()) + L"/.local/share\\Solvane");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(gameFolder(), launcherFolder() + L"\\Solvane");
    EXPECT_EQ(launcherFolder() + L"/" + toWide(fs::path(toUtf8(modulePath())).filename().string()),
              modulePath());
  }
}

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
      waitpid(pid, nullptr, 0);
    }
  }

  // Runs a copy of `sleep` under the given path.
  void start(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    const std::string file = path.string();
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
  fs::copy_file(test::builtProgram("tests/game/print_module_path"), copy);
  const test::ProgramOutcome printed = test::runProgram(copy, {});
  ASSERT_EQ(printed.exitCode, 0) << printed.err;
  EXPECT_EQ(printed.out.substr(0, printed.out.find('\n')), copy.string());
}

}  // namespace
}  // namespace solvane
