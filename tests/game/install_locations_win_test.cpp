// Where the game lives and whether it runs, on Windows: the game folder is
// the user's local application data folder, shared by every test of this
// wine prefix (CTest runs the tests that use it one at a time), and the
// running game is the recording program, held until the test ends.

#include <windows.h>
// After windows.h, which they need.
#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "game/install_locations.h"
#include "support/recording_program.h"
#include "support/test_support.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

std::wstring localAppData() {
  PWSTR folder = nullptr;
  if (FAILED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) return {};
  const std::wstring path(folder);
  CoTaskMemFree(folder);
  return path;
}

TEST(InstallLocations, GameFolderIsSolvaneInTheLocalApplicationDataFolder) {
  const std::wstring data = localAppData();
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(gameFolder(), data + L"\\Solvane");
  EXPECT_EQ(gameExecutablePath(), data + L"\\Solvane\\Solvane.exe");
}

class RunningGame : public ::testing::Test {
 protected:
  void SetUp() override {
    gameDir_ = fs::path(gameFolder());
    createdGameDir_ = fs::create_directories(gameDir_);
  }

  void TearDown() override {
    for (const PROCESS_INFORMATION& process : started_) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 10000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
    for (const fs::path& file : placed_) fs::remove(file);
    if (createdGameDir_) fs::remove(gameDir_);
  }

  // Starts a copy of the recording program under the given path; it waits
  // for a release that never comes until the test ends it.
  void start(const fs::path& path) {
    test::writeRecordingProgram(path);
    if (path.parent_path() == gameDir_) placed_.push_back(path);
    const ScopedEnv record(test::kRecordFileVariable, (dir_ / "record").string());
    const ScopedEnv hold(test::kRecordHoldVariable, "1");
    std::wstring commandLine = L"\"" + path.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    ASSERT_TRUE(CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &process))
        << GetLastError();
    started_.push_back(process);
  }

  TempDir dir_;
  fs::path gameDir_;
  bool createdGameDir_ = false;
  std::vector<fs::path> placed_;  // files put into the shared game folder
  std::vector<PROCESS_INFORMATION> started_;
};

TEST_F(RunningGame, NoClientRunning) { EXPECT_FALSE(isGameRunning()); }

TEST_F(RunningGame, ClientFromTheGameFolderIsFoundBehindOthersOfTheSameName) {
  start(dir_ / "launcher" / "Solvane.exe");   // the launcher itself carries the name
  start(dir_ / "elsewhere" / "Solvane.exe");  // a copy started from another folder
  EXPECT_FALSE(isGameRunning());
  start(gameDir_ / "Solvane.exe");
  EXPECT_TRUE(isGameRunning());
}

TEST_F(RunningGame, ImageNameMustMatchExactly) {
  start(gameDir_ / "Solvane.exe.bak");
  start(gameDir_ / "MySolvane.exe");
  EXPECT_FALSE(isGameRunning());
}

}  // namespace
}  // namespace solvane
