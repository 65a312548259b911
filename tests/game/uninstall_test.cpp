#include "game/uninstall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text_conversion.h"
#include "support/test_support.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

std::string crlfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

void runUninstallIn(const fs::path& game) { runUninstall(toWide(game.string())); }

TEST(Uninstall, RemovesListedFilesTheirLeftoversAndEmptiedFoldersOnly) {
  TempDir dir;
  const fs::path game = dir / "game";
  const std::string nonAscii = "données/ß/c.pak";
  for (const std::string& file : std::vector<std::string>{
           "data/maps/a.pak", "data/maps/a.pak.gz", "data/maps/a.pak.part", "data/b.pak",
           "data/b.pak.gz", nonAscii, "single.pak.gz", "keep/listed.pak", "keep/unlisted.txt",
           "player.cfg", "launcher.ini", "launcher.ini.new"}) {
    writeFile(game / file, "x");
  }
  writeFile(game / "unins.ini", crlfLines({"data/maps/a.pak", "data\\b.pak", "data/b.pak", nonAscii,
                                           "single.pak", "keep\\listed.pak"}));

  runUninstallIn(game);

  for (const char* gone : {"data", "données", "single.pak.gz", "keep/listed.pak", "launcher.ini",
                           "launcher.ini.new", "unins.ini"}) {
    EXPECT_FALSE(fs::exists(game / gone)) << gone;
  }
  for (const char* kept : {"keep/unlisted.txt", "player.cfg"}) {
    EXPECT_TRUE(fs::exists(game / kept)) << kept;
  }
}

TEST(Uninstall, WithoutAListRemovesOnlyTheStateFile) {
  TempDir game;
  writeFile(game / "launcher.ini", "[Config]\r\n");
  writeFile(game / "data/a.pak", "x");
  runUninstallIn(game.path());
  EXPECT_FALSE(fs::exists(game / "launcher.ini"));
  EXPECT_TRUE(fs::exists(game / "data/a.pak"));
}

// unins.ini sits in the player's writable folder; its lines must not reach
// anything outside the game folder, nor be cut into another name.
TEST(Uninstall, HostileLinesRemoveNothing) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "empty");
  fs::create_directories(game);
  fs::create_directory_symlink(outside, game / "link");
  fs::create_symlink(outside / "target.txt", game / "evil");
  struct Case {
    std::string line;
    fs::path survivor;
  };
  const std::vector<Case> cases = {
      {"../outside/up.txt", outside / "up.txt"},
      {"data/../../outside/up2.txt", outside / "up2.txt"},
      {(outside / "absolute.txt").string(), outside / "absolute.txt"},
      {"\\" + (outside / "backslash.txt").relative_path().string(), outside / "backslash.txt"},
      {"/rooted.pak", game / "rooted.pak"},
      {"\\rooted2.pak", game / "rooted2.pak"},
      {"C:/drive.pak", game / "C:/drive.pak"},
      {"ctl\x01.pak", game / "ctl\x01.pak"},
      {"c1\xC2\x85.pak", game / "c1\xC2\x85.pak"},
      {std::string("nul.pak\0tail", 12), game / "nul.pak"},
      {"link/through.txt", outside / "through.txt"},
      {"link/empty/x.pak", outside / "empty"},
      {"evil", outside / "target.txt"},
  };
  std::vector<std::string> lines;
  for (const Case& c : cases) {
    if (c.survivor.filename() != "empty") writeFile(c.survivor, "keep");
    lines.push_back(c.line);
  }
  writeFile(game / "last.pak", "x");
  lines.push_back("last.pak");
  writeFile(game / "unins.ini", crlfLines(lines));

  runUninstallIn(game);

  for (const Case& c : cases) EXPECT_TRUE(fs::exists(c.survivor)) << c.survivor;
  EXPECT_FALSE(fs::exists(game / "last.pak")) << "lines after hostile ones still count";
  // The link itself was listed and lies inside the game folder: it may go.
  EXPECT_FALSE(fs::is_symlink(game / "evil"));
  EXPECT_TRUE(fs::is_symlink(game / "link"));
}

}  // namespace
}  // namespace solvane
