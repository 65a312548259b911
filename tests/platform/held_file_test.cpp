// The download held from its creation to its swap, on any system: only the
// file held takes the current file's name, whatever others do to the
// download's name or data meanwhile.

#include "platform/held_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "file_fixtures.h"
#include "support/test_support.h"
#include "support/this_system.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;
using solvane::test::kThisSystem;
using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;
using test::wide;

struct HeldSwap {
  HeldSwap() {
    writeFile(current, "old");
    if (!held) return;
    const FilePtr file = held->stream("wb");
    wrote = file && std::fputs("new", file.get()) >= 0 && std::fflush(file.get()) == 0;
  }
  TempDir dir;
  fs::path current = dir / "Solvane.exe";
  fs::path download = dir / "latest_launcher.download";
  fs::path backup = dir / "old_launcher.bak";
  std::optional<HeldFile> held = HeldFile::create(wide(download));
  bool wrote = false;
};

TEST(HeldFile, WrittenReadAndSwappedInThroughOneHandle) {
  HeldSwap swap;
  ASSERT_TRUE(swap.held && swap.wrote);
  {
    // Closed before the swap: a stream is the held file too, and while one
    // is open the file stays locked.
    const FilePtr check = swap.held->stream("rb");
    ASSERT_TRUE(check);
    char text[8] = {};
    EXPECT_EQ(std::fread(text, 1, sizeof text, check.get()), 3u);
    EXPECT_EQ(std::string(text), "new");
  }
  ASSERT_TRUE(swap.held->flush());
  ASSERT_TRUE(std::move(*swap.held).replaceKeepingBackup(wide(swap.current), wide(swap.backup)));
  EXPECT_EQ(readFile(swap.current), "new");
  EXPECT_EQ(readFile(swap.backup), "old");
  EXPECT_FALSE(fs::exists(swap.download));
}

TEST(HeldFile, IsNeverMadeWhereTheNameIsTaken) {
  TempDir dir;
  writeFile(dir / "taken", "someone's");
  EXPECT_FALSE(HeldFile::create(wide(dir / "taken")));
  EXPECT_EQ(readFile(dir / "taken"), "someone's");
  if (kThisSystem.makesSymbolicLinks) {
    fs::create_symlink(dir / "target", dir / "link");
    EXPECT_FALSE(HeldFile::create(wide(dir / "link")));
    EXPECT_FALSE(fs::exists(dir / "target")) << "the link was followed";
  }
}

// Where the system locks the held file, others can neither write into it nor
// put another file under its name, and the swap goes on; elsewhere another
// file under the name is noticed at the swap, which then puts the old file
// back. Never does the other file take the current file's name.
TEST(HeldFile, AnotherFileUnderTheDownloadsNameNeverTakesTheCurrentName) {
  HeldSwap swap;
  ASSERT_TRUE(swap.held && swap.wrote);
  bool wroteInto = false;
  {
    std::ofstream into(swap.download, std::ios::binary | std::ios::app);
    into << "planted";
    into.close();
    wroteInto = into.good();
  }
  writeFile(swap.dir / "planted", "planted");
  std::error_code error;
  fs::rename(swap.dir / "planted", swap.download, error);
  const bool replaced = !error;
  EXPECT_EQ(wroteInto, !kThisSystem.locksHeldFiles);
  EXPECT_EQ(replaced, !kThisSystem.locksHeldFiles);

  const bool swapped =
      std::move(*swap.held).replaceKeepingBackup(wide(swap.current), wide(swap.backup));

  EXPECT_EQ(swapped, kThisSystem.locksHeldFiles);
  EXPECT_EQ(readFile(swap.current), swapped ? "new" : "old");
  if (!swapped) {
    EXPECT_FALSE(fs::exists(swap.backup));
  }
}

}  // namespace
}  // namespace solvane::platform
