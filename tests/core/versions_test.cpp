/*
 * Fixes the number formats of versions, the joining of path constants, and the values an update
 * task starts with and keeps. A game version is one 32-bit number with 4 bits for major, 6 for
 * minor and 22 for build, and packing, unpacking, formatting and parsing have to agree on that
 * layout.
 */
#include "core/versions.h"

#include <gtest/gtest.h>

#include "core/text_table.h"
#include "core/update_task.h"

namespace solvane {
namespace {

TEST(GameVersion, PacksIntoItsBitFields) {
  // 1 << 28 is 268435456, so 1.0.2 packs to 268435458, the same number the parser test gives in
  // packed form.
  EXPECT_EQ(packGameVersion({1, 0, 2}), (1 << 28) | 2);
  EXPECT_EQ(packGameVersion({0, 63, 0}), 63 << 22);
  // The largest value in each field sets all 32 bits, which a signed integer reads as -1.
  // Unpacking has to take the bits as unsigned to get 15 back.
  EXPECT_EQ(packGameVersion({15, 63, 4194303}), -1);
  const GameVersion top = unpackGameVersion(-1);
  EXPECT_EQ(top.major, 15u);
  EXPECT_EQ(top.minor, 63u);
  EXPECT_EQ(top.build, 4194303u);
}

TEST(GameVersion, VersionLineShowsInstalledThenLatest) {
  struct Case {
    std::int32_t installed;
    std::int32_t latest;
    std::wstring expected;
  };
  const Case cases[] = {
      {0, 0, L"Version: v0.0.0/v0.0.0"},
      {packGameVersion({1, 0, 2}), packGameVersion({1, 2, 3}), L"Version: v1.0.2/v1.2.3"},
      // The top bit belongs to the major number, read unsigned.
      {static_cast<std::int32_t>(0x80000000u), 5, L"Version: v8.0.0/v0.0.5"},
      {-1, 0, L"Version: v15.63.4194303/v0.0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatVersionLine(c.installed, c.latest), c.expected);
}

TEST(GameVersion, ParsesDottedAndPackedForms) {
  EXPECT_EQ(parseGameVersion("1.0.2"), packGameVersion({1, 0, 2}));
  EXPECT_EQ(parseGameVersion("268435458"), packGameVersion({1, 0, 2}));
  // 16, 64 and 4194304 are each one above the largest value of their field and would not fit its
  // bits.
  for (const char* bad : {"", "1.0", "1.0.2.3", "16.0.0", "1.64.0", "1.0.4194304", "1..2", "a.b.c",
                          "1.0.2x", "99999999999"}) {
    EXPECT_FALSE(parseGameVersion(bad).has_value()) << bad;
  }
}

TEST(LauncherVersion, ParsesHundredths) {
  // A single digit after the dot means tenths, so 1.5 is 150 and not 105. A number without a dot
  // is already in hundredths.
  EXPECT_EQ(parseLauncherVersion("1.16"), 116);
  EXPECT_EQ(parseLauncherVersion("1.5"), 150);
  EXPECT_EQ(parseLauncherVersion("116"), 116);
  for (const char* bad : {"", "1.", ".5", "1.123", "x", "1.1a"}) {
    EXPECT_FALSE(parseLauncherVersion(bad).has_value()) << bad;
  }
}

TEST(TextTable, PathPiecesJoinWithExactlyOneSeparator) {
  const std::wstring folder = L"C:\\Users\\p\\AppData\\Local";
  // Plain joining adds no separator, so the constants have to bring their own; a missing or
  // doubled backslash shows here.
  EXPECT_EQ(
      folder + std::wstring(TextTable::GameFolderName) + std::wstring(TextTable::LauncherIniName),
      L"C:\\Users\\p\\AppData\\Local\\Solvane\\launcher.ini");
  const std::string base(TextTable::UpdateServers.front());
  // PatchDir brings the slash that follows the server address, so a slash at the end of the
  // address would double it.
  EXPECT_FALSE(base.ends_with("/"));
  EXPECT_EQ(base + std::string(TextTable::PatchDir) + std::string(TextTable::LatestTxtPath),
            base + "/patch/latest.txt");
}

TEST(UpdateTask, StartsIdleWithInitialTexts) {
  UpdateTask task;
  EXPECT_EQ(task.state.load(), UpdateState::Idle);
  EXPECT_EQ(task.statusText(), L"Initializing...");
  EXPECT_EQ(task.versionText(), L"Version: v0.0.0/v0.0.0");
  EXPECT_EQ(task.bytesDone.load(), 0);
  EXPECT_EQ(task.bytesTotal.load(), 0);
  EXPECT_EQ(task.filesDone.load(), 0);
  EXPECT_EQ(task.filesTotal.load(), 0);
  EXPECT_EQ(task.transferBytes.load(), 0);
}

TEST(UpdateTask, SettingTheFailureCodeKeepsCountersAndVersionLine) {
  UpdateTask task;
  task.bytesDone = 10;
  task.bytesTotal = 20;
  task.setVersionText(packGameVersion({1, 0, 0}), packGameVersion({1, 0, 1}));
  // Changing the state and the status text must touch nothing else: the 10 of 20 bytes and the
  // version line set above are still there after the failure.
  task.state = UpdateState::GameStartFailed;
  task.setStatusText(TextTable::MsgLaunchFailed);
  EXPECT_EQ(task.bytesDone.load(), 10);
  EXPECT_EQ(task.bytesTotal.load(), 20);
  EXPECT_EQ(task.versionText(), L"Version: v1.0.0/v1.0.1");
  EXPECT_EQ(task.statusText(), L"Failed to launch Game!");
  EXPECT_TRUE(isFailure(task.state));
  EXPECT_FALSE(isFailure(UpdateState::GameUpdated));
}

}  // namespace
}  // namespace solvane
