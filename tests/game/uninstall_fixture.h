#pragma once

// Hostile unins.ini lines: each names a file that must survive the
// uninstall. Shared by the portable and the Linux-only uninstall tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "game/uninstall.h"
#include "support/test_support.h"

namespace solvane::test {

struct HostileLine {
  std::string line;
  std::filesystem::path survivor;  // a folder named "empty" is not written
};

// Writes every survivor, lists the lines and then "last.pak" in the game
// folder's unins.ini, uninstalls, and expects every survivor still there and
// last.pak gone.
inline void expectOnlyTheLastLineRemoves(const std::filesystem::path& game,
                                         const std::vector<HostileLine>& lines) {
  std::string list;
  for (const HostileLine& c : lines) {
    if (c.survivor.filename() != "empty") writeFile(c.survivor, "keep");
    list += c.line + "\r\n";
  }
  writeFile(game / "last.pak", "x");
  writeFile(game / "unins.ini", list + "last.pak\r\n");

  runUninstall(solvane::test::heldFolder(game));

  for (const HostileLine& c : lines) EXPECT_TRUE(std::filesystem::exists(c.survivor)) << c.survivor;
  EXPECT_FALSE(std::filesystem::exists(game / "last.pak"))
      << "lines after hostile ones still count";
}

}  // namespace solvane::test
