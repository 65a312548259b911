// Operations below the game folder where Linux lets a user plant them: links
// never lead a write, removal or mode change outside, a pipe is no file, run
// rights follow read rights, and what root creates for another user belongs
// to that user.

#include "platform/contained_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "file_fixtures.h"
#include "support/test_support.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;
using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;
using test::contentOf;
using test::writeAndClose;

// A game folder and, beside it, an outside folder whose file a link points at.
class LinkedGame {
 public:
  LinkedGame() {
    fs::create_directories(game());
    writeFile(outside() / "file.pak", "outside");
    // The mode is set outright because the umask would otherwise decide it, and the link test
    // later expects exactly 0644.
    fs::permissions(outside() / "file.pak", fs::perms(0644));
  }
  fs::path game() const { return dir_ / "game"; }
  fs::path outside() const { return dir_ / "outside"; }
  // Makes a new hold on each call, so an operation starts from the game folder as it is after the
  // links were planted.
  HeldRoot root() const { return solvane::test::heldFolder(game()); }
  // The link takes the name of a folder that the tested paths pass through, so following it would
  // reach the outside file.pak under data/file.pak.
  void linkFolder() const { fs::create_directory_symlink(outside(), game() / "data"); }
  void linkFile() const { fs::create_symlink(outside() / "file.pak", game() / "file.pak"); }
  // A hard link is a second name for the same file and looks like a regular file, not like a link.
  // A mode change through it would show on the outside file too. Both folders lie in one temporary
  // folder because a hard link cannot cross file systems.
  void hardLinkFile() const { fs::create_hard_link(outside() / "file.pak", game() / "file.pak"); }

 private:
  TempDir dir_;
};

// plant sets the trap, act runs one operation, and succeeds is the value act must return. For the
// reading cases act returns true when something came through the link, so false is the good answer
// there.
struct LinkCase {
  const char* name;
  std::function<void(const LinkedGame&)> plant;
  std::function<bool(const LinkedGame&)> act;
  bool succeeds;
  // What the game folder holds afterwards; empty when nothing is checked.
  std::function<bool(const LinkedGame&)> afterwards;
};

// The link check has to be there because is_regular_file and readFile both follow links: a link to
// a file with the right content would pass without it.
bool isRegularWith(const fs::path& path, const std::string& content) {
  return !fs::is_symlink(path) && fs::is_regular_file(path) && readFile(path) == content;
}

