// Operations below the game folder on any system: paths that climb out are
// refused, and a new file replaces a leftover but never a folder.

#include "platform/contained_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "file_fixtures.h"
#include "support/test_support.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;
using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;
using test::writeAndClose;

// Each path names the same victim.txt beside the game folder. For example "sub/../../victim.txt"
// goes into sub, back to game and then out of it. The folder sub exists, so a refusal cannot come
// merely from a missing folder on the way.
TEST(ContainedFiles, PathsThatClimbOutAreRefused) {
  TempDir dir;
  fs::create_directories(dir / "game" / "sub");
  writeFile(dir / "victim.txt", "keep");
  const HeldRoot root = solvane::test::heldFolder(dir / "game");
  for (const wchar_t* path :
       {L"../victim.txt", L"sub/../../victim.txt", L"sub\\..\\..\\victim.txt"}) {
    EXPECT_FALSE(createFileBelow(root, path)) << path;
    EXPECT_FALSE(removeFileBelow(root, path)) << path;
    EXPECT_FALSE(replaceFileContentBelow(root, path, "x")) << path;
    EXPECT_EQ(entryKindBelow(root, path), EntryKind::Missing);
  }
  // A call that removed or overwrote the file before returning false would show up here.
  EXPECT_EQ(readFile(dir / "victim.txt"), "keep");
}

TEST(ContainedFiles, CreationReplacesLeftoversButNeverAFolderOrAFileInAFoldersPlace) {
  TempDir game;
  writeFile(game / "old.pak", "leftover");
  fs::create_directories(game / "folder.pak" / "inside");
  writeFile(game / "file", "a file where a folder belongs");
  // writeAndClose returns false for a null file, so this single check covers creating, writing and
  // closing.
  EXPECT_TRUE(
      writeAndClose(createFileBelow(solvane::test::heldFolder(game.path()), L"old.pak"), "new"));
  // The old content must be gone: writing "new" over "leftover" in place would leave "newtover".
  EXPECT_EQ(readFile(game / "old.pak"), "new");
  EXPECT_FALSE(createFileBelow(solvane::test::heldFolder(game.path()), L"folder.pak"));
  EXPECT_TRUE(fs::is_directory(game / "folder.pak" / "inside"));
  EXPECT_FALSE(createFileBelow(solvane::test::heldFolder(game.path()), L"file/new.pak"));
  EXPECT_EQ(readFile(game / "file"), "a file where a folder belongs");
  // Neither deep nor er exists yet, so createFileBelow has to make the parent folders.
  EXPECT_TRUE(writeAndClose(
      createFileBelow(solvane::test::heldFolder(game.path()), L"deep/er/new.pak"), "deep"));
  EXPECT_EQ(readFile(game / "deep/er/new.pak"), "deep");
}

}  // namespace
}  // namespace solvane::platform
