// Starting the game client and the restarted launcher on Windows, seen from
// the stand-in program that records how it was started.

#include <windows.h>
// The tests below are named after the launcher's shellExecuteIn, not the
// system's macro.
#undef ShellExecute

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "game/game_start.h"
#include "platform/last_error.h"
#include "support/recording_program.h"
#include "support/test_support.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

TEST(GameStart, StartsTheGameFromItsFolderWithTheSingleArgumentWithoutWaitingForIt) {
  TempDir dir;
  const fs::path game = dir / fs::path(u8"game folder \u00fc");
  test::writeRecordingProgram(game / "Solvane.exe");
  ScopedEnv record(test::kRecordFileVariable, (dir / "record").string());
  ScopedEnv hold(test::kRecordHoldVariable, "1");

  ASSERT_TRUE(startGameAsUser(solvane::test::heldFolder(game))) << platform::savedError();
  // The game still waits for its release: the start did not wait for it.
  test::writeFile(dir / "record.go", "");
  const auto started = test::waitForRecord(dir / "record");
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->released) << "the start waited for the game";
  EXPECT_EQ(started->arguments, std::vector<std::string>{"-"});
  EXPECT_EQ(started->workingDirectory, game.string());
}

bool runsAsAdministrator() {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  BOOL member = FALSE;
  return CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size) &&
         CheckTokenMembership(nullptr, administrators, &member) && member;
}

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

// The game never gets an administrator's rights, whether the launcher has
// them or not: the Administrators group only denies, and no privilege beyond
// a standard user's is held. Wine runs every program as an administrator, so
// there this is the restricted copy of the tests' own token.
TEST(GameStart, TheGameRunsWithoutAdministratorRights) {
  TempDir dir;
  test::writeRecordingProgram(dir / "game" / "Solvane.exe");
  ScopedEnv record(test::kRecordFileVariable, (dir / "record").string());

  ASSERT_TRUE(startGameAsUser(solvane::test::heldFolder(dir / "game"))) << platform::savedError();
  const auto started = test::waitForRecord(dir / "record");
  ASSERT_TRUE(started);
  if (runsAsAdministrator()) {
    EXPECT_EQ(started->administrators, "deny-only");
  } else {
    EXPECT_NE(started->administrators, "enabled");
  }
  const std::set<std::string> standardUser = {"SeChangeNotifyPrivilege", "SeShutdownPrivilege",
                                              "SeUndockPrivilege", "SeIncreaseWorkingSetPrivilege",
                                              "SeTimeZonePrivilege"};
  ASSERT_NE(started->privileges, "unknown");
  std::istringstream names(started->privileges);
  for (std::string name; names >> name;) {
    EXPECT_TRUE(standardUser.count(name)) << name << " held by the game";
  }
  // Wine keeps every token at high integrity (12288).
  if (!underWine()) {
    EXPECT_LE(started->integrity, static_cast<unsigned long>(SECURITY_MANDATORY_MEDIUM_RID));
  }
}

TEST(ShellExecute, StartsTheFileInItsFolderWithItsParameters) {
  TempDir dir;
  const fs::path folder = dir / "launcher folder";
  test::writeRecordingProgram(folder / "Solvane.exe");
  ScopedEnv record(test::kRecordFileVariable, (dir / "record").string());

  ASSERT_TRUE(shellExecuteIn(folder.wstring(), L"Solvane.exe", L"-ignoreinstances  two\tthree"))
      << platform::savedError();
  const auto started = test::waitForRecord(dir / "record");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->arguments, (std::vector<std::string>{"-ignoreinstances", "two", "three"}));
  EXPECT_EQ(started->workingDirectory, folder.string());
}

}  // namespace
}  // namespace solvane
