// The state file's safety where the system has file modes and links.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "config/launcher_state.h"
#include "launcher_state_fixture.h"
#include "support/test_support.h"

namespace solvane {
namespace {

using test::readFile;
using test::writeFile;

TEST_F(LauncherStateTest, UnwritableFolderLeavesTheFileAsItWas) {
  // A rollout number that cannot be kept is no number: drawn anew on every
  // run, it would move the launcher in and out of a share.
  for (const std::string mode : {"", " rollout"}) {
    SCOPED_TRACE("write" + mode);
    setStateText("[Config]\ngame_version=5\n");
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    // The folder's mode stops its owner; root may write anywhere, so root runs
    // the write as an unprivileged user.
    const std::string helper =
        test::requiredEnv("SOLVANE_BUILD_DIR") + "/tests/config/state_writer";
    const std::string asUnprivileged =
        geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    const int status = test::runCommand(asUnprivileged + test::shellQuote(helper) + " " +
                                        test::shellQuote(dir_.path().string()) + mode);
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    EXPECT_EQ(status, 1);  // the helper found the write without effect
    EXPECT_EQ(stateText(), "[Config]\ngame_version=5\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "launcher.ini.new"));
  }
}

// The state file lies in the player's folder while the launcher may run with
// more rights: a link there is replaced by the launcher's own file, and what
// the link points at is neither read nor written.
TEST_F(LauncherStateTest, WritesReplaceALinkAndKeepTheModeOfTheFileTheyReplace) {
  namespace fs = std::filesystem;
  constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;
  constexpr fs::perms kGroupWritable = kPrivate | fs::perms::group_read | fs::perms::group_write;
  constexpr fs::perms kFresh = kPrivate | fs::perms::group_read | fs::perms::others_read;
  const fs::path outside = dir_ / "outside.txt";
  const std::string linked = "[Config]\ngame_version=99\nsecret=not to be copied\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nullopt: launcher.ini links to `outside`
    fs::perms beforeMode;
    std::function<void()> write;
    std::string expected;
    fs::perms mode;
  };
  const Case cases[] = {
      {"link, version write", std::nullopt, kFresh, [&] { writeGameVersion(folder(), 7); },
       "[Config]\r\ngame_version=7\r\n", kFresh},
      {"link, launcher path", std::nullopt, kFresh,
       [&] { recordLauncherPath(folder(), L"/games/Solvane.exe"); },
       "launcher=/games/Solvane.exe\r\n", kFresh},
      {"private file", "[Config]\ngame_version=1\n", kPrivate,
       [&] { writeGameVersion(folder(), 7); }, "[Config]\r\ngame_version=7\r\n", kPrivate},
      {"group-writable file", "launcher=/old\n", kGroupWritable,
       [&] { recordLauncherPath(folder(), L"/new"); }, "launcher=/new\r\n", kGroupWritable},
  };
  const mode_t previousMask = umask(022);
  for (const Case& c : cases) {
    fs::remove(dir_ / "launcher.ini");
    writeFile(outside, linked);
    if (c.before) {
      setStateText(*c.before);
      fs::permissions(dir_ / "launcher.ini", c.beforeMode);
    } else {
      fs::create_symlink(outside, dir_ / "launcher.ini");
      EXPECT_EQ(readInstalledVersions(folder()).gameVersion, 0) << c.name;
    }
    c.write();
    EXPECT_FALSE(fs::is_symlink(dir_ / "launcher.ini")) << c.name;
    EXPECT_EQ(stateText(), c.expected) << c.name;
    EXPECT_EQ(fs::status(dir_ / "launcher.ini").permissions(), c.mode) << c.name;
    EXPECT_EQ(readFile(outside), linked) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "launcher.ini.new")) << c.name;
  }
  umask(previousMask);
}

}  // namespace
}  // namespace solvane
