/*
 * Checks fileExists and createDirectories against real entries in a temporary folder that each
 * test makes for itself. Paths go in as wide strings with either separator, and what
 * createDirectories did is read back through std::filesystem.
 */
#include "game/install_locations.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/text_conversion.h"
#include "support/test_support.h"

namespace solvane {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

TEST(InstallLocations, FileExistsOnlyForFiles) {
  TempDir dir;
  test::writeFile(dir / "file", "x");
  fs::create_directory(dir / "folder");
  EXPECT_TRUE(fileExists(toWide((dir / "file").string())));
  EXPECT_FALSE(fileExists(toWide((dir / "folder").string())));
  EXPECT_FALSE(fileExists(toWide((dir / "missing").string())));
  // The same file as in the first check, now joined with a backslash, so that separator has to
  // work on every platform.
  EXPECT_TRUE(fileExists(dir.wide() + L"\\file"));
}

TEST(CreateDirectories, CreatesEveryParentButNeverTheLastComponent) {
  TempDir dir;
  const std::wstring base = dir.wide();
  EXPECT_TRUE(createDirectories(base + L"\\a\\b\\c.txt"));
  EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
  EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c.txt"));

  // The trailing slash leaves the last component empty, so y counts as a parent and is created,
  // whereas c.txt above was left out.
  EXPECT_TRUE(createDirectories(base + L"/x/y/"));
  EXPECT_TRUE(fs::is_directory(dir / "x" / "y"));

  EXPECT_TRUE(createDirectories(base + L"\\a\\b\\again.txt"));  // already there
}

TEST(CreateDirectories, StopsAtTheFirstFolderThatCannotBeMade) {
  TempDir dir;
  test::writeFile(dir / "blocker", "a file where a folder should go");
  EXPECT_FALSE(createDirectories(dir.wide() + L"\\blocker\\sub\\file.pak"));
  EXPECT_FALSE(fs::exists(dir / "blocker" / "sub"));
}

}  // namespace
}  // namespace solvane
