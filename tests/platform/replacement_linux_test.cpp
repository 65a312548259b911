// A replacement is written with no name in the game folder and gets the
// target's name only once placed: root links it where nothing stands,
// an ordinary user through the descriptor's /proc entry, and what stands at
// the target is replaced in one rename, a planted link never followed.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "file_fixtures.h"
#include "platform/contained_files.h"
#include "support/as_nobody_linux.h"
#include "support/test_support.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;
using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;

constexpr std::wstring_view kPending = L".part";

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

struct Planted {
  const char* name;
  std::function<void(const fs::path& game, const fs::path& outside)> plant;
};

const Planted kAtTarget[] = {
    {"nothing", [](const fs::path&, const fs::path&) {}},
    {"the old file", [](const fs::path& g, const fs::path&) { writeFile(g / "d/f.pak", "old"); }},
    {"a link to a file outside",
     [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "file", g / "d/f.pak"); }},
    {"a dangling link",
     [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "none", g / "d/f.pak"); }},
};

// A game folder with the folder d, a file outside it, and `planted` at d/f.pak.
struct PlantedGame {
  TempDir dir;
  fs::path game = dir / "game";
  fs::path outside = dir / "outside";
  std::set<std::string> before;  // the names in d before any replacement

  explicit PlantedGame(const Planted& planted) {
    fs::create_directories(game / "d");
    writeFile(outside / "file", "outside");
    planted.plant(game, outside);
    before = namesIn(game / "d");
  }
};

// Writes "new" into a replacement of d/f.pak below `game` and checks, as it
// goes, that nothing new has a name before it is placed, that placing it
// leaves exactly the new file, and that what lies outside is untouched.
// Returns the first fault found, empty when there is none.
std::string replaceOnce(const fs::path& game, const fs::path& outside,
                        const std::set<std::string>& before) {
  const HeldRoot root =
      HeldRoot::hold(game.parent_path().wstring(), game.filename().wstring(), false);
  if (!root.held()) return "the game folder is not held: " + root.refusal();
  FolderCache folders(root);
  Replacement replacement = createReplacementBelow(folders, L"d\\f.pak", kPending);
  if (!replacement.file) return "no replacement";
  if (std::fputs("new", replacement.file.get()) < 0) return "not written";
  if (std::fflush(replacement.file.get()) != 0) return "not flushed";
  if (namesIn(game / "d") != before) return "a name appeared before the file was placed";
  if (placeReplacementBelow(folders, replacement) != Placement::Placed) return "not placed";
  if (fs::is_symlink(game / "d/f.pak")) return "the link is still there";
  if (readFile(game / "d/f.pak") != "new") return "the target does not hold the new content";
  std::set<std::string> after = before;
  after.insert("f.pak");
  if (namesIn(game / "d") != after) return "something was left beside the target";
  if (readFile(outside / "file") != "outside") return "the file outside changed";
  return {};
}

void expectReplacedAs(bool asNobody) {
  for (const Planted& c : kAtTarget) {
    SCOPED_TRACE(c.name);
    const PlantedGame planted(c);
    const auto& [dir, game, outside, before] = planted;
    if (!asNobody) {
      EXPECT_EQ(replaceOnce(game, outside, before), "");
      continue;
    }
    ASSERT_EQ(chown(game.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown((game / "d").c_str(), 65534, 65534), 0);
    fs::permissions(dir.path(), fs::perms::all);
    EXPECT_EQ(solvane::test::runAsNobody(
                  [&] { return replaceOnce(game, outside, before).empty() ? 1 : 0; }),
              1)
        << "as nobody";
  }
}

TEST(Replacement, IsNamedOnlyOncePlacedAndReplacesWhateverFileOrLinkStoodThere) {
  expectReplacedAs(false);
  if (geteuid() == 0) expectReplacedAs(true);
}

TEST(Replacement, ADiscardedOneLeavesNoNameAndTheOldFileAsItWas) {
  for (const Planted& c : kAtTarget) {
    SCOPED_TRACE(c.name);
    const PlantedGame planted(c);
    const auto& [dir, game, outside, before] = planted;
    const HeldRoot root = solvane::test::heldFolder(game);
    FolderCache folders(root);
    Replacement replacement = createReplacementBelow(folders, L"d/f.pak", kPending);
    ASSERT_TRUE(replacement.file);
    std::fputs("half a file", replacement.file.get());
    discardReplacement(folders, replacement);
    EXPECT_EQ(namesIn(game / "d"), before);
    if (fs::is_regular_file(fs::symlink_status(game / "d/f.pak"))) {
      EXPECT_EQ(readFile(game / "d/f.pak"), "old");
    }
    EXPECT_EQ(readFile(outside / "file"), "outside");
  }
}

TEST(Replacement, AFolderAtTheTargetStaysAndNothingIsLeftBesideIt) {
  const TempDir dir;
  fs::create_directories(dir / "d/f.pak/inner");
  const HeldRoot root = solvane::test::heldFolder(dir.path());
  FolderCache folders(root);
  Replacement replacement = createReplacementBelow(folders, L"d/f.pak", kPending);
  ASSERT_TRUE(replacement.file);
  std::fputs("new", replacement.file.get());
  EXPECT_EQ(placeReplacementBelow(folders, replacement), Placement::PlaceFailed);
  discardReplacement(folders, replacement);
  EXPECT_TRUE(fs::is_directory(dir / "d/f.pak/inner"));
  EXPECT_EQ(namesIn(dir / "d"), std::set<std::string>{"f.pak"});
}

TEST(Replacement, AnExecutableOneMayBeRunOnceInPlace) {
  const TempDir dir;
  const HeldRoot root = solvane::test::heldFolder(dir.path());
  FolderCache folders(root);
  Replacement replacement =
      createReplacementBelow(folders, L"bin/game", kPending, NewFileMode::Executable);
  ASSERT_TRUE(replacement.file);
  ASSERT_EQ(placeReplacementBelow(folders, replacement), Placement::Placed);
  struct stat info {};
  ASSERT_EQ(stat((dir / "bin/game").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_EQ(info.st_nlink, 1u);
}

}  // namespace
}  // namespace solvane::platform