// Creating a file puts a real folder or file in the link's place, and a rename or new content
// replaces a link that is the target itself. Where a link stands for a folder on the way,
// renaming, removing, appending and reading refuse. Appending and granting the run right also
// refuse a link at the end of the path, since they would act on the file behind it.
TEST(ContainedFiles, WritersReplaceLinksAndNeverTouchWhatTheyPointAt) {
  const auto folderLink = [](const LinkedGame& g) { g.linkFolder(); };
  const auto fileLink = [](const LinkedGame& g) { g.linkFile(); };
  const LinkCase cases[] = {
      {"new file below a linked folder", folderLink,
       [](const LinkedGame& g) {
         return writeAndClose(createFileBelow(g.root(), L"data/file.pak"), "new");
       },
       true,
       [](const LinkedGame& g) {
         // Success alone is not enough: the link must have given way to a real folder that holds
         // the new file.
         return !fs::is_symlink(g.game() / "data") &&
                isRegularWith(g.game() / "data/file.pak", "new");
       }},
      {"new file in a link's place", fileLink,
       [](const LinkedGame& g) {
         return writeAndClose(createFileBelow(g.root(), L"file.pak"), "new");
       },
       true, [](const LinkedGame& g) { return isRegularWith(g.game() / "file.pak", "new"); }},
      {"rename into a linked folder", folderLink,
       [](const LinkedGame& g) {
         // The source lies directly in the game folder, so only the linked folder in the target
         // path can make the rename fail. The part file must survive that failure.
         writeFile(g.game() / "file.pak.part", "new");
         return replaceBelow(g.root(), L"file.pak.part", L"data\\file.pak");
       },
       false, [](const LinkedGame& g) { return isRegularWith(g.game() / "file.pak.part", "new"); }},
      {"rename over a link", fileLink,
       [](const LinkedGame& g) {
         // A rename swaps the directory entry, so the link itself goes and the file it pointed at
         // keeps its content.
         writeFile(g.game() / "file.pak.part", "new");
         return replaceBelow(g.root(), L"file.pak.part", L"file.pak");
       },
       true, [](const LinkedGame& g) { return isRegularWith(g.game() / "file.pak", "new"); }},
      {"content over a link", fileLink,
       [](const LinkedGame& g) { return replaceFileContentBelow(g.root(), L"file.pak", "new"); },
       true, [](const LinkedGame& g) { return isRegularWith(g.game() / "file.pak", "new"); }},
      {"remove below a linked folder", folderLink,
       [](const LinkedGame& g) { return removeFileBelow(g.root(), L"data/file.pak"); }, false,
       nullptr},
      {"remove a link", fileLink,
       [](const LinkedGame& g) { return removeFileBelow(g.root(), L"file.pak"); }, true,
       [](const LinkedGame& g) { return !fs::exists(fs::symlink_status(g.game() / "file.pak")); }},
      {"append below a linked folder", folderLink,
       [](const LinkedGame& g) {
         // Unlike creating, appending does not clear a linked folder out of the way; it hands back
         // no file.
         return openForAppendingBelow(g.root(), L"data/file.pak") != nullptr;
       },
       false, nullptr},
      {"append to a link", fileLink,
       [](const LinkedGame& g) { return openForAppendingBelow(g.root(), L"file.pak") != nullptr; },
       false, nullptr},
      {"run right for a link", fileLink,
       [](const LinkedGame& g) { return makeExecutableBelow(g.root(), L"file.pak"); }, false,
       nullptr},
      {"run right for a hard link", [](const LinkedGame& g) { g.hardLinkFile(); },
       [](const LinkedGame& g) { return makeExecutableBelow(g.root(), L"file.pak"); }, false,
       nullptr},
      {"read below a linked folder", folderLink,
       [](const LinkedGame& g) {
         const ReadableFile read = openForReadingBelow(g.root(), L"data/file.pak");
         // A link on the way makes the entry count as missing, while a link at the end of the path
         // is reported as a link, as the next case expects.
         return read.file || read.kind != EntryKind::Missing;
       },
       false, nullptr},
      {"read a link", fileLink,
       [](const LinkedGame& g) {
         const ReadableFile read = openForReadingBelow(g.root(), L"file.pak");
         return read.file || read.kind != EntryKind::Link;
       },
       false, nullptr},
  };
  for (const LinkCase& c : cases) {
    // A fresh pair of folders for each case, since the operations replace or remove what was
    // planted.
    const LinkedGame game;
    c.plant(game);
    EXPECT_EQ(c.act(game), c.succeeds) << c.name;
    if (c.afterwards) {
      EXPECT_TRUE(c.afterwards(game)) << c.name;
    }
    // Checked after every case, whether it succeeded or was refused: content shows a write or
    // removal outside, the mode shows a permission change, and the entry count shows a file
    // created beside it.
    EXPECT_EQ(readFile(game.outside() / "file.pak"), "outside") << c.name;
    EXPECT_EQ(fs::status(game.outside() / "file.pak").permissions(), fs::perms(0644)) << c.name;
    std::size_t outsideEntries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(game.outside())) {
      ++outsideEntries;
    }
    EXPECT_EQ(outsideEntries, 1u) << c.name;
  }
}

