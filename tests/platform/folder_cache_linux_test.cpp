// Continuing an archive an earlier pass left, and calls that start at a
// folder kept from an earlier walk: neither is ever led outside the game
// folder by a link, a hard link or a pipe a user planted.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "file_fixtures.h"
#include "platform/contained_files.h"
#include "support/test_support.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;
using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;
using test::wide;
using test::writeAndClose;

struct ResumeCase {
  const char* name;
  std::function<void(const fs::path& game, const fs::path& outside)> plant;
  const wchar_t* relative;
  const char* continued;  // where the continued file lies below the game; null: refused
};

TEST(OpenForResuming, ContinuesOnlyARegularFileOfOneLink) {
  const ResumeCase cases[] = {
      {"a regular file", [](const fs::path& g, const fs::path&) { writeFile(g / "a.gz", "half"); },
       L"a.gz", "a.gz"},
      {"in a folder", [](const fs::path& g, const fs::path&) { writeFile(g / "d/a.gz", "half"); },
       L"d\\a.gz", "d/a.gz"},
      {"missing", [](const fs::path&, const fs::path&) {}, L"a.gz", nullptr},
      {"a link to a file outside",
       [](const fs::path& g, const fs::path& o) { fs::create_symlink(o / "file", g / "a.gz"); },
       L"a.gz", nullptr},
      {"a hard link to a file outside",
       [](const fs::path& g, const fs::path& o) { fs::create_hard_link(o / "file", g / "a.gz"); },
       L"a.gz", nullptr},
      {"below a linked folder",
       [](const fs::path& g, const fs::path& o) { fs::create_directory_symlink(o, g / "d"); },
       L"d/file", nullptr},
      {"a folder", [](const fs::path& g, const fs::path&) { fs::create_directories(g / "a.gz"); },
       L"a.gz", nullptr},
      {"a pipe", [](const fs::path& g, const fs::path&) { mkfifo((g / "a.gz").c_str(), 0600); },
       L"a.gz", nullptr},
  };
  for (const ResumeCase& c : cases) {
    const TempDir dir;
    const fs::path game = dir / "game";
    const fs::path outside = dir / "outside";
    fs::create_directories(game);
    writeFile(outside / "file", "outside");
    c.plant(game, outside);
    FilePtr file = openForResumingBelow(solvane::test::heldFolder(game), c.relative);
    ASSERT_EQ(file != nullptr, c.continued != nullptr) << c.name;
    if (file) {
      // What is there stays and can be read; writes go to its end.
      std::rewind(file.get());
      char start[4] = {};
      EXPECT_EQ(std::fread(start, 1, 4, file.get()), 4u) << c.name;
      EXPECT_EQ(std::string(start, 4), "half") << c.name;
      EXPECT_TRUE(writeAndClose(std::move(file), " and the rest")) << c.name;
      EXPECT_EQ(readFile(game / c.continued), "half and the rest") << c.name;
    }
    EXPECT_EQ(readFile(outside / "file"), "outside") << c.name;
  }
  // Nothing is created for a missing file.
  const TempDir empty;
  EXPECT_EQ(openForResumingBelow(solvane::test::heldFolder(empty.path()), L"d/a.gz"), nullptr);
  EXPECT_TRUE(fs::is_empty(empty.path()));
}

// Calls through a cache act exactly as calls by root, and start at the
// folder the first walk kept.
TEST(FolderCache, CallsThroughItActAsCallsByRoot) {
  const TempDir dir;
  const HeldRoot root = solvane::test::heldFolder(dir.path());
  FolderCache folders(root);
  ASSERT_TRUE(writeAndClose(createFileBelow(folders, L"data/maps/a.pak.gz"), "archive"));
  ASSERT_TRUE(writeAndClose(createFileBelow(folders, L"data\\maps\\a.pak.part"), "content"));
  EXPECT_TRUE(replaceBelow(folders, L"data/maps/a.pak.part", L"data/maps/a.pak"));
  EXPECT_TRUE(removeFileBelow(folders, L"data/maps/a.pak.gz"));
  EXPECT_EQ(readFile(dir / "data/maps/a.pak"), "content");
  EXPECT_FALSE(fs::exists(dir / "data/maps/a.pak.gz"));
  EXPECT_FALSE(fs::exists(dir / "data/maps/a.pak.part"));

  FilePtr resumed = openForResumingBelow(folders, L"data/maps/a.pak");
  EXPECT_TRUE(writeAndClose(std::move(resumed), " more"));
  EXPECT_EQ(readFile(dir / "data/maps/a.pak"), "content more");
  // A file at the top and one in a folder the cache has not seen.
  EXPECT_TRUE(writeAndClose(createFileBelow(folders, L"top.pak"), "top"));
  EXPECT_TRUE(writeAndClose(createFileBelow(folders, L"other/b.pak"), "b"));
  EXPECT_EQ(readFile(dir / "top.pak"), "top");
  EXPECT_EQ(readFile(dir / "other/b.pak"), "b");
  // Refused as by root.
  EXPECT_EQ(createFileBelow(folders, L"../escape.pak"), nullptr);
  EXPECT_FALSE(removeFileBelow(folders, L"data/maps"));
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape.pak"));
}

