/*
 * Checks the readers and writers of launcher.ini against its exact bytes: a test sets the file's
 * text or leaves it missing, calls the functions with the held folder, then compares the returned
 * values or the text left behind. Expected texts after a write have CRLF ends even where the input
 * had bare LF, so they also pin that kept lines are rewritten with the new one. Table rows share
 * one file, so each row must set or remove it before its call.
 */
#include "config/launcher_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>

#include "launcher_state_fixture.h"
#include "platform/text_conversion.h"
#include "support/test_support.h"

namespace solvane {
namespace {

TEST_F(LauncherStateTest, MissingFileReadsDefaults) {
  const InstalledVersions versions = readInstalledVersions(folder());
  EXPECT_EQ(versions.launcherVersion, 115);
  EXPECT_EQ(versions.gameVersion, 0);
}

// The fallback 115 stands only for a key missing from [Config]; a key that is there but unreadable
// gives 0. So "launcher_version=abc" reads 0, while 200 under [Other], or above the [Config]
// header, reads 115. Digits count up to the first other character: "12abc" is 12.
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
  // The new value takes the place of the old one, so game_version stays above the launcher_version
  // line added after it.
  writeGameVersion(folder(), -1);
  EXPECT_EQ(stateText(), "[Config]\r\ngame_version=-1\r\nlauncher_version=116\r\n");

  // Here 117 replaces 1 in place, while game_version is not yet in [Config] and is added after
  // "extra=keep", ahead of the blank line. The game_version=9 of [Other] must not be taken for it.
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
  // The two-byte UTF-8 letter and the space show that the path reaches the file as UTF-8,
  // unquoted.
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
    // The row before may have left a file, so "no file" needs a removal; an empty text would still
    // leave a file there.
    if (c.before.empty()) {
      std::filesystem::remove(dir_ / "launcher.ini");
    } else {
      setStateText(c.before);
    }
    recordLauncherPath(folder(), toWide(path));
    EXPECT_EQ(stateText(), c.after) << c.before;
  }
}

// With no file to start from, the launcher line is written without a section header. The version
// write must then add [Config] below it, or the number would belong to no section and read as 0.
TEST_F(LauncherStateTest, LauncherLineWrittenFirstStaysReadableAfterVersionWrites) {
  recordLauncherPath(folder(), L"/games/Solvane.exe");
  writeGameVersion(folder(), 3);
  EXPECT_EQ(stateText(), "launcher=/games/Solvane.exe\r\n[Config]\r\ngame_version=3\r\n");
  EXPECT_EQ(readInstalledVersions(folder()).gameVersion, 3);
}

}  // namespace
}  // namespace solvane

