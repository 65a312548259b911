#include "ui/ui_tick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text_table.h"

namespace solvane::ui {
namespace {

using namespace std::string_literals;
namespace T = TextTable;

// What the game folder looks like to the tick, and what it records.
struct World {
  bool gameExists = true;
  bool filesPresent = true;
  bool startSucceeds = true;
  int starts = 0;
  int recordedPaths = 0;
  std::int64_t now = 1'000'000;

  TickEnvironment environment() {
    return {[this] { return gameExists; }, [this] { return filesPresent; },
            [this] {
              ++starts;
              return startSucceeds;
            },
            [this] { ++recordedPaths; }, [this] { return now; }};
  }
};

struct TickCase {
  const char* name;
  UpdateState state;
  std::wstring status;
  World world;
  // expected
  UpdateState stateAfter;
  std::wstring shown;
  bool startGame;
  bool repair;
  bool gameStarted;
  std::vector<std::wstring> balloons;
};

std::vector<TickCase> tickCases() {
  const World fine;
  World missingGame = fine;
  missingGame.gameExists = false;
  World failingStart = fine;
  failingStart.startSucceeds = false;
  World incomplete = fine;
  incomplete.filesPresent = false;
  const std::wstring hint(T::MsgRepairHint);
  return {
      {"idle",
       UpdateState::Idle,
       L"Initializing...",
       fine,
       UpdateState::Idle,
       L"Initializing...",
       false,
       false,
       false,
       {}},
      {"checking",
       UpdateState::CheckingForUpdates,
       std::wstring(T::MsgCheckingForUpdates),
       fine,
       UpdateState::CheckingForUpdates,
       std::wstring(T::MsgCheckingForUpdates),
       false,
       false,
       false,
       {}},
      {"launcher updating",
       UpdateState::UpdatingLauncher,
       L"Updating your launcher to v1.16",
       fine,
       UpdateState::UpdatingLauncher,
       L"Updating your launcher to v1.16",
       false,
       false,
       false,
       {}},
      {"launcher updated",
       UpdateState::LauncherUpdated,
       std::wstring(T::MsgLauncherUpdated),
       fine,
       UpdateState::LauncherUpdated,
       std::wstring(T::MsgLauncherUpdated),
       false,
       false,
       false,
       {std::wstring(T::MsgLauncherUpdated)}},
      {"up to date starts the game",
       UpdateState::UpToDate,
       std::wstring(T::MsgAlreadyLatest),
       fine,
       UpdateState::UpToDate,
       std::wstring(T::MsgAlreadyLatest),
       false,
       false,
       true,
       {}},
      {"updated starts the game with a balloon",
       UpdateState::GameUpdated,
       std::wstring(T::MsgGameUpdated),
       fine,
       UpdateState::GameUpdated,
       std::wstring(T::MsgGameUpdated),
       false,
       false,
       true,
       {std::wstring(T::MsgGameUpdated)}},
      {"missing game",
       UpdateState::UpToDate,
       std::wstring(T::MsgAlreadyLatest),
       missingGame,
       UpdateState::GameStartFailed,
       std::wstring(T::MsgGameNotFound),
       false,
       true,
       false,
       {hint}},
      {"failing start",
       UpdateState::GameUpdated,
       std::wstring(T::MsgGameUpdated),
       failingStart,
       UpdateState::GameStartFailed,
       std::wstring(T::MsgLaunchFailed),
       true,
       true,
       false,
       {hint}},
      {"connect failed",
       UpdateState::ConnectFailed,
       std::wstring(T::MsgConnectFailed),
       fine,
       UpdateState::ConnectFailed,
       std::wstring(T::MsgConnectFailed),
       true,
       true,
       false,
       {hint}},
      {"failure with files missing",
       UpdateState::DownloadFailed,
       std::wstring(T::MsgDownloadIssues),
       incomplete,
       UpdateState::DownloadFailed,
       std::wstring(T::MsgDownloadIssues),
       false,
       true,
       false,
       {hint}},
      {"failure without game",
       UpdateState::LocalWriteFailed,
       std::wstring(T::MsgLocalIssues),
       missingGame,
       UpdateState::LocalWriteFailed,
       std::wstring(T::MsgLocalIssues),
       false,
       true,
       false,
       {hint}},
  };
}

TEST(UiTick, EachStateGivesItsDisplayMenuBalloonsAndGameStart) {
  for (TickCase c : tickCases()) {
    SCOPED_TRACE(c.name);
    UpdateTask task;
    task.state = c.state;
    task.setStatusText(c.status);
    UiModel model;
    World world = c.world;
    const TickOutcome outcome = runUiTick(task, model, world.environment());

    EXPECT_EQ(task.state.load(), c.stateAfter);
    EXPECT_EQ(task.statusText(), c.shown);
    EXPECT_EQ(model.shownStatus, c.shown);
    EXPECT_EQ(model.menu.startGameEnabled, c.startGame);
    EXPECT_EQ(model.menu.repairEnabled, c.repair);
    EXPECT_EQ(outcome.gameStarted, c.gameStarted);
    EXPECT_EQ(world.recordedPaths, c.gameStarted ? 1 : 0);
    EXPECT_EQ(outcome.balloons, c.balloons);
    EXPECT_FALSE(model.view.visible);
  }
}

TEST(UiTick, FailedStartKeepsCountersAndVersionLine) {
  UpdateTask task;
  task.setVersionText(0x10400005, 0x10400005);
  task.bytesDone = 123;
  task.filesDone = 4;
  task.state = UpdateState::GameUpdated;
  UiModel model;
  World world;
  world.startSucceeds = false;
  runUiTick(task, model, world.environment());
  EXPECT_EQ(task.state.load(), UpdateState::GameStartFailed);
  EXPECT_EQ(task.bytesDone.load(), 123);
  EXPECT_EQ(task.filesDone.load(), 4);
  EXPECT_EQ(model.shownVersion, L"Version: v1.1.5/v1.1.5");
}

TEST(UiTick, StartGameIsOfferedOnceTheInstalledFilesAppear) {
  UpdateTask task;
  task.state = UpdateState::DownloadFailed;
  task.setStatusText(TextTable::MsgDownloadIssues);
  UiModel model;
  World world;
  world.filesPresent = false;
  EXPECT_EQ(runUiTick(task, model, world.environment()).balloons.size(), 1u);
  EXPECT_FALSE(model.menu.startGameEnabled);
  world.filesPresent = true;
  const TickOutcome second = runUiTick(task, model, world.environment());
  EXPECT_TRUE(model.menu.startGameEnabled);
  EXPECT_TRUE(second.balloons.empty()) << "the hint comes only when Repair is first offered";
  EXPECT_FALSE(second.repaintPanel) << "nothing on screen changed";
}

TEST(UiTick, DownloadPhaseShowsProgressAndRepaintsEveryTick) {
  UpdateTask task;
  task.state = UpdateState::Downloading;
  task.setStatusText(L"");
  task.bytesDone = 3 * 1048576 + 524288;
  task.bytesTotal = 10 * 1048576;
  task.filesDone = 1;
  task.filesTotal = 4;
  UiModel model;
  World world;
  const TickOutcome first = runUiTick(task, model, world.environment());
  EXPECT_TRUE(first.repaintPanel);
  EXPECT_TRUE(model.view.visible);
  EXPECT_EQ(model.shownStatus, L"");
  EXPECT_EQ(model.view.progressText, L"Updating [3M/10M] (");
  EXPECT_EQ(model.view.percentText, L"30%");
  EXPECT_EQ(model.view.value, task.bytesDone.load());
  EXPECT_EQ(model.view.maximum, task.bytesTotal.load());
  EXPECT_TRUE(runUiTick(task, model, world.environment()).repaintPanel);

  // A status line takes the progress display away again.
  task.state = UpdateState::GameUpdated;
  task.setStatusText(TextTable::MsgGameUpdated);
  world.startSucceeds = false;
  runUiTick(task, model, world.environment());
  EXPECT_FALSE(model.view.visible);
  EXPECT_EQ(model.shownStatus, TextTable::MsgLaunchFailed);
}

TEST(UiTick, VersionLineIsCopiedWhenItChanges) {
  UpdateTask task;
  UiModel model;
  World world;
  EXPECT_TRUE(runUiTick(task, model, world.environment()).repaintPanel);
  EXPECT_EQ(model.shownVersion, L"Version: v0.0.0/v0.0.0");
  EXPECT_FALSE(runUiTick(task, model, world.environment()).repaintPanel);
  task.setVersionText(0, 0x10000001);
  EXPECT_TRUE(runUiTick(task, model, world.environment()).repaintPanel);
  EXPECT_EQ(model.shownVersion, L"Version: v0.0.0/v1.0.1");
}

}  // namespace
}  // namespace solvane::ui
