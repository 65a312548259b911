// unins.ini: the list grows by new paths only, and tells whether every listed
// file is still there.

#include "game/installed_files.h"

#include <gtest/gtest.h>

#include "game/uninstall.h"
#include "support/test_support.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;

// Letters outside ASCII stand in both the folder and the file name, spelled as UTF-8 bytes so that
// the encoding of this source does not matter.
const std::string kNonAscii = "d\xc3\xa4t\xc3\xa4/\xe6\x96\x87\xe4\xbb\xb6.pak";

TEST(InstalledFiles, RecordsEachPathOnceInFirstSeenOrder) {
  TempDir game;
  // No list exists yet, so this call creates it. The second "b.pak" is dropped within the call
  // itself.
  recordInstalledFiles(solvane::test::heldFolder(game.path()),
                       {"b.pak", "data\\a.pak", "b.pak", kNonAscii});
  // The same three paths in another order add nothing and leave the first order as it is.
  recordInstalledFiles(solvane::test::heldFolder(game.path()), {"data\\a.pak", "b.pak", kNonAscii});
  // "new file.dat" comes twice in one call while the list does not hold it yet: a check against
  // the file on disk alone would write it twice.
  recordInstalledFiles(solvane::test::heldFolder(game.path()),
                       {"b.pak", "new file.dat", "new file.dat"});
  EXPECT_EQ(readFile(game / "unins.ini"),
            "b.pak\r\ndata\\a.pak\r\n" + kNonAscii + "\r\nnew file.dat\r\n");
}

TEST(InstalledFiles, KeepsWhatAnEarlierListHeld) {
  TempDir game;
  writeFile(game / "unins.ini", "old.pak\r\nmaps/x.pak\n");
  recordInstalledFiles(solvane::test::heldFolder(game.path()), {"maps/x.pak"});
  EXPECT_EQ(readFile(game / "unins.ini"), "old.pak\r\nmaps/x.pak\n") << "nothing new: not written";
  recordInstalledFiles(solvane::test::heldFolder(game.path()), {"maps/x.pak", "y.pak"});
  // One new path rewrites the list with uniform line ends: the line feed after maps/x.pak becomes
  // CR LF.
  EXPECT_EQ(readFile(game / "unins.ini"), "old.pak\r\nmaps/x.pak\r\ny.pak\r\n");
  // The list is rewritten through this temporary file, which must not be left behind.
  EXPECT_FALSE(fs::exists(game / "unins.ini.new"));
}

// A list that begins with the paths in their order holds them all; any
// other list is searched for each.
TEST(InstalledFiles, AddsOnlyWhatTheListDoesNotHoldWhateverItsOrder) {
  struct Case {
    const char* name;
    std::string before;
    // The views own nothing: they point at literals or into `many`, which has to outlive the
    // cases.
    std::vector<std::string_view> paths;
    std::string after;
  };
  // Enough paths that the list is read in several pieces, lines (and a CR LF)
  // cut between them; one of them changed far into the list.
  std::vector<std::string> many;
  std::string manyListed;
  // 6000 lines of at most 30 bytes make a list of about 178,000 bytes.
  for (int i = 0; i < 6000; ++i) {
    many.push_back("data/folder " + std::to_string(i % 97) + "/file " + std::to_string(i) + ".pak");
    manyListed += many.back() + "\r\n";
  }
  // `many` has to be complete here: a later push_back could move its strings and leave these views
  // dangling.
  const std::vector<std::string_view> manyPaths(many.begin(), many.end());
  std::string changedListed = manyListed;
  // Both texts are 13 bytes long, so the list keeps its length and differs in one letter of its
  // last line. The first 5999 paths match in order and only the last does not; the changed line
  // stays and the real path is added after it.
  changedListed.replace(changedListed.find("file 5999.pak"), 13, "file 5999.pan");
  const Case cases[] = {
      {"many paths in order", manyListed, manyPaths, manyListed},
      {"many paths, the last listed another way", changedListed, manyPaths,
       changedListed + many.back() + "\r\n"},
      {"the paths in order, a line more",
       "a.pak\r\nb.pak\r\nold.pak\r\n",
       {"a.pak", "b.pak"},
       "a.pak\r\nb.pak\r\nold.pak\r\n"},
      {"line feeds only, in order", "a.pak\nb.pak\n", {"a.pak", "b.pak"}, "a.pak\nb.pak\n"},
      {"the paths in another order",
       "b.pak\r\na.pak\r\n",
       {"a.pak", "b.pak"},
       "b.pak\r\na.pak\r\n"},
      {"a path that only begins a line",
       "a.pak\r\nb.pak.old\r\n",
       {"a.pak", "b.pak"},
       "a.pak\r\nb.pak.old\r\nb.pak\r\n"},
      {"one path past the list's end", "a.pak\r\n", {"a.pak", "b.pak"}, "a.pak\r\nb.pak\r\n"},
  };
  for (const Case& c : cases) {
    TempDir game;
    writeFile(game / "unins.ini", c.before);
    recordInstalledFiles(solvane::test::heldFolder(game.path()), c.paths);
    // Compared byte for byte: where nothing is added, even a list with bare line feeds must come
    // back unchanged, though a rewrite would turn them into CR LF.
    EXPECT_EQ(readFile(game / "unins.ini"), c.after) << c.name;
  }
}