TEST(FolderCache, AFolderSwappedForALinkAfterTheWalkNeverLeadsOutside) {
  const TempDir dir;
  const fs::path game = dir / "game";
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  writeFile(outside / "b.pak", "outside");
  const HeldRoot root = solvane::test::heldFolder(game);
  FolderCache folders(root);
  fs::create_directories(game);
  ASSERT_TRUE(writeAndClose(createFileBelow(folders, L"data/a.pak"), "a"));
  // The kept folder moves away and a link to the outside takes its place.
  fs::rename(game / "data", game / "moved");
  fs::create_directory_symlink(outside, game / "data");

  EXPECT_TRUE(writeAndClose(createFileBelow(folders, L"data/b.pak"), "new"));
  EXPECT_TRUE(removeFileBelow(folders, L"data/a.pak"));
  EXPECT_EQ(readFile(outside / "b.pak"), "outside");
  EXPECT_EQ(readFile(game / "moved/b.pak"), "new");
  EXPECT_FALSE(fs::exists(game / "moved/a.pak"));
  EXPECT_EQ(openForResumingBelow(folders, L"data/missing.pak"), nullptr);
  ReadableFile read = openForReadingBelow(folders, L"data/b.pak");
  ASSERT_EQ(read.kind, EntryKind::File);
  EXPECT_EQ(test::contentOf(std::move(read.file)), "new");
  // A call by root walks again, and puts a real folder in the link's place.
  EXPECT_TRUE(writeAndClose(createFileBelow(solvane::test::heldFolder(game), L"data/c.pak"), "c"));
  EXPECT_FALSE(fs::is_symlink(game / "data"));
  EXPECT_EQ(readFile(outside / "b.pak"), "outside");
}

std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

TEST(FolderCache, KeepsNoMoreThanAFewFoldersOpen) {
  const TempDir dir;
  const HeldRoot root = solvane::test::heldFolder(dir.path());
  const std::size_t before = openDescriptors();
  FolderCache folders(root);
  constexpr int kFolders = 3 * static_cast<int>(FolderCache::kMaxKept);
  for (int i = 0; i < kFolders; ++i) {
    const std::wstring file = L"f" + std::to_wstring(i) + L"/deeper/file";
    ASSERT_TRUE(writeAndClose(createFileBelow(folders, file), "x")) << i;
  }
  EXPECT_LE(openDescriptors(), before + FolderCache::kMaxKept);
  // The first folders were let go and are walked to again.
  EXPECT_TRUE(removeFileBelow(folders, L"f0/deeper/file"));
  EXPECT_FALSE(fs::exists(dir / "f0/deeper/file"));
  EXPECT_TRUE(fs::exists(dir / ("f" + std::to_string(kFolders - 1)) / "deeper/file"));
}

// What openIfLength gives for one path.
struct LengthCase {
  const char* path;  // UTF-8, as a checksum list writes it
  std::uint64_t listed;
  EntryKind kind;
  bool opened;
  std::uint64_t length;  // when opened
  const char* content;   // read into the buffer or from the stream; null: neither
};

