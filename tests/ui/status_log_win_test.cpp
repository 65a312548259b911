// The status log's file is named by the environment; its name may hold
// characters the system's ANSI code page lacks. Elevated, the launcher
// writes it only inside the game folder, through the held folder.

#include <gtest/gtest.h>

#include "game/install_locations.h"
#include "platform/environment.h"
#include "platform/text_conversion.h"
#include "support/test_support.h"
#include "support/windows_fixture_win.h"
#include "ui/status_log.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;

TEST(WindowsStatusLog, TakesItsFileNameFromTheWideEnvironment) {
  test::TempDir dir;
  // Elevated, only a file in the game folder counts.
  const fs::path folder = platform::runsElevated() ? fs::path(gameFolder()) : dir.path();
  // U+1EAD and U+00FD: Vietnamese, outside the code page of most systems.
  const std::wstring log = folder.wstring() + L"\\nh\u1eadt k\u00fd.log";
  EXPECT_EQ(platform::environmentVariable(ui::kStatusLogVariable), L"");
  {
    const test::ScopedEnv variable("SOLVANE_STATUS_LOG", toUtf8(log));
    EXPECT_EQ(platform::environmentVariable(ui::kStatusLogVariable), log);
    ui::StatusLog::fromEnvironment().noteGameStarted();
  }
  EXPECT_EQ(test::readFile(fs::path(log)), "game\tstarted\n");
  fs::remove(log);
}

// Under Wine every process is elevated (its token says so), so this runs
// there; a Windows run without elevation skips it.
TEST(WindowsStatusLog, ElevatedALogOutsideTheGameFolderIsNeverWritten) {
  if (!platform::runsElevated()) GTEST_SKIP() << "the process is not elevated";
  test::TempDir dir;
  const fs::path game(gameFolder());
  fs::create_directories(game / "logs");
  // Outside, and beside the game folder under a name that starts like it.
  for (const fs::path& outside :
       {dir / "status.log", fs::path(game.wstring() + L"-beside") / "status.log"}) {
    const test::ScopedEnv variable("SOLVANE_STATUS_LOG", outside.string());
    ui::StatusLog::fromEnvironment().noteEvent("error", "elevated");
    EXPECT_FALSE(fs::exists(outside)) << outside;
  }
  const fs::path inside = game / "logs" / "status.log";
  {
    const test::ScopedEnv variable("SOLVANE_STATUS_LOG", inside.string());
    ui::StatusLog::fromEnvironment().noteEvent("error", "elevated");
  }
  EXPECT_EQ(test::readFile(inside), "error\televated\n");
  fs::remove(inside);
  fs::remove(game / "logs");
}

}  // namespace
}  // namespace solvane
