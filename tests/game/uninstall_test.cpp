/*
 * Runs the uninstall on small game folders and then looks at what is left on disk. The tests build
 * a folder inside a TempDir, call the uninstall once and check names for existence only. Listed
 * paths decide which game files go; the launcher's state file goes even without a list. Lines that
 * lead elsewhere are checked through the shared helper, which puts one ordinary path last.
 */
#include "game/uninstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text_conversion.h"
#include "support/test_support.h"
#include "uninstall_fixture.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

// Ends the last line too, as recordInstalledFiles does.
std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

void runUninstallIn(const fs::path& game) { runUninstall(solvane::test::heldFolder(game)); }

TEST(Uninstall, RemovesListedFilesTheirLeftoversAndEmptiedFoldersOnly) {
  TempDir dir;
  const fs::path game = dir / "game";
  const std::string nonAscii = "données/ß/c.pak";
  // The ".gz" and ".part" files are leftovers of listed paths and are not listed themselves; of
  // single.pak only such a leftover exists.
  for (const std::string& file : std::vector<std::string>{
           "data/maps/a.pak", "data/maps/a.pak.gz", "data/maps/a.pak.part", "data/b.pak",
           "data/b.pak.gz", nonAscii, "single.pak.gz", "keep/listed.pak", "keep/unlisted.txt",
           "player.cfg", "launcher.ini", "launcher.ini.new"}) {
    writeFile(game / test::utf8Path(file), "x");
  }
  // data/b.pak is listed twice, once with each separator: the second line finds its file already
  // gone and must not stop the rest.
  writeFile(game / "unins.ini", crlfLines({"data/maps/a.pak", "data\\b.pak", "data/b.pak", nonAscii,
                                           "single.pak", "keep\\listed.pak"}));

  runUninstallIn(game);

  // "data" can vanish only if its leftovers went too, since a folder is removed only when empty.
  for (const char* gone : {"data", "données", "single.pak.gz", "keep/listed.pak", "launcher.ini",
                           "launcher.ini.new", "unins.ini"}) {
    EXPECT_FALSE(fs::exists(game / test::utf8Path(gone))) << gone;
  }
  // The unlisted file also keeps its folder "keep" in place.
  for (const char* kept : {"keep/unlisted.txt", "player.cfg"}) {
    EXPECT_TRUE(fs::exists(game / test::utf8Path(kept))) << kept;
  }
}

TEST(Uninstall, WithoutAListRemovesOnlyTheStateFile) {
  TempDir game;
  writeFile(game / "launcher.ini", "[Config]\r\n");
  writeFile(game / "data/a.pak", "x");
  runUninstallIn(game.path());
  EXPECT_FALSE(fs::exists(game / "launcher.ini"));
  // Nothing names this file as installed, so it stays.
  EXPECT_TRUE(fs::exists(game / "data/a.pak"));
}

// unins.ini sits in the player's writable folder; its lines must not reach
// anything outside the game folder, nor be cut into another name.
TEST(Uninstall, HostileLinesRemoveNothing) {
  TempDir dir;
  // The game folder lies one level down, so "../outside" leads to a sibling still within the
  // temporary folder.
  const fs::path game = dir / "game";
  const fs::path outside = dir / "outside";
  fs::create_directories(game);
  // The rooted lines have their survivors inside the game folder: dropping the leading separator
  // and removing "rooted.pak" there would be wrong too.
  test::expectOnlyTheLastLineRemoves(
      game,
      {
          {"../outside/up.txt", outside / "up.txt"},
          {"data/../../outside/up2.txt", outside / "up2.txt"},
          {(outside / "absolute.txt").string(), outside / "absolute.txt"},
          {"\\" + (outside / "backslash.txt").relative_path().string(), outside / "backslash.txt"},
          {"/rooted.pak", game / "rooted.pak"},
          {"\\rooted2.pak", game / "rooted2.pak"},
          {"c1\xC2\x85.pak", game / test::utf8Path("c1\xC2\x85.pak")},
          // On Windows the short name of a file the list does not name.
          {"PLAYER~1.CFG", game / "PLAYER~1.CFG"},
      });
}

}  // namespace
}  // namespace solvane