TEST(FolderListings, ReadAListedFileOnlyAtItsLengthAndNeverThroughALink) {
  TempDir game;
  writeFile(game / "d/nine.bin", "123456789");
  writeFile(game / "d/big.bin", std::string(64, 'b'));
  writeFile(game / "d/empty.bin", "");
  writeFile(game / "d/caf\xc3\xa9.bin", "utf8");
  // A list's byte that is no UTF-8 names what the wide path names.
  writeFile(game / "d/bad\xef\xbf\xbd.bin", "bad");
  fs::create_directories(game / "d/folder.bin");
  fs::create_symlink(game / "d/nine.bin", game / "d/link.bin");
  fs::create_directory_symlink(game / "d", game / "linked");
  ASSERT_EQ(mkfifo((game / "d/pipe.bin").c_str(), 0644), 0);
  const std::string big(64, 'b');
  const LengthCase cases[] = {
      {"d/nine.bin", 9, EntryKind::File, true, 9, "123456789"},
      {"d\\nine.bin", 9, EntryKind::File, true, 9, "123456789"},
      {"./d//nine.bin", 9, EntryKind::File, true, 9, "123456789"},
      {"d/nine.bin", 8, EntryKind::File, true, 9, nullptr},
      {"d/nine.bin", 10, EntryKind::File, true, 9, nullptr},
      {"d/empty.bin", 0, EntryKind::File, true, 0, ""},
      {"d/empty.bin", 1, EntryKind::File, true, 0, nullptr},
      {"d/big.bin", 64, EntryKind::File, true, 64, big.c_str()},  // past the buffer: a stream
      {"d/big.bin", 63, EntryKind::File, true, 64, nullptr},
      {"d/caf\xc3\xa9.bin", 4, EntryKind::File, true, 4, "utf8"},
      {"d/bad\xff.bin", 3, EntryKind::File, true, 3, "bad"},
      {"d/missing.bin", 9, EntryKind::Missing, false, 0, nullptr},
      {"d/folder.bin", 0, EntryKind::Directory, false, 0, nullptr},
      {"d/link.bin", 9, EntryKind::Link, false, 0, nullptr},
      {"linked/nine.bin", 9, EntryKind::Missing, false, 0, nullptr},
      {"d/pipe.bin", 0, EntryKind::Other, false, 0, nullptr},
      {"d/../d/nine.bin", 9, EntryKind::Missing, false, 0, nullptr},
  };
  const HeldRoot root = solvane::test::heldFolder(game.path());
  FolderCache folders(root);
  FolderListings listings(folders);
  std::vector<unsigned char> buffer(17);
  for (const LengthCase& c : cases) {
    std::fill(buffer.begin(), buffer.end(), 0);
    ListedFile file = listings.openIfLength(c.path, c.listed, buffer);
    EXPECT_EQ(file.kind, c.kind) << c.path;
    EXPECT_EQ(listings.kindBelow(std::string_view(c.path)), c.kind) << c.path;
    EXPECT_EQ(file.opened, c.opened) << c.path;
    if (c.opened) {
      EXPECT_EQ(file.length, c.length) << c.path;
    }
    EXPECT_EQ(file.inBuffer || file.file != nullptr, c.content != nullptr) << c.path;
    const std::string content = file.inBuffer
                                    ? std::string(buffer.begin(), buffer.begin() + file.length)
                                    : test::contentOf(std::move(file.file));
    if (c.content) {
      EXPECT_EQ(content, c.content) << c.path;
    }
  }
}

// The reading of a folder is older than the opens from it: whatever stands
// at a name by the time it is opened is taken for what it is.
TEST(FolderListings, AnEntrySwappedAfterItsFolderWasReadIsTakenForWhatItIs) {
  TempDir game;
  const TempDir outside;
  writeFile(outside / "nine.bin", "123456789");
  for (const char* name : {"pipe.bin", "link.bin", "gone.bin", "folder.bin", "kept.bin"}) {
    writeFile(game / "d" / name, "123456789");
  }
  const HeldRoot root = solvane::test::heldFolder(game.path());
  FolderCache folders(root);
  FolderListings listings(folders);
  std::vector<unsigned char> buffer(64);
  ASSERT_EQ(listings.kindBelow(std::string_view("d/kept.bin")), EntryKind::File);
  fs::remove(game / "d/pipe.bin");
  ASSERT_EQ(mkfifo((game / "d/pipe.bin").c_str(), 0644), 0);
  fs::remove(game / "d/link.bin");
  fs::create_symlink(outside / "nine.bin", game / "d/link.bin");
  fs::remove(game / "d/gone.bin");
  fs::remove(game / "d/folder.bin");
  fs::create_directories(game / "d/folder.bin");
  const std::pair<const char*, EntryKind> cases[] = {
      {"d/pipe.bin", EntryKind::Other},
      {"d/link.bin", EntryKind::Link},
      {"d/gone.bin", EntryKind::Missing},
      {"d/folder.bin", EntryKind::Directory},
  };
  for (const auto& [path, kind] : cases) {
    for (const std::uint64_t listed : {std::uint64_t{0}, std::uint64_t{9}}) {
      const ListedFile file = listings.openIfLength(path, listed, buffer);
      EXPECT_EQ(file.kind, kind) << path << " " << listed;
      EXPECT_FALSE(file.opened) << path << " " << listed;
      EXPECT_FALSE(file.inBuffer) << path << " " << listed;
    }
  }
  const ListedFile kept = listings.openIfLength("d/kept.bin", 9, buffer);
  EXPECT_TRUE(kept.inBuffer);
}

}  // namespace
}  // namespace solvane::platform