TEST(ContainedFiles, ReportsTheEntryItselfAndReadsOnlyRegularFiles) {
  TempDir game;
  writeFile(game / "file.pak", "content");
  fs::create_directories(game / "folder");
  fs::create_symlink(game / "file.pak", game / "link.pak");
  fs::create_directory_symlink(game / "folder", game / "linked folder");
  writeFile(game / "folder" / "inner.pak", "inner");
  // Opening a pipe for reading normally waits for a writer, and none comes here, so a reader that
  // opened it in the plain way would hang instead of failing.
  ASSERT_EQ(mkfifo((game / "pipe").c_str(), 0644), 0);
  struct Case {
    const wchar_t* path;
    EntryKind kind;
    const char* content;  // null: not opened
  };
  // Both slashes separate names, and "." and doubled slashes are skipped. A link or a regular file
  // in the middle of a path makes the entry missing; at the end of the path the entry's own kind
  // is reported.
  const Case cases[] = {
      {L"file.pak", EntryKind::File, "content"},
      {L"folder\\inner.pak", EntryKind::File, "inner"},
      {L"./folder//inner.pak", EntryKind::File, "inner"},
      {L"missing.pak", EntryKind::Missing, nullptr},
      {L"folder", EntryKind::Directory, nullptr},
      {L"link.pak", EntryKind::Link, nullptr},
      {L"linked folder/inner.pak", EntryKind::Missing, nullptr},
      {L"file.pak/inner.pak", EntryKind::Missing, nullptr},
      {L"pipe", EntryKind::Other, nullptr},
  };
  // By root, then twice through one cache: the second round starts at the
  // folders the first kept.
  const HeldRoot root = solvane::test::heldFolder(game.path());
  FolderCache folders(root);
  // The last two readers are the same on purpose: the first of them fills the cache and the other
  // uses what it kept. The answers must not differ from those of the uncached reader.
  const std::function<ReadableFile(const wchar_t*)> readers[] = {
      [&](const wchar_t* path) {
        return openForReadingBelow(solvane::test::heldFolder(game.path()), path);
      },
      [&](const wchar_t* path) { return openForReadingBelow(folders, path); },
      [&](const wchar_t* path) { return openForReadingBelow(folders, path); },
  };
  for (std::size_t round = 0; round < std::size(readers); ++round) {
    for (const Case& c : cases) {
      // The kind is asked for separately as well, so the query and the reader are held to the same
      // answer for each path.
      EXPECT_EQ(entryKindBelow(solvane::test::heldFolder(game.path()), c.path), c.kind) << c.path;
      ReadableFile read = readers[round](c.path);
      EXPECT_EQ(read.kind, c.kind) << c.path << " round " << round;
      EXPECT_EQ(read.file != nullptr, c.content != nullptr) << c.path << " round " << round;
      if (c.content) {
        // Moves the file handle out of read, so the checks on read have to come before this.
        EXPECT_EQ(contentOf(std::move(read.file)), c.content) << c.path << " round " << round;
      }
    }
  }
  // The empty path names the held folder itself.
  EXPECT_EQ(entryKindBelow(solvane::test::heldFolder(game.path()), L""), EntryKind::Directory);
  EXPECT_EQ(openForReadingBelow(folders, L"../game/file.pak").file, nullptr);
}

TEST(ContainedFiles, RunRightsFollowReadRights) {
  struct Case {
    mode_t mask;
    fs::perms before;  // of an existing file made executable
    fs::perms after;
    fs::perms created;  // of a new executable under the mask
  };
  // Each class that may read also gets the run right: 0640 has read bits 0440, which shifted by
  // two give 0110, and together 0750. A new executable gets 0777 less the mask, so mask 027 gives
  // 0750 as well.
  const Case cases[] = {
      {022, fs::perms(0644), fs::perms(0755), fs::perms(0755)},
      {027, fs::perms(0640), fs::perms(0750), fs::perms(0750)},
      {077, fs::perms(0600), fs::perms(0700), fs::perms(0700)},
  };
  for (const Case& c : cases) {
    TempDir game;
    // The umask belongs to the whole process, so it is put back at the end of each round. The
    // checks in between are EXPECT and not ASSERT, because an early return would leave the mask
    // set for later tests.
    const mode_t previous = umask(c.mask);
    writeFile(game / "existing", "x");
    // Sets the starting mode exactly, so the result depends on these bits and not on how the file
    // was written.
    fs::permissions(game / "existing", c.before);
    EXPECT_TRUE(makeExecutableBelow(solvane::test::heldFolder(game.path()), L"existing"));
    EXPECT_EQ(fs::status(game / "existing").permissions(), c.after);
    EXPECT_TRUE(
        createFileBelow(solvane::test::heldFolder(game.path()), L"new", NewFileMode::Executable));
    EXPECT_EQ(fs::status(game / "new").permissions(), c.created);
    umask(previous);
  }
}

