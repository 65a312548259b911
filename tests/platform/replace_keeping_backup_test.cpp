// The swap behind the launcher's self-update, on any system.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "file_fixtures.h"
#include "platform/files.h"
#include "support/test_support.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;
using solvane::test::readFile;
using solvane::test::writeFile;
using test::Swap;
using test::wide;

TEST(ReplaceKeepingBackup, PutsTheReplacementInPlaceAndKeepsTheOldFileAsTheBackup) {
  Swap swap;
  // The identity is taken before the swap because a copied backup would also read "old"; only a
  // matching identity afterwards shows that the file was moved and not copied.
  const auto old = fileIdentity(wide(swap.current));
  ASSERT_TRUE(swap.run());
  EXPECT_EQ(readFile(swap.current), "new");
  EXPECT_EQ(readFile(swap.backup), "old");
  EXPECT_EQ(fileIdentity(wide(swap.backup)), old) << "the backup must be the old file itself";
  EXPECT_FALSE(fs::exists(swap.replacement));
}

// Each case spoils one condition of the swap on a fresh fixture and then expects the same outcome:
// run() returns false and the current file still reads "old".
TEST(ReplaceKeepingBackup, ChangesNothingWhenItCannotComplete) {
  struct Case {
    const char* name;
    std::function<void(Swap&)> prepare;
  };
  const Case cases[] = {
      {"backup name taken by a file", [](Swap& s) { writeFile(s.backup, "earlier"); }},
      {"backup name taken by a folder", [](Swap& s) { fs::create_directory(s.backup); }},
      {"no replacement", [](Swap& s) { fs::remove(s.replacement); }},
      {"replacement is a folder",
       [](Swap& s) {
         // The file has to go first, so that its name can become the folder that holds "x".
         fs::remove(s.replacement);
         writeFile(s.replacement / "x", "x");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Swap swap;
    c.prepare(swap);
    // Read after prepare(), so it is true for the two cases that occupy the backup name and false
    // for the others.
    const bool backupBefore = fs::exists(swap.backup);
    EXPECT_FALSE(swap.run());
    EXPECT_EQ(readFile(swap.current), "old");
    EXPECT_EQ(fs::exists(swap.backup), backupBefore);
    if (fs::is_regular_file(swap.backup)) {
      EXPECT_EQ(readFile(swap.backup), "earlier");
    }
  }
}

}  // namespace
}  // namespace solvane::platform
