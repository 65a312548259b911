// The file operations behind the launcher's self-update where Linux's users,
// modes and links come in: the swap's fallback for a file of another user,
// copying access rights, telling files apart through links, and the
// folder's rename rules.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "file_fixtures.h"
#include "platform/files.h"
#include "support/as_nobody_linux.h"
#include "support/test_support.h"

namespace solvane::platform {
namespace {

namespace fs = std::filesystem;
using solvane::test::readFile;
using solvane::test::TempDir;
using solvane::test::writeFile;
using test::Swap;
using test::wide;

// Runs `step` in a child as the user nobody: 1 for true, 0 for false, or -1.
int asNobody(const std::function<bool()>& step) {
  return solvane::test::runAsNobody([&] { return step() ? 1 : 0; });
}

// Where the old file may not get a second name (a file of another user under
// protected hard links), the two renames still do the swap.
TEST(ReplaceKeepingBackup, FallsBackToTwoRenamesWhereTheOldFileCannotBeLinked) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to prepare a file of another user";
  if (readFile("/proc/sys/fs/protected_hardlinks") != "1\n") {
    GTEST_SKIP() << "hard links are not protected on this system";
  }
  Swap swap;
  fs::permissions(swap.dir.path(), fs::perms::all);
  fs::permissions(swap.current, static_cast<fs::perms>(0644));
  ASSERT_EQ(chown(swap.replacement.c_str(), 65534, 65534), 0);
  // nobody may neither write nor link root's file, but may rename it.
  ASSERT_EQ(asNobody([&] {
              return link(swap.current.c_str(), (swap.dir / "probe").c_str()) != 0 &&
                     errno == EPERM;
            }),
            1);
  EXPECT_EQ(asNobody([&] { return swap.run(); }), 1);
  EXPECT_EQ(readFile(swap.current), "new");
  EXPECT_EQ(readFile(swap.backup), "old");
  EXPECT_FALSE(fs::exists(swap.replacement));
}

TEST(CopyAccessRights, GivesTheTargetTheModelsRightsButNeverThroughALink) {
  TempDir dir;
  const fs::path model = dir / "model";
  const fs::path target = dir / "target";
  writeFile(model, "m");
  writeFile(target, "t");
  fs::permissions(model, static_cast<fs::perms>(04750));
  fs::permissions(target, static_cast<fs::perms>(0600));
  ASSERT_TRUE(copyAccessRights(wide(model), wide(target)));
  // The rights, not the set-user bit.
  EXPECT_EQ(fs::status(target).permissions(), static_cast<fs::perms>(0750));

  const fs::path outside = dir / "outside";
  writeFile(outside, "o");
  fs::permissions(outside, static_cast<fs::perms>(0600));
  const fs::path link = dir / "link";
  fs::create_symlink(outside, link);
  EXPECT_FALSE(copyAccessRights(wide(model), wide(link)));
  EXPECT_EQ(fs::status(outside).permissions(), static_cast<fs::perms>(0600));
  EXPECT_FALSE(copyAccessRights(wide(dir / "missing"), wide(target)));
}

TEST(FileIdentity, NamesTheFileNotThePathText) {
  TempDir dir;
  const fs::path file = dir / "file";
  writeFile(file, "x");
  fs::create_hard_link(file, dir / "second name");
  fs::create_directory_symlink(dir.path(), dir / "linked folder");
  writeFile(dir / "copy", "x");

  const auto identity = fileIdentity(wide(file));
  ASSERT_TRUE(identity);
  EXPECT_EQ(fileIdentity(wide(dir / "second name")), identity);
  EXPECT_EQ(fileIdentity(wide(dir / "linked folder" / "file")), identity);
  EXPECT_NE(fileIdentity(wide(dir.path())), identity);
  EXPECT_NE(fileIdentity(wide(dir / "copy")), identity);
  EXPECT_FALSE(fileIdentity(wide(dir / "missing")));
}

TEST(CanReplaceFile, AsksWhetherTheFoldersRulesLetThisUserRenameTheFile) {
  TempDir dir;
  const fs::path file = dir / "launcher";
  writeFile(file, "x");
  EXPECT_TRUE(canReplaceFile(wide(file)));
  EXPECT_FALSE(canReplaceFile(wide(dir / "missing")));
  if (geteuid() != 0) {
    fs::permissions(dir.path(), static_cast<fs::perms>(0555));
    EXPECT_FALSE(canReplaceFile(wide(file)));
    fs::permissions(dir.path(), static_cast<fs::perms>(0755));
    return;
  }
  // Root: the same questions asked as nobody.
  fs::permissions(dir.path(), static_cast<fs::perms>(0755));
  EXPECT_EQ(asNobody([&] { return canReplaceFile(wide(file)); }), 0) << "read-only for nobody";
  fs::permissions(dir.path(), static_cast<fs::perms>(01777));
  EXPECT_EQ(asNobody([&] { return canReplaceFile(wide(file)); }), 0) << "sticky, root's file";
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  EXPECT_EQ(asNobody([&] { return canReplaceFile(wide(file)); }), 1) << "sticky, own file";
  fs::permissions(dir.path(), static_cast<fs::perms>(0777));
  ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
  EXPECT_EQ(asNobody([&] { return canReplaceFile(wide(file)); }), 1) << "writable folder";
}

}  // namespace
}  // namespace solvane::platform
