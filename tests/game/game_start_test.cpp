/*
 * Checks that a start which cannot succeed returns false and leaves in savedError the code
 * kThisSystem lists for that failure. The saved error is reset before each attempt, so a stale
 * code cannot satisfy the check.
 */
#include "game/game_start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/last_error.h"
#include "support/test_support.h"
#include "support/this_system.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::kThisSystem;
using test::ScopedEnv;
using test::TempDir;

TEST(GameStart, FailedStartReturnsFalseAndKeepsTheError) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& exe)> prepare;
    int error;
  };
  // The cases differ only in what stands at Solvane.exe: nothing, a folder, or text that is no
  // program.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, kThisSystem.startMissing},
      {"folder", [](const fs::path& exe) { fs::create_directories(exe); }, kThisSystem.startFolder},
      {"not a program", [](const fs::path& exe) { test::writeFile(exe, "plain text\r\n"); },
       kThisSystem.startNotAProgram},
  };
  // As the user who runs the tests, not one named by elevation variables.
  const ScopedEnv sudoUid("SUDO_UID", std::nullopt);
  const ScopedEnv sudoGid("SUDO_GID", std::nullopt);
  const ScopedEnv pkexecUid("PKEXEC_UID", std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    c.prepare(game / "Solvane.exe");
    platform::saveError(0);
    EXPECT_FALSE(startGameAsUser(solvane::test::heldFolder(game.path())));
    EXPECT_EQ(platform::savedError(), c.error);
  }
}

// The folder stays empty, so shellExecuteIn has to report the same code as startGameAsUser does
// for a missing file.
TEST(ShellExecute, ReportsAFileThatCannotBeStarted) {
  TempDir folder;
  platform::saveError(0);
  EXPECT_FALSE(shellExecuteIn(folder.wide(), L"Solvane.exe", L"-ignoreinstances"));
  EXPECT_EQ(platform::savedError(), kThisSystem.startMissing);
}

}  // namespace
}  // namespace solvane
