#include "config/launcher_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/text_conversion.h"
#include "support/test_support.h"

namespace solvane {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

class LauncherStateTest : public ::testing::Test {
 protected:
  std::string stateText() const { return readFile(dir_ / "launcher.ini"); }
  void setStateText(const std::string& text) const { writeFile(dir_ / "launcher.ini", text); }
  std::wstring folder() const { return dir_.wide(); }

  TempDir dir_;
};

TEST_F(LauncherStateTest, MissingFileReadsDefaults) {
  const InstalledVersions versions = readInstalledVersions(folder());
  EXPECT_EQ(versions.launcherVersion, 115);
  EXPECT_EQ(versions.gameVersion, 0);
}

TEST_F(LauncherStateTest, ReadsLeadingDecimalNumbersWithoutRegardToCase) {
  struct Case {
    std::string text;
    std::int32_t launcher;
    std::int32_t game;
  };
  const Case cases[] = {
      {"[Config]\r\nlauncher_version=116\r\ngame_version=268435458\r\n", 116, 268435458},
      {"[config]\nLAUNCHER_VERSION = 120\nGame_Version=-5\n", 120, -5},
      {"[Config]\nlauncher_version=abc\n", 0, 0},
      {"[Config]\nlauncher_version=12abc\ngame_version=\n", 12, 0},
      {"[Other]\nlauncher_version=200\n", 115, 0},
      {"launcher_version=200\n[Config]\n", 115, 0},
      {"[Config]\ngame_version=7\n[Next]\nlauncher_version=300\n", 115, 7},
  };
  for (const auto& c : cases) {
    setStateText(c.text);
    const InstalledVersions versions = readInstalledVersions(folder());
    EXPECT_EQ(versions.launcherVersion, c.launcher) << c.text;
    EXPECT_EQ(versions.gameVersion, c.game) << c.text;
  }
}

TEST_F(LauncherStateTest, VersionWritesCreateReplaceAndKeepOtherLines) {
  writeGameVersion(folder(), 268435458);
  EXPECT_EQ(stateText(), "[Config]\r\ngame_version=268435458\r\n");
  writeLauncherVersion(folder(), 116);
  writeGameVersion(folder(), -1);
  EXPECT_EQ(stateText(), "[Config]\r\ngame_version=-1\r\nlauncher_version=116\r\n");

  setStateText("; note\n[Config]\nlauncher_version=1\nextra=keep\n\n[Other]\ngame_version=9\n");
  writeGameVersion(folder(), 42);
  writeLauncherVersion(folder(), 117);
  EXPECT_EQ(stateText(),
            "; note\r\n[Config]\r\nlauncher_version=117\r\nextra=keep\r\ngame_version=42\r\n\r\n"
            "[Other]\r\ngame_version=9\r\n");
  const InstalledVersions versions = readInstalledVersions(folder());
  EXPECT_EQ(versions.launcherVersion, 117);
  EXPECT_EQ(versions.gameVersion, 42);
}

TEST_F(LauncherStateTest, RecordLauncherPathSetsTheOneLauncherLine) {
  struct Case {
    std::string before;  // empty: no file
    std::string after;
  };
  const std::string path = "/opt/Tr\xc3\xa1i Game/Solvane.exe";
  const Case cases[] = {
      {"", "launcher=" + path + "\r\n"},
      {"[Config]\r\nlauncher_version=116\r\ngame_version=5\r\n",
       "[Config]\r\nlauncher_version=116\r\ngame_version=5\r\nlauncher=" + path + "\r\n"},
      {"[Config]\nlauncher=/old/path.exe\ngame_version=5\n",
       "[Config]\r\nlauncher=" + path + "\r\ngame_version=5\r\n"},
      // The entry stays inside [Config] when another section follows.
      {"[Config]\ngame_version=5\n\n[Other]\nx=1\n",
       "[Config]\r\ngame_version=5\r\nlauncher=" + path + "\r\n\r\n[Other]\r\nx=1\r\n"},
      // Any line holding the key text is taken for the entry.
      {"[Config]\nold_launcher=x\n", "[Config]\r\nlauncher=" + path + "\r\n"},
  };
  for (const auto& c : cases) {
    if (c.before.empty()) {
      std::filesystem::remove(dir_ / "launcher.ini");
    } else {
      setStateText(c.before);
    }
    recordLauncherPath(folder(), toWide(path));
    EXPECT_EQ(stateText(), c.after) << c.before;
  }
}

TEST_F(LauncherStateTest, LauncherLineWrittenFirstStaysReadableAfterVersionWrites) {
  recordLauncherPath(folder(), L"/games/Solvane.exe");
  writeGameVersion(folder(), 3);
  EXPECT_EQ(stateText(), "launcher=/games/Solvane.exe\r\n[Config]\r\ngame_version=3\r\n");
  EXPECT_EQ(readInstalledVersions(folder()).gameVersion, 3);
}

TEST_F(LauncherStateTest, UnwritableFolderLeavesTheFileAsItWas) {
  setStateText("[Config]\ngame_version=5\n");
  ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
  // The folder's mode stops its owner; root may write anywhere, so root runs
  // the write as an unprivileged user.
  const std::string helper = test::requiredEnv("SOLVANE_BUILD_DIR") + "/tests/config/state_writer";
  const std::string asUnprivileged =
      geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  const int status = test::runCommand(asUnprivileged + test::shellQuote(helper) + " " +
                                      test::shellQuote(dir_.path().string()));
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  EXPECT_EQ(status, 1);  // the helper found the write without effect
  EXPECT_EQ(stateText(), "[Config]\ngame_version=5\n");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "launcher.ini.new"));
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