namespace solvane {
namespace {

// The highest serial and game version of an accepted patch info only ever rise.
TEST_F(LauncherStateTest, AcceptedPublicationOnlyRisesAndKeepsOtherLines) {
  EXPECT_EQ(readAcceptedPublication(folder()).serial, 0);
  EXPECT_EQ(readAcceptedPublication(folder()).gameVersion, 0);
  setStateText("[Config]\r\ngame_version=268435458\r\nlauncher=/opt/x\r\n[Other]\r\nkey=1\r\n");
  // Both accepted values are new keys, added at the end of [Config] and not after [Other]. They
  // are apart from game_version, which names the installed game.
  recordAcceptedPublication(folder(), {1767225600123, 268435459});
  EXPECT_EQ(stateText(),
            "[Config]\r\ngame_version=268435458\r\nlauncher=/opt/x\r\naccepted_serial=1767225600123"
            "\r\naccepted_game_version=268435459\r\n[Other]\r\nkey=1\r\n");
  // Both numbers are lower than the kept ones, so neither may change.
  recordAcceptedPublication(folder(), {5, 268435458});
  const AcceptedPublication kept = readAcceptedPublication(folder());
  EXPECT_EQ(kept.serial, 1767225600123);
  EXPECT_EQ(kept.gameVersion, 268435459);
  // The serial rises by one while the game version stays equal: one may move without the other.
  recordAcceptedPublication(folder(), {1767225600124, 268435459});
  EXPECT_EQ(readAcceptedPublication(folder()).serial, 1767225600124);
  EXPECT_EQ(readInstalledVersions(folder()).gameVersion, 268435458);

  // A damaged value reads as nothing accepted, so it cannot block later documents.
  for (const char* value : {"-7", "12x", "0x10", "", "9999999999999999999999"}) {
    // Unlike the version numbers, a serial must be readable as a whole: "12x" gives 0 here, not
    // 12.
    setStateText(std::string("[Config]\r\naccepted_serial=") + value + "\r\n");
    EXPECT_EQ(readAcceptedPublication(folder()).serial, 0) << value;
  }
}

// Each channel's documents are numbered on their own; the game version is one.
TEST_F(LauncherStateTest, AcceptedSerialsAreKeptPerChannel) {
  recordAcceptedPublication(folder(), {900, 268435458});
  // 500 is below the 900 already kept, yet it is stored, since it is compared only with beta's own
  // serial. The game version has one shared entry, so the value recorded with beta is also read
  // without a channel.
  recordAcceptedPublication(folder(), {500, 268435459}, "beta");
  EXPECT_EQ(readAcceptedPublication(folder()).serial, 900);
  EXPECT_EQ(readAcceptedPublication(folder(), "beta").serial, 500);
  EXPECT_EQ(readAcceptedPublication(folder(), "beta-2").serial, 0);
  EXPECT_EQ(readAcceptedPublication(folder()).gameVersion, 268435459);
  EXPECT_NE(stateText().find("accepted_serial_beta=500\r\n"), std::string::npos) << stateText();
}

// The rows allow lowercase letters, digits and inner hyphens, starting with a letter or digit, up
// to 16 characters: "abcdefghijklmnop" passes and one letter more is refused. Blanks around the
// value are dropped, and a refused value reads like a missing line.
TEST_F(LauncherStateTest, AChannelChoiceIsAShortTokenNeverAPath) {
  struct Case {
    const char* line;  // nullptr: no channel line
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"channel=beta", "beta"},
      {"CHANNEL = beta-2 ", "beta-2"},
      {"channel=default", "default"},
      {"channel=0rc", "0rc"},
      {"channel=", std::nullopt},
      {"channel=../patch", std::nullopt},
      {"channel=beta/x", std::nullopt},
      {"channel=beta\\x", std::nullopt},
      {"channel=.", std::nullopt},
      {"channel=-beta", std::nullopt},
      {"channel=Beta", std::nullopt},
      {"channel=b\xc3\xa9ta", std::nullopt},
      {"channel=abcdefghijklmnop", "abcdefghijklmnop"},
      {"channel=abcdefghijklmnopq", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line ? c.line : "(none)");
    setStateText(std::string("[Config]\r\ngame_version=5\r\n") + (c.line ? c.line : "") + "\r\n");
    EXPECT_EQ(readChannelChoice(folder()), c.expected);
  }
}

// Drawn once, then read back on every later run; a value of another form is
// replaced by a new draw, the rest of the file kept.
TEST_F(LauncherStateTest, TheRolloutNumberIsDrawnOnceAndKept) {
  setStateText("[Config]\r\ngame_version=5\r\n");
  const std::optional<std::int32_t> drawn = keptRolloutNumber(folder());
  ASSERT_TRUE(drawn);
  EXPECT_GE(*drawn, 0);
  EXPECT_LT(*drawn, kRolloutSlots);
  EXPECT_EQ(stateText(),
            "[Config]\r\ngame_version=5\r\nrollout_number=" + std::to_string(*drawn) + "\r\n");
  // The second call must find the number in the file; a new draw would differ nearly every time.
  EXPECT_EQ(keptRolloutNumber(folder()), drawn);

  for (const char* kept : {"0", "7", "99", " 42 "}) {
    setStateText(std::string("[Config]\r\nrollout_number=") + kept + "\r\n");
    EXPECT_EQ(keptRolloutNumber(folder()), std::stoi(kept)) << kept;
  }
  // 100 is the first number past the range, as 99 is kept above. The new draw replaces the damaged
  // line in place, so "extra=1" stays below it.
  for (const char* damaged : {"100", "-1", "4x", "", "0x10", "999"}) {
    setStateText(std::string("[Config]\r\nrollout_number=") + damaged + "\r\nextra=1\r\n");
    const std::optional<std::int32_t> redrawn = keptRolloutNumber(folder());
    ASSERT_TRUE(redrawn) << damaged;
    EXPECT_EQ(stateText(),
              "[Config]\r\nrollout_number=" + std::to_string(*redrawn) + "\r\nextra=1\r\n")
        << damaged;
  }

  // Drawn from the system's source: across many launchers every share is met.
  std::set<std::int32_t> seen;
  // Emptying the file forces a new draw each round. With 400 even draws from 100 values, about 100
  // × 0.99^400, or 1.8, are missed on average, so asking for more than 90 leaves ample room for
  // chance. The -1 marks a call that gave no number.
  for (int launcher = 0; launcher < 400; ++launcher) {
    setStateText("");
    seen.insert(keptRolloutNumber(folder()).value_or(-1));
  }
  EXPECT_FALSE(seen.contains(-1));
  EXPECT_GT(seen.size(), 90u);
}

TEST_F(LauncherStateTest, SpeedLimitIsKeptBesideTheOtherLinesAndDamageReadsAsNone) {
  EXPECT_EQ(readSpeedLimit(folder()), 0);
  setStateText("[Config]\ngame_version=42\nlauncher=C:\\Solvane\\Launcher.exe\n");
  writeSpeedLimit(folder(), 5);
  EXPECT_EQ(stateText(),
            "[Config]\r\ngame_version=42\r\nlauncher=C:\\Solvane\\Launcher.exe\r\n"
            "speed_limit_mb_per_s=5\r\n");
  EXPECT_EQ(readSpeedLimit(folder()), 5);
  // The other writers keep it.
  writeGameVersion(folder(), 43);
  recordLauncherPath(folder(), L"C:\\Solvane\\Launcher.exe");
  EXPECT_EQ(readSpeedLimit(folder()), 5);
  // Zero means no limit, the same answer as for a missing file.
  writeSpeedLimit(folder(), 0);
  EXPECT_EQ(readSpeedLimit(folder()), 0);

  // "5x" is not read as 5: the whole value must be a number. 100001 would fit an integer, so its
  // refusal comes from an upper bound and not from overflow.
  for (const char* damaged : {"-1", "5x", "abc", "", "99999999999999999999", "100001"}) {
    setStateText(std::string("[Config]\nspeed_limit_mb_per_s=") + damaged + "\n");
    EXPECT_EQ(readSpeedLimit(folder()), 0) << damaged;
  }
}

}  // namespace
}  // namespace solvane
