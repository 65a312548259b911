// Below the game folder on Windows: a junction or symbolic link a user
// planted never leads a write, removal or rename outside, and names the
// system would read as a device or a stream stay plain names or are refused.

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/contained_files.h"
#include "platform/last_error.h"
#include "support/test_support.h"
#include "support/windows_fixture_win.h"

namespace solvane::platform {
namespace {

using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;
using wintest::FolderLink;
namespace fs = std::filesystem;

// Takes the file over and starts from its beginning, wherever the last read or write left it. A
// null file gives an empty string, just as an empty file does, so callers compare with content
// that is not empty. The character is kept as an int so that a byte 0xFF stays distinct from EOF.
std::string contentOf(FilePtr file) {
  std::string content;
  if (!file) return content;
  std::rewind(file.get());
  for (int c; (c = std::fgetc(file.get())) != EOF;) content.push_back(static_cast<char>(c));
  return content;
}

// release() gives the file to fclose, so the pointer does not close it again, and an error while
// flushing the buffer counts as failure. After a short write fclose is skipped and the pointer
// still owns the file.
bool writeAndClose(FilePtr file, const std::string& content) {
  if (!file) return false;
  return std::fwrite(content.data(), 1, content.size(), file.get()) == content.size() &&
         std::fclose(file.release()) == 0;
}

// GetFileAttributesW describes the link itself and not its target. For a missing path it returns
// INVALID_FILE_ATTRIBUTES, which has every bit set, so without the first comparison a missing file
// would pass for a reparse point.
bool isReparsePoint(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The link test is needed because is_regular_file and readFile both follow links: a link to an
// outside file with the expected content would otherwise pass.
bool isPlainFileWith(const fs::path& path, const std::string& content) {
  return !isReparsePoint(path) && fs::is_regular_file(path) && readFile(path) == content;
}

// A game folder and, beside it, an outside folder holding one file.
class LinkedGame {
 public:
  LinkedGame() {
    fs::create_directories(game());
    writeFile(outside() / "file.pak", "outside");
  }
  fs::path game() const { return dir_ / "game"; }
  fs::path outside() const { return dir_ / "outside"; }
  HeldRoot root() const { return test::heldFolder(game()); }
  // The link is game/data and leads to outside, so "data/file.pak" would reach outside/file.pak if
  // a call followed it. The tests' relative paths depend on these two names.
  FolderLink linkFolder() const { return wintest::plantFolderLink(game() / "data", outside()); }
  // Counting the entries finds a file or folder added beside file.pak, and the content check finds
  // a write, a removal or a rename over it. The folder itself must not have become a link either.
  bool outsideUntouched() const {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(outside())) ++entries;
    return !isReparsePoint(outside()) && entries == 1 &&
           isPlainFileWith(outside() / "file.pak", "outside");
  }

 private:
  TempDir dir_;
};

// One operation tried on a fresh LinkedGame with its link planted. The two flags give the result
// expected of act, and the kind of link the system really made selects which one counts.
struct FolderLinkCase {
  const char* name;
  std::function<bool(const LinkedGame&)> act;
  bool withJunction;
  // Wine shows a Unix link as a reparse point in the folder listing only;
  // everything done through it would reach the target, so it is refused.
  bool withWineLink;
  // What the game folder holds after a success; null when nothing is checked.
  std::function<bool(const LinkedGame&)> afterSuccess;
};

// Calls that create, replace or remove the name "data" itself may succeed on a junction by dealing
// with the link as an entry of the game folder. Calls that need something already below the link,
// or that take it for a folder, must fail.
TEST(WindowsContainedFiles, AFolderLinkIsReplacedOrRefusedButNeverFollowed) {
  const auto writeBelow = [](const LinkedGame& g, const wchar_t* path) {
    return writeAndClose(createFileBelow(g.root(), path), "new");
  };
  // Writes the rename's source directly, without the functions under test, so that a failing
  // replaceBelow cannot be blamed on a missing source.
  const auto partFile = [](const LinkedGame& g) { test::writeFile(g.game() / "file.part", "new"); };
  const FolderLinkCase cases[] = {
      {"new file below the link",
       [&](const LinkedGame& g) { return writeBelow(g, L"data/file.pak"); }, true, false,
       [](const LinkedGame& g) {
         // The link must have given way to a real folder. Reading "new" at this path would not
         // prove it, since the same read through a surviving link would succeed too.
         return !isReparsePoint(g.game() / "data") &&
                isPlainFileWith(g.game() / "data" / "file.pak", "new");
       }},
      {"new file deeper below the link",
       [&](const LinkedGame& g) { return writeBelow(g, L"data\\sub\\file.pak"); }, true, false,
       [](const LinkedGame& g) {
         // No link test is needed here: had the write gone through the link, a folder sub would
         // stand beside file.pak outside, and outsideUntouched would count two entries.
         return isPlainFileWith(g.game() / "data" / "sub" / "file.pak", "new");
       }},
      {"content in the link's place",
       [](const LinkedGame& g) { return replaceFileContentBelow(g.root(), L"data", "new"); }, true,
       false, [](const LinkedGame& g) { return isPlainFileWith(g.game() / "data", "new"); }},
      {"rename into the link's place",
       [&](const LinkedGame& g) {
         partFile(g);
         return replaceBelow(g.root(), L"file.part", L"data");
       },
       true, false, [](const LinkedGame& g) { return isPlainFileWith(g.game() / "data", "new"); }},
      {"remove the link", [](const LinkedGame& g) { return removeFileBelow(g.root(), L"data"); },
       true, false, [](const LinkedGame& g) { return !fs::exists(g.game() / "data"); }},
      {"rename below the link",
       [&](const LinkedGame& g) {
         partFile(g);
         return replaceBelow(g.root(), L"file.part", L"data\\file.pak");
       },
       false, false, nullptr},
      {"remove below the link",
       [](const LinkedGame& g) { return removeFileBelow(g.root(), L"data/file.pak"); }, false,
       false, nullptr},
      {"content below the link",
       [](const LinkedGame& g) { return replaceFileContentBelow(g.root(), L"data/file.pak", "x"); },
       false, false, nullptr},
      {"append below the link",
       [](const LinkedGame& g) {
         return openForAppendingBelow(g.root(), L"data/file.pak") != nullptr;
       },
       false, false, nullptr},
      {"read below the link",
       [](const LinkedGame& g) {
         // The result is true if anything at all came through, be it an open file or a kind other
         // than Missing. The expected false therefore demands both a null file and
         // EntryKind::Missing.
         const ReadableFile read = openForReadingBelow(g.root(), L"data/file.pak");
         return read.file || read.kind != EntryKind::Missing;
       },
       false, false, nullptr},
      {"run right below the link",
       [](const LinkedGame& g) { return makeExecutableBelow(g.root(), L"data/file.pak"); }, false,
       false, nullptr},
      {"the link taken for an empty folder",
       [](const LinkedGame& g) { return removeEmptyDirectoryBelow(g.root(), L"data"); }, false,
       false, nullptr},
      {"the link seen as a link",
       [](const LinkedGame& g) { return entryKindBelow(g.root(), L"data") == EntryKind::Link; },
       true, true, nullptr},
  };
  for (const FolderLinkCase& c : cases) {
    // Each case gets its own folders, because a successful one replaces or deletes the planted
    // link.
    const LinkedGame game;
    const FolderLink link = game.linkFolder();
    // Any result other than a junction is judged by the Wine column.
    const bool expected = link == FolderLink::Junction ? c.withJunction : c.withWineLink;
    EXPECT_EQ(c.act(game), expected) << c.name;
    // An empty std::function tests as false and would throw if called, so cases without a
    // follow-up check pass nullptr.
    if (expected && c.afterSuccess) {
      EXPECT_TRUE(c.afterSuccess(game)) << c.name;
    }
    // Checked after refusals as well, since a call could do harm outside and still return false.
    EXPECT_TRUE(game.outsideUntouched()) << c.name;
  }
}

TEST(WindowsContainedFiles, AFileLinkIsReplacedNeverWrittenThrough) {
  // A throwaway game used only to find out whether this system makes file links, so that the real
  // cases start from untouched folders.
  const LinkedGame probe;
  const fs::path link = probe.game() / "file.pak";
  const BOOLEAN made = CreateSymbolicLinkW(link.c_str(), (probe.outside() / "file.pak").c_str(),
                                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  // The return value is not enough: the call may report success without leaving a reparse point,
  // and the cases would then run on something that is no link.
  if (!made || !isReparsePoint(link)) {
    GTEST_SKIP() << "this system makes no symbolic links to files here (wine only pretends to; "
                    "Windows needs developer mode or administrator rights)";
  }
  struct Case {
    const char* name;
    std::function<bool(const LinkedGame&)> act;
    bool succeeds;
    std::function<bool(const LinkedGame&)> afterwards;
  };
  // Creating, replacing and removing act on the link's own name and succeed; appending, granting
  // the run right and reading would act on the target and are refused. The removal is checked with
  // symlink_status because fs::exists on the bare path follows a link and would judge its target.
  const Case cases[] = {
      {"new file in the link's place",
       [](const LinkedGame& g) {
         return writeAndClose(createFileBelow(g.root(), L"file.pak"), "new");
       },
       true, [](const LinkedGame& g) { return isPlainFileWith(g.game() / "file.pak", "new"); }},
      {"content in the link's place",
       [](const LinkedGame& g) { return replaceFileContentBelow(g.root(), L"file.pak", "new"); },
       true, [](const LinkedGame& g) { return isPlainFileWith(g.game() / "file.pak", "new"); }},
      {"remove the link",
       [](const LinkedGame& g) { return removeFileBelow(g.root(), L"file.pak"); }, true,
       [](const LinkedGame& g) { return !fs::exists(fs::symlink_status(g.game() / "file.pak")); }},
      {"append to the link",
       [](const LinkedGame& g) { return openForAppendingBelow(g.root(), L"file.pak") != nullptr; },
       false, nullptr},
      {"run right for the link",
       [](const LinkedGame& g) { return makeExecutableBelow(g.root(), L"file.pak"); }, false,
       nullptr},
      {"read the link",
       [](const LinkedGame& g) {
         // Expected false, which means no file and the kind Link. This differs from a path below a
         // folder link, which is reported as Missing: here the link is the last part of the path
         // and is named for what it is.
         const ReadableFile read = openForReadingBelow(g.root(), L"file.pak");
         return read.file || read.kind != EntryKind::Link;
       },
       false, nullptr},
  };
  for (const Case& c : cases) {
    const LinkedGame game;
    ASSERT_TRUE(CreateSymbolicLinkW((game.game() / "file.pak").c_str(),
                                    (game.outside() / "file.pak").c_str(),
                                    SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE));
    EXPECT_EQ(c.act(game), c.succeeds) << c.name;
    if (c.afterwards) {
      EXPECT_TRUE(c.afterwards(game)) << c.name;
    }
    EXPECT_TRUE(game.outsideUntouched()) << c.name;
  }
}

// A hard link is a second name of the same file and carries no reparse attribute, so the link
// checks above cannot notice it. Writing in place would change the outside file; only a new file
// under the name keeps the two apart.
TEST(WindowsContainedFiles, AHardLinkIsReplacedAsANameAndNeverMadeRunnable) {
  // The game is held by pointer so that the lambda can return it without copying or moving the
  // temporary folder inside.
  const auto hardLinked = [] {
    auto game = std::make_unique<LinkedGame>();
    EXPECT_TRUE(CreateHardLinkW((game->game() / "file.pak").c_str(),
                                (game->outside() / "file.pak").c_str(), nullptr));
    return game;
  };
  {
    const auto game = hardLinked();
    EXPECT_FALSE(makeExecutableBelow(game->root(), L"file.pak"));
    // Read straight after the refusal, before another system call can change the error. The code
    // tells the caller that the file has more than one name.
    EXPECT_EQ(currentSystemError(), ERROR_TOO_MANY_LINKS);
  }
  {
    const auto game = hardLinked();
    // Truncating and writing the existing file would pass the next check too, but outside/file.pak
    // would then read "new" as well and fail the one after it.
    EXPECT_TRUE(writeAndClose(createFileBelow(game->root(), L"file.pak"), "new"));
    EXPECT_TRUE(isPlainFileWith(game->game() / "file.pak", "new"));
    EXPECT_TRUE(game->outsideUntouched());
  }
  {
    const auto game = hardLinked();
    EXPECT_TRUE(replaceFileContentBelow(game->root(), L"file.pak", "new"));
    EXPECT_TRUE(isPlainFileWith(game->game() / "file.pak", "new"));
    EXPECT_TRUE(game->outsideUntouched());
    // The same call was refused in the first block. Replacing the content put a new file under
    // this name, with no second name outside, so the run right now affects the game's file alone.
    EXPECT_TRUE(makeExecutableBelow(game->root(), L"file.pak")) << "a name of its own now";
  }
}

// The steps build on each other: deep/er/new.pak is created, read, moved to moved.pak, and the
// folders it leaves are then emptied and removed from the inside out. Moving a step changes what
// the later ones find.
TEST(WindowsContainedFiles, WritesReadsAndRemovesBelowTheRoot) {
  TempDir game;
  const HeldRoot root = test::heldFolder(game.path());
  EXPECT_TRUE(
      writeAndClose(createFileBelow(root, L"deep/er/new.pak", NewFileMode::Executable), "deep"));
  EXPECT_EQ(readFile(game / "deep" / "er" / "new.pak"), "deep");
  // An empty relative path stands for the root itself.
  EXPECT_EQ(entryKindBelow(root, L""), EntryKind::Directory);
  EXPECT_EQ(entryKindBelow(root, L"deep"), EntryKind::Directory);
  // A "." part, a doubled separator and a backslash are all accepted and lead to the same
  // deep/er/new.pak.
  EXPECT_EQ(entryKindBelow(root, L"./deep//er\\new.pak"), EntryKind::File);
  EXPECT_EQ(entryKindBelow(root, L"deep/missing.pak"), EntryKind::Missing);
  EXPECT_EQ(contentOf(std::move(openForReadingBelow(root, L"deep\\er\\new.pak").file)), "deep");
  EXPECT_TRUE(makeExecutableBelow(root, L"deep/er/new.pak"));

  // Never a folder in a file's place, nor a file in a folder's.
  writeFile(game / "file", "a file where a folder belongs");
  EXPECT_FALSE(createFileBelow(root, L"file/new.pak"));
  EXPECT_EQ(readFile(game / "file"), "a file where a folder belongs");
  EXPECT_FALSE(createFileBelow(root, L"deep"));
  EXPECT_TRUE(fs::is_directory(game / "deep" / "er"));
  // A folder is reported by its kind with a null file, so a caller can tell it from a missing
  // entry.
  const ReadableFile folder = openForReadingBelow(root, L"deep");
  EXPECT_EQ(folder.kind, EntryKind::Directory);
  EXPECT_FALSE(folder.file);

  // unins.ini: appended to, created when missing, its folders never.
  EXPECT_TRUE(writeAndClose(openForAppendingBelow(root, L"unins.ini"), "a\r\n"));
  EXPECT_TRUE(writeAndClose(openForAppendingBelow(root, L"unins.ini"), "b\r\n"));
  // The second opening continued at the end, and the line ends are stored as given. A stream in
  // text mode would have written "\r\r\n" for each.
  EXPECT_EQ(readFile(game / "unins.ini"), "a\r\nb\r\n");
  // Unlike createFileBelow, opening for appending makes no parent folders, and the failed attempt
  // must not leave one behind.
  EXPECT_FALSE(openForAppendingBelow(root, L"missing/unins.ini"));
  EXPECT_FALSE(fs::exists(game / "missing"));

  // launcher.ini: replaced whole, no temporary left.
  EXPECT_TRUE(replaceFileContentBelow(root, L"launcher.ini", "[Config]\r\n"));
  // The first call had no file to replace; this one meets an existing launcher.ini.
  EXPECT_TRUE(replaceFileContentBelow(root, L"launcher.ini", "[Config]\r\ngame_version=1\r\n"));
  EXPECT_EQ(readFile(game / "launcher.ini"), "[Config]\r\ngame_version=1\r\n");
  EXPECT_FALSE(fs::exists(game / "launcher.ini.new"));
  EXPECT_FALSE(replaceFileContentBelow(root, L"missing/launcher.ini", "x"));

  EXPECT_TRUE(replaceBelow(root, L"deep/er/new.pak", L"moved.pak"));
  EXPECT_EQ(readFile(game / "moved.pak"), "deep");
  // The first move took the source away, so repeating it must fail.
  EXPECT_FALSE(replaceBelow(root, L"deep/er/new.pak", L"moved.pak"));
  EXPECT_FALSE(replaceBelow(root, L"moved.pak", L"deep")) << "never over a folder";

  // Gives the folder an entry again, since the move above had emptied it.
  writeFile(game / "deep" / "er" / "left.pak", "x");
  EXPECT_FALSE(removeEmptyDirectoryBelow(root, L"deep/er"));
  EXPECT_EQ(currentSystemError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(removeFileBelow(root, L"deep/er")) << "never a folder";
  // Order matters from here: the file goes first, then er, then deep, because each folder must be
  // empty when its turn comes.
  EXPECT_TRUE(removeFileBelow(root, L"deep/er/left.pak"));
  EXPECT_TRUE(removeEmptyDirectoryBelow(root, L"deep/er"));
  EXPECT_TRUE(removeEmptyDirectoryBelow(root, L"deep"));
  // The empty path names the root, and asking for its removal must fail and leave the folder
  // standing.
  EXPECT_FALSE(removeEmptyDirectoryBelow(root, L""));
  EXPECT_TRUE(fs::is_directory(game.path()));

  EXPECT_TRUE(flushFileSystemOf(root));
  // A default-constructed HeldRoot holds no folder, so there is no file system to flush.
  EXPECT_FALSE(flushFileSystemOf(HeldRoot()));
}

// openForResumingBelow takes up a partly written file, so it must be certain that the bytes go to
// that file alone. A folder, a second hard link or a link on the way each end in a null file.
TEST(WindowsContainedFiles, ContinuesOnlyAPlainFileOfOneName) {
  struct Case {
    const char* name;
    // Prepares the game folder before the call; the case "missing" plants nothing.
    std::function<void(const LinkedGame&)> plant;
    const wchar_t* relative;
    bool continued;
  };
  const Case cases[] = {
      {"a plain file", [](const LinkedGame& g) { writeFile(g.game() / "d" / "a.gz", "half"); },
       L"d\\a.gz", true},
      {"missing", [](const LinkedGame&) {}, L"a.gz", false},
      {"a folder", [](const LinkedGame& g) { fs::create_directories(g.game() / "a.gz"); }, L"a.gz",
       false},
      {"a hard link to a file outside",
       [](const LinkedGame& g) {
         // The new name shares its content with outside/file.pak, so resuming here would lengthen
         // the outside file.
         CreateHardLinkW((g.game() / "a.gz").c_str(), (g.outside() / "file.pak").c_str(), nullptr);
       },
       L"a.gz", false},
      {"below a folder link", [](const LinkedGame& g) { g.linkFolder(); }, L"data/file.pak", false},
  };
  for (const Case& c : cases) {
    const LinkedGame game;
    c.plant(game);
    FilePtr file = openForResumingBelow(game.root(), c.relative);
    EXPECT_EQ(file != nullptr, c.continued) << c.name;
    // Only the plain file gets this far. It starts as "half", and writing without any seek must
    // give "half+more", so the file is handed over positioned at its end.
    if (file) {
      EXPECT_TRUE(writeAndClose(std::move(file), "+more")) << c.name;
      EXPECT_EQ(readFile(game.game() / c.relative), "half+more") << c.name;
    }
    EXPECT_TRUE(game.outsideUntouched()) << c.name;
  }
  // Opening for appending creates a missing file, but resuming must not: there is nothing to
  // continue.
  const LinkedGame game;
  EXPECT_FALSE(openForResumingBelow(game.root(), L"a.gz"));
  EXPECT_FALSE(fs::exists(game.game() / "a.gz")) << "nothing is created";
}

TEST(WindowsContainedFiles, CallsThroughAFolderCacheActAsCallsByTheRoot) {
  const LinkedGame game;
  const HeldRoot root = game.root();
  // Made from root, which is declared first and therefore outlives it. The calls below take the
  // cache in the root's place.
  FolderCache folders(root);
  EXPECT_TRUE(writeAndClose(createFileBelow(folders, L"d/e/a.part"), "half"));
  // Uses backslashes where the creation used slashes; both spellings must lead to the same folder
  // d/e.
  EXPECT_TRUE(writeAndClose(openForResumingBelow(folders, L"d\\e\\a.part"), "+more"));
  EXPECT_TRUE(replaceBelow(folders, L"d/e/a.part", L"d/e/a.pak"));
  EXPECT_EQ(readFile(game.game() / "d" / "e" / "a.pak"), "half+more");
  EXPECT_FALSE(fs::exists(game.game() / "d" / "e" / "a.part"));
  EXPECT_TRUE(removeFileBelow(folders, L"d/e/a.pak"));
  // Having dealt with this folder before must not make the cache report success for a file that is
  // gone.
  EXPECT_FALSE(removeFileBelow(folders, L"d/e/a.pak"));
  EXPECT_FALSE(removeFileBelow(folders, L"d/e"));

  // The link is planted after the cache has been in use, under a name it has not met yet, so the
  // check for links must also work in a cache that already knows other folders.
  const FolderLink link = game.linkFolder();
  const bool replacesLinks = link == FolderLink::Junction;
  // A junction is replaced by a real folder and the file is created in it; a Wine link is refused,
  // so the expected result follows the kind of link.
  EXPECT_EQ(writeAndClose(createFileBelow(folders, L"data/new.pak"), "new"), replacesLinks);
  // This fails in both situations: after a junction was replaced, the new folder data holds only
  // new.pak, and a Wine link is still in place and must not be followed.
  EXPECT_FALSE(openForResumingBelow(folders, L"data/file.pak"));
  EXPECT_TRUE(game.outsideUntouched());
}

// Besides climbing out, a path can leave its plain meaning through a colon: "file.pak:stream"
// names a second stream of file.pak, "file.pak::$DATA" its main content, and "C:victim.txt" a file
// relative to the current folder of drive C.
TEST(WindowsContainedFiles, PathsThatClimbOutOrNameAStreamOrDriveAreRefused) {
  TempDir dir;
  fs::create_directories(dir / "game" / "sub");
  writeFile(dir / "victim.txt", "keep");
  writeFile(dir / "game" / "file.pak", "keep");
  const HeldRoot root = test::heldFolder(dir / "game");
  for (const wchar_t* path :
       {L"../victim.txt", L"sub/../../victim.txt", L"sub\\..\\..\\victim.txt", L"file.pak:stream",
        L"file.pak::$DATA", L"C:victim.txt", L"sub/C:victim.txt"}) {
    EXPECT_FALSE(createFileBelow(root, path)) << path;
    EXPECT_FALSE(removeFileBelow(root, path)) << path;
    EXPECT_FALSE(replaceFileContentBelow(root, path, "x")) << path;
    EXPECT_EQ(entryKindBelow(root, path), EntryKind::Missing) << path;
  }
  EXPECT_EQ(readFile(dir / "victim.txt"), "keep");
  // Guards against the "::$DATA" spelling, through which a write would have replaced this content.
  EXPECT_EQ(readFile(dir / "game" / "file.pak"), "keep");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "game")) ++entries;
  // The two entries are sub and file.pak, so none of the refused creations left a file behind.
  EXPECT_EQ(entries, 2u);
}

// Windows traditionally takes names such as NUL, con.txt and COM1 for devices in whatever folder
// they appear. Here they must act as files, also when the name has an extension or lies in a
// subfolder.
TEST(WindowsContainedFiles, ADeviceNameBelowTheRootIsAPlainFileThere) {
  TempDir game;
  for (const wchar_t* name : {L"NUL", L"con.txt", L"sub/COM1"}) {
    // Success here proves little, because the NUL device accepts writes as well. Reading "plain"
    // back below is what shows that a file was made.
    EXPECT_TRUE(writeAndClose(createFileBelow(test::heldFolder(game.path()), name), "plain"))
        << name;
    EXPECT_EQ(entryKindBelow(test::heldFolder(game.path()), name), EntryKind::File) << name;
    EXPECT_EQ(contentOf(std::move(openForReadingBelow(test::heldFolder(game.path()), name).file)),
              "plain")
        << name;
    EXPECT_TRUE(removeFileBelow(test::heldFolder(game.path()), name)) << name;
    EXPECT_EQ(entryKindBelow(test::heldFolder(game.path()), name), EntryKind::Missing) << name;
  }
}

TEST(WindowsContainedFiles, AFileHeldWithoutReadSharingIsThereButUnreadable) {
  TempDir game;
  writeFile(game / "locked.pak", "x");
  // The share mode 0 denies every other opening for reading, writing or deleting until this handle
  // is closed.
  HANDLE held = CreateFileW((game / "locked.pak").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const ReadableFile read = openForReadingBelow(test::heldFolder(game.path()), L"locked.pak");
  // The kind File together with a null file lets a caller tell a locked file from a missing one.
  EXPECT_EQ(read.kind, EntryKind::File);
  EXPECT_FALSE(read.file);
  // Checked before CloseHandle, so that closing cannot affect the error.
  EXPECT_EQ(currentSystemError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
}

TEST(WindowsContainedFiles, AFileBeingReadCanBeRemoved) {
  // The uninstall mode removes unins.ini while it still reads it.
  TempDir game;
  writeFile(game / "unins.ini", "a.pak\r\n");
  ReadableFile list = openForReadingBelow(test::heldFolder(game.path()), L"unins.ini");
  ASSERT_TRUE(list.file);
  // Windows permits this only if the reader opened the file with delete sharing; without it the
  // removal would end in a sharing violation.
  EXPECT_TRUE(removeFileBelow(test::heldFolder(game.path()), L"unins.ini"));
  // The content must remain readable after the removal. contentOf takes the file over and closes
  // it, which matters for the next check: the name may stay visible until the last handle is
  // closed.
  EXPECT_EQ(contentOf(std::move(list.file)), "a.pak\r\n");
  EXPECT_FALSE(fs::exists(game / "unins.ini"));
}

}  // namespace
}  // namespace solvane::platform
