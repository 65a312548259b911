// Starting the game client and the restarted launcher, finding a running
// client, and the places the launcher takes from the system.

#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <thread>

#include "game/game_start.h"
#include "game/install_locations.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/locations.h"
#include "platform/processes.h"
#include "support/test_support.h"
#include "support/windows_fixture_win.h"

namespace solvane {
namespace {

using solvane::test::ScopedEnv;
using solvane::test::TempDir;
namespace fs = std::filesystem;

// SECURITY_MANDATORY_MEDIUM_RID and SECURITY_MANDATORY_HIGH_RID
constexpr DWORD kMediumIntegrity = 0x2000;
constexpr DWORD kHighIntegrity = 0x3000;

// Reads the integrity label of this process's token and returns the last part of its SID, which is
// the level. A failed query gives 0, below both constants above.
DWORD ownIntegrityLevel() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  // The call writes the label and, behind it, the SID the label points to, so the buffer must be
  // larger than the structure and aligned for it.
  alignas(TOKEN_MANDATORY_LABEL) char buffer[256] = {};
  DWORD size = 0;
  DWORD level = 0;
  if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
    const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer)->Label.Sid;
    // Sub-authorities count from 0, so the last one is at count - 1; an integrity SID has a single
    // one, at index 0.
    level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
  }
  CloseHandle(token);
  return level;
}

TEST(WindowsGameStart, StartsTheClientQuotedFromItsFolderWithTheSingleArgument) {
  TempDir dir;
  // The blank shows whether the path is quoted, the non-ASCII letter whether it stays wide text
  // all the way.
  const fs::path game = dir / L"game folder \u00fc";
  wintest::copyStandIn(game / "Solvane.exe");
  // Set before the start, because a process gets its environment when it is created; waitForRecord
  // reads the file named here.
  const ScopedEnv record("SOLVANE_STAND_IN_RECORD", (dir / "record").string());

  ASSERT_TRUE(startGameAsUser(test::heldFolder(game))) << platform::savedError();
  const auto started = wintest::waitForRecord(dir / "record");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->commandLine, L"\"" + game.wstring() + L"\\Solvane.exe\" -");
  EXPECT_EQ(started->workingFolder, game.wstring());
  EXPECT_EQ(started->ownPath, game.wstring() + L"\\Solvane.exe");
  if (wintest::underWine()) return;  // wine keeps every token at high integrity
  // An elevated launcher must not pass its rights on to the game: from 0x3000 the client is
  // expected at 0x2000. From an ordinary 0x2000 it keeps the same level. The comparison is >= so
  // that levels above high count as elevated too.
  if (ownIntegrityLevel() >= kHighIntegrity) {
    EXPECT_EQ(started->integrityLevel, kMediumIntegrity);
  } else {
    EXPECT_EQ(started->integrityLevel, ownIntegrityLevel());
  }
}

