// A launcher left running as its own backup by a swap cut short may be
// named by any spelling Windows accepts for that file: another letter case
// or its short 8.3 form. The start-up clean-up tells files apart by identity.

#include <windows.h>

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "support/windows_fixture_win.h"
#include "update/self_update.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;

std::wstring shortForm(const fs::path& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
  return std::wstring(buffer, length < MAX_PATH ? length : 0);
}

TEST(WindowsSelfUpdate, TheBackupTheLauncherRunsAsStaysUnderEverySpelling) {
  TempDir dir;
  const fs::path launcherFolder = dir / "launcher";
  const fs::path game = dir / "game";
  const fs::path running = launcherFolder / "old_launcher.bak";
  writeFile(running, "the only copy");
  const std::wstring shortName = shortForm(running);
  ASSERT_FALSE(shortName.empty());
  ASSERT_NE(shortName, running.wstring()) << "the system gives the name an 8.3 form";
  for (const std::wstring& spelling :
       {running.wstring(), launcherFolder.wstring() + L"\\OLD_LAUNCHER.BAK", shortName}) {
    writeFile(game / "old_launcher.bak", "a leftover");
    removeOldLauncherBackups(spelling, test::heldFolder(game));
    EXPECT_EQ(readFile(running), "the only copy");
    EXPECT_FALSE(fs::exists(game / "old_launcher.bak"));
  }
  // Running under its own name, both backups are leftovers.
  writeFile(launcherFolder / "Solvane.exe", "the launcher");
  writeFile(game / "old_launcher.bak", "a leftover");
  removeOldLauncherBackups(launcherFolder.wstring() + L"\\Solvane.exe", test::heldFolder(game));
  EXPECT_FALSE(fs::exists(running));
  EXPECT_FALSE(fs::exists(game / "old_launcher.bak"));
}

}  // namespace
}  // namespace solvane
