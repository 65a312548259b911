// Hostile unins.ini lines that need what only Linux offers: symbolic links
// in the game folder, and names Windows cannot hold (a folder "C:", a
// control character, the device name "nul").

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "uninstall_fixture.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(Uninstall, HostileLinesThroughLinksOrWithLinuxOnlyNamesRemoveNothing) {
  TempDir dir;
  const fs::path game = dir / "game";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "empty");
  fs::create_directories(game);
  fs::create_directory_symlink(outside, game / "link");
  fs::create_symlink(outside / "target.txt", game / "evil");
  test::expectOnlyTheLastLineRemoves(game, {
                                               {"C:/drive.pak", game / "C:/drive.pak"},
                                               {"ctl\x01.pak", game / "ctl\x01.pak"},
                                               {std::string("nul.pak\0tail", 12), game / "nul.pak"},
                                               {"link/through.txt", outside / "through.txt"},
                                               {"link/empty/x.pak", outside / "empty"},
                                               {"evil", outside / "target.txt"},
                                           });
  // The link itself was listed and lies inside the game folder: it may go.
  EXPECT_FALSE(fs::is_symlink(game / "evil"));
  EXPECT_TRUE(fs::is_symlink(game / "link"));
}

}  // namespace
}  // namespace solvane