TEST(WindowsGameStart, AFailedStartLeavesTheSystemErrorAsTheThreadsLastError) {
  TempDir dir;
  // Cleared first, so that an error left by an earlier call cannot satisfy the checks below.
  SetLastError(0);
  EXPECT_FALSE(startGameAsUser(platform::HeldRoot::hold(dir.wide(), L"missing folder", false)));
  EXPECT_EQ(platform::savedError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsProgramStart, PassesTheParametersWholeAndStartsInTheFolder) {
  TempDir dir;
  const fs::path folder = dir / L"launcher \u00e4";
  wintest::copyStandIn(folder / "Solvane.exe");
  const ScopedEnv record("SOLVANE_STAND_IN_RECORD", (dir / "record").string());

  ASSERT_TRUE(shellExecuteIn(folder.wstring(), L"Solvane.exe", L"-ignoreinstances \"a b\""))
      << platform::savedError();
  const auto started = wintest::waitForRecord(dir / "record");
  ASSERT_TRUE(started);
  // Only the end is compared, quotes included; how the program's own name is written at the front
  // is left open.
  EXPECT_TRUE(started->commandLine.ends_with(L" -ignoreinstances \"a b\"")) << started->commandLine;
  EXPECT_EQ(started->workingFolder, folder.wstring());
  EXPECT_EQ(fs::path(started->ownPath), folder / "Solvane.exe");
}

TEST(WindowsProgramStart, RefusesOnAThreadWhoseComApartmentIsMultithreaded) {
  TempDir dir;
  wintest::copyStandIn(dir / "Solvane.exe");
  const ScopedEnv record("SOLVANE_STAND_IN_RECORD", (dir / "record").string());
  // Starts as true, and the error as 0, so a worker that stops early at its ASSERT cannot pass for
  // a refusal.
  bool started = true;
  int error = 0;
  // A COM apartment belongs to its thread and cannot change its kind while initialized, so the
  // multithreaded one gets a thread of its own and the test's main thread stays free for the
  // second start.
  std::thread worker([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    started = shellExecuteIn(dir.wide(), L"Solvane.exe", L"-ignoreinstances");
    // Read on the worker, since the last error is kept per thread, and before CoUninitialize,
    // which might change it.
    error = platform::savedError();
    CoUninitialize();
  });
  // Both results are written by the worker and may be read only after the join.
  worker.join();
  EXPECT_FALSE(started);
  // This is an HRESULT with its top bit set, so it arrives in the int as a negative number.
  EXPECT_EQ(error, RPC_E_CHANGED_MODE);
  // The same start on a thread of its own runs, and is the only one recorded.
  ASSERT_TRUE(shellExecuteIn(dir.wide(), L"Solvane.exe", L"-second"));
  const auto recorded = wintest::waitForRecord(dir / "record");
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(recorded->commandLine.ends_with(L"-second")) << recorded->commandLine;
}

TEST(WindowsProcesses, FindsARunningClientByItsImageNameAndModulePath) {
  TempDir dir;
  const fs::path client = dir / "Solvane.exe";
  wintest::copyStandIn(client);
  const wintest::RunningStandIn running(client, dir / "record");
  ASSERT_TRUE(running.started());

  const auto snapshot = platform::processSnapshot();
  ASSERT_TRUE(snapshot);
  const platform::ProcessEntry* found = nullptr;
  // Searched by process id, since another process may carry the same image name.
  for (const auto& process : *snapshot) {
    if (process.id == running.id()) found = &process;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->imageName, L"Solvane.exe");
  // isGameRunning compares the module path with the client's resolved path.
  const std::wstring modulePath = platform::processImagePath(running.id(), 260);
  // The slash and the "." part disappear in resolving; otherwise one file spelled two ways would
  // compare as different.
  EXPECT_EQ(modulePath, platform::resolvedPath(dir.wide() + L"/./Solvane.exe"));
  EXPECT_EQ(modulePath, client.wstring());
  // A fixed buffer keeps one unit for its terminating zero.
  EXPECT_EQ(platform::processImagePath(running.id(), 11), modulePath.substr(0, 10));
  // An id without a process behind it gives an empty path, which matches no client.
  EXPECT_EQ(platform::processImagePath(0xFFFFFFF0u, 260), L"");
}

TEST(WindowsLocations, TheModulePathIsTheProgramsOwnFileWhereverItLies) {
  TempDir dir;
  // Letters of several scripts, which the usual Windows code pages cannot hold together: the path
  // survives only as wide text.
  const fs::path program = dir / L"Tr\u00f2 ch\u01a1i \u65e5" / "Solvane Launcher.exe";
  wintest::copyStandIn(program);
  const ScopedEnv record("SOLVANE_STAND_IN_RECORD", (dir / "record").string());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  // CreateProcessW may write into the command line, so it needs a modifiable string. With no
  // separate program name given, the quotes keep the blanks from splitting the path.
  std::wstring commandLine = L"\"" + program.wstring() + L"\"";
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &started));
  // Windows does not delete the file of a running program, so the copy should have ended before
  // the temporary folder is removed.
  WaitForSingleObject(started.hProcess, 30000);
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  const auto recorded = wintest::waitForRecord(dir / "record");
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->ownPath, program.wstring());
}

TEST(WindowsLocations, TheGameFolderLiesInTheUsersLocalApplicationData) {
  const auto appData = platform::localAppDataFolder();
  ASSERT_TRUE(appData);
  const wchar_t* expected = _wgetenv(L"LOCALAPPDATA");
  ASSERT_NE(expected, nullptr) << "the system sets LOCALAPPDATA for every user";
  // Compared as files and not as text, because the two sources may spell the same folder
  // differently.
  EXPECT_EQ(platform::fileIdentity(*appData), platform::fileIdentity(expected));
  // gameFolder appends "\Solvane" itself; a separator at the end here would double it.
  EXPECT_FALSE(appData->ends_with(L'\\'));
  EXPECT_EQ(gameFolder(), *appData + L"\\Solvane");
}

}  // namespace
}  // namespace solvane
