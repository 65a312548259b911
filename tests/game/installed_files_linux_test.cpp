// unins.ini where the player's folder may hold symbolic links.

#include <gtest/gtest.h>

#include <filesystem>

#include "game/installed_files.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

// unins.ini lies in the player's folder: a link there is not written through.
TEST(InstalledFiles, ALinkedListIsNotWrittenThrough) {
  TempDir dir;
  writeFile(dir / "outside.txt", "outside\r\n");
  fs::create_directories(dir / "game");
  fs::create_symlink(dir / "outside.txt", dir / "game" / "unins.ini");
  recordInstalledFiles(solvane::test::heldFolder(dir / "game"), {"a.pak"});
  EXPECT_EQ(readFile(dir / "outside.txt"), "outside\r\n");
  EXPECT_TRUE(fs::is_symlink(dir / "game" / "unins.ini"));
}

TEST(InstalledFiles, ALinkIsNoInstalledFile) {
  TempDir game;
  writeFile(game / "a.pak", "a");
  fs::create_symlink(game / "a.pak", game / "linked.pak");
  writeFile(game / "unins.ini", "a.pak\r\nlinked.pak\r\n");
  EXPECT_FALSE(installedFilesPresent(solvane::test::heldFolder(game.path())));
  writeFile(game / "unins.ini", "a.pak\r\n");
  EXPECT_TRUE(installedFilesPresent(solvane::test::heldFolder(game.path())));
}

}  // namespace
}  // namespace solvane::test