TEST(InstalledFiles, WritesNothingWhenTheListCannotBeOpened) {
  TempDir game;
  // A folder under the list's name makes opening the list fail on every system.
  fs::create_directories(game / "unins.ini");
  recordInstalledFiles(solvane::test::heldFolder(game.path()), {"a.pak"});
  EXPECT_TRUE(fs::is_empty(game / "unins.ini"));
}

// A last line without its line end is what an older launcher left when it was
// stopped while appending: a part of a path whose file was never installed.
TEST(InstalledFiles, ACutLastLineIsLeftOutAndNewPathsStartOnALineOfTheirOwn) {
  struct Case {
    const char* name;
    std::string before;
    std::string after;
  };
  // Only a line feed completes a line. "data/a.pak\r" therefore lists nothing, and a.pak is
  // recorded again. Were the cut "data/b" kept, the next path would be glued to it as
  // "data/bdata/b.pak".
  const Case cases[] = {
      {"last line cut off", "data/a.pak\r\ndata/b", "data/a.pak\r\ndata/b.pak\r\ndata/c.pak\r\n"},
      {"cut after the CR", "data/a.pak\r", "data/a.pak\r\ndata/b.pak\r\ndata/c.pak\r\n"},
      {"line feeds only", "data/a.pak\ndata/b.pak\n", "data/a.pak\r\ndata/b.pak\r\ndata/c.pak\r\n"},
      {"empty list", "", "data/a.pak\r\ndata/b.pak\r\ndata/c.pak\r\n"},
  };
  for (const Case& c : cases) {
    TempDir game;
    // All three files exist, so the uninstall below can show that each recorded line names a real
    // file.
    for (const char* file : {"data/a.pak", "data/b.pak", "data/c.pak"}) writeFile(game / file, "x");
    writeFile(game / "unins.ini", c.before);
    recordInstalledFiles(solvane::test::heldFolder(game.path()),
                         {"data/a.pak", "data/b.pak", "data/c.pak"});
    EXPECT_EQ(readFile(game / "unins.ini"), c.after) << c.name;
    runUninstall(solvane::test::heldFolder(game.path()));
    // The folder goes only once it is empty; one unusable line would leave its file, and with it
    // the folder.
    EXPECT_FALSE(fs::exists(game / "data")) << c.name;
  }
}

struct PresenceCase {
  const char* name;
  std::optional<std::string> list;  // nullopt: no list
  bool present;
};

TEST(InstalledFiles, PresentOnlyWhenEveryListedFileExists) {
  // Without complete lines nothing can be missing, so no list and an empty one both count as
  // present. An empty line does count: joined to the game folder it names that folder, which is no
  // file. The cut "sub/b" would be missing if it were read as a path.
  const std::vector<PresenceCase> cases = {
      {"no list", std::nullopt, true},
      {"empty list", "", true},
      {"all there, both separators", "a.pak\r\nsub\\b.pak\r\nsub/b.pak\r\n" + kNonAscii + "\r\n",
       true},
      {"one deleted", "a.pak\r\ngone.pak\r\n", false},
      {"empty line names the folder", "a.pak\r\n\r\nsub/b.pak\r\n", false},
      {"a folder is not a file", "sub\r\n", false},
      {"a cut last line is no path", "a.pak\r\nsub/b", true},
  };
  for (const PresenceCase& c : cases) {
    TempDir game;
    writeFile(game / "a.pak", "a");
    writeFile(game / "sub" / "b.pak", "b");
    // On Windows a path made from a plain narrow string is read in the system's code page, so the
    // UTF-8 name is converted explicitly.
    writeFile(game / utf8Path(kNonAscii), "c");
    // An empty string still writes a file, which keeps "empty list" apart from "no list".
    if (c.list) writeFile(game / "unins.ini", *c.list);
    EXPECT_EQ(installedFilesPresent(solvane::test::heldFolder(game.path())), c.present) << c.name;
  }
}

}  // namespace
}  // namespace solvane::test