TEST(HeldRoot, ALinkOnTheWayAMountPointOrAnotherUsersFolderIsRefused) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& base)> plant;
    std::string refusal;  // empty: held
    const char* refused;  // the folder named, below the base
    bool needsRoot = false;
  };
  // The text names the folder's owner and the user running the test, so it is right only for user
  // 0; the case that uses it is marked needsRoot.
  const std::string otherUser = "owned by user 65534, not by user 0";
  const Case cases[] = {
      {"a real folder", [](const fs::path& base) { fs::create_directories(base / "share/game"); },
       "", ""},
      {"missing folders are made", [](const fs::path&) {}, "", ""},
      {"the game folder is a link",
       [](const fs::path& base) {
         // The link leads to a real folder that could be used, so the refusal is for the link
         // itself and not for a bad target.
         fs::create_directories(base / "elsewhere");
         fs::create_directories(base / "share");
         fs::create_directory_symlink(base / "elsewhere", base / "share/game");
       },
       "a symbolic link, not a folder", "share/game"},
      {"the game folder is a dangling link",
       [](const fs::path& base) {
         // The target does not exist. As missing folders are made here, following the link would
         // create a folder at a place chosen by whoever planted it.
         fs::create_directories(base / "share");
         fs::create_directory_symlink(base / "gone", base / "share/game");
       },
       "a symbolic link, not a folder", "share/game"},
      {"a folder above is a link",
       [](const fs::path& base) {
         // The whole path resolves to an existing folder through the link, so checking only the
         // last name would accept it. The refusal names share, where the link stands, and not the
         // game folder.
         fs::create_directories(base / "elsewhere/game");
         fs::create_directory_symlink(base / "elsewhere", base / "share");
       },
       "a symbolic link, not a folder", "share"},
      {"a file stands there",
       [](const fs::path& base) {
         fs::create_directories(base / "share");
         writeFile(base / "share/game", "");
       },
       "not a folder", "share/game"},
      {"another user's folder",
       [](const fs::path& base) {
         fs::create_directories(base / "share/game");
         // A failed ASSERT leaves only this lambda; the loop still goes on to hold the folder.
         ASSERT_EQ(chown((base / "share/game").c_str(), 65534, 65534), 0);
       },
       otherUser, "share/game", true},
  };
  for (const Case& c : cases) {
    // Giving a folder to another user takes root rights, so the case is passed over for ordinary
    // users.
    if (c.needsRoot && geteuid() != 0) continue;
    TempDir base;
    c.plant(base.path());
    // The last argument asks for missing folders to be made, which the second case relies on.
    const HeldRoot root = HeldRoot::hold(base.wide(), L"share/game", true);
    EXPECT_EQ(root.refusal(), c.refusal) << c.name;
    EXPECT_EQ(root.held(), c.refusal.empty()) << c.name;
    if (root.held()) {
      // A hold counts only if it can be used, so a file is written through it and read back by its
      // ordinary path.
      EXPECT_TRUE(writeAndClose(createFileBelow(root, L"unins.ini"), "x")) << c.name;
      EXPECT_EQ(readFile(base / "share/game/unins.ini"), "x") << c.name;
    } else {
      EXPECT_EQ(root.refusedPath(), (base / c.refused).wstring()) << c.name;
      // A refused root must not act as a folder: creating below it yields no file. The next check
      // looks where the write would have landed had the link at share been followed.
      EXPECT_FALSE(createFileBelow(root, L"unins.ini")) << c.name;
      EXPECT_FALSE(fs::exists(base / "elsewhere/game/unins.ini")) << c.name;
    }
  }
}

TEST(HeldRoot, AFolderRePointedAfterTheHoldLeadsNowhere) {
  TempDir base;
  fs::create_directories(base / "game/data");
  // The victim has the same data folder as the game, so a lookup by name after the swap would
  // succeed and show up as a wrong result.
  fs::create_directories(base / "victim/data");
  writeFile(base / "victim/data/keep.pak", "keep");
  const HeldRoot root = HeldRoot::hold(base.wide(), L"game", false);
  ASSERT_TRUE(root.held());
  // The held folder gets a new name and a link to the victim takes the old one, all after the
  // hold.
  fs::rename(base / "game", base / "moved");
  fs::create_directory_symlink(base / "victim", base / "game");
  EXPECT_TRUE(writeAndClose(createFileBelow(root, L"data/new.pak"), "new"));
  // The held folder, now called moved, has no keep.pak, so there is nothing to remove. A true
  // result would mean that the path was walked anew through the planted link.
  EXPECT_FALSE(removeFileBelow(root, L"data/keep.pak"));
  EXPECT_EQ(readFile(base / "moved/data/new.pak"), "new");
  EXPECT_FALSE(fs::exists(base / "victim/data/new.pak"));
  EXPECT_EQ(readFile(base / "victim/data/keep.pak"), "keep");
}

}  // namespace
}  // namespace solvane::platform
