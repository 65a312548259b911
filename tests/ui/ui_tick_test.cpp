/*
 * Drives runUiTick against a faked game folder and clock. A tick reads the worker's UpdateTask,
 * may start the game through the hooks of TickEnvironment, and brings the UiModel up to date; its
 * TickOutcome names the balloons to show and the area to repaint. The model carries what was last
 * shown from tick to tick, so repaint and balloon checks depend on the ticks that ran before on
 * the same model. A failed start is also written back into the task, as state, text and cause.
 */
#include "ui/ui_tick.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/failure_cause.h"
#include "core/text_table.h"
#include "platform/last_error.h"

namespace solvane::ui {
namespace {

using namespace std::string_literals;
namespace T = TextTable;

// What the game folder looks like to the tick, and what it records.
struct World {
  bool gameExists = true;
  bool filesPresent = true;
  bool startSucceeds = true;
  int startError = 0;  // left as the last error by a failing start
  int starts = 0;
  int recordedPaths = 0;
  int presenceLooks = 0;  // reads of the installed-files list
  // Milliseconds, moved only by the tests, so that speed samples fall exactly where a case needs
  // them.
  std::int64_t now = 1'000'000;

  // The hooks hold a pointer to this World: it must outlive the environment and stay where it is.
  // In return, a field changed between two ticks takes effect even in an environment made earlier.
  // The hooks are given by position, so their order must match the members of TickEnvironment.
  TickEnvironment environment() {
    return {[this] { return gameExists; },
            [this] {
              ++presenceLooks;
              return filesPresent;
            },
            [this] {
              ++starts;
              // Saved only on failure, just before returning, so that the tick finds this error as
              // the last one when it builds a cause itself.
              if (!startSucceeds) platform::saveError(startError);
              return startSucceeds;
            },
            [this] { ++recordedPaths; },
            [this] { return now; },
            [] { return std::string("start: the game (error 1)"); }};
  }
};

struct TickCase {
  const char* name;
  UpdateState state;
  std::wstring status;
  World world;
  // expected
  UpdateState stateAfter;
  // Expected both in the task's status text and in the model, since a failed start replaces the
  // text in the task too.
  std::wstring shown;
  // Whether the menu entry is enabled after the tick, not whether the game was started; that is
  // gameStarted.
  bool startGame;
  bool repair;
  bool gameStarted;
  // Compared in full and in order; an empty list means that the tick must show none.
  std::vector<std::wstring> balloons;
};

// Each row is one first tick on a fresh model. UpToDate and GameUpdated make the tick start the
// game; if that fails, the state becomes GameStartFailed and the row expects the failure's menu.
// After a failure Repair is offered in each row, but StartGame only where both the game and its
// installed files are present.
std::vector<TickCase> tickCases() {
  const World fine;
  World missingGame = fine;
  missingGame.gameExists = false;
  World failingStart = fine;
  failingStart.startSucceeds = false;
  World incomplete = fine;
  incomplete.filesPresent = false;
  // In these rows a failure's balloon is this hint, while the status line carries the failure's
  // own text.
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
    // The hooks count in this local copy, so each row begins with its counters at zero.
    World world = c.world;
    const TickOutcome outcome = runUiTick(task, model, world.environment());

    EXPECT_EQ(task.state.load(), c.stateAfter);
    EXPECT_EQ(task.statusText(), c.shown);
    EXPECT_EQ(model.shownStatus, c.shown);
    EXPECT_EQ(model.menu.startGameEnabled, c.startGame);
    EXPECT_EQ(model.menu.repairEnabled, c.repair);
    EXPECT_EQ(outcome.gameStarted, c.gameStarted);
    // The path is recorded once after a successful start, and not at all when the start fails or
    // is not tried.
    EXPECT_EQ(world.recordedPaths, c.gameStarted ? 1 : 0);
    EXPECT_EQ(outcome.balloons, c.balloons);
    // No row is in the download phase with an empty status line, which is what brings up the
    // progress display.
    EXPECT_FALSE(model.view.visible);
  }
}

TEST(UiTick, FailedStartKeepsCountersAndVersionLineAndNotesTheCause) {
  UpdateTask task;
  // Both halves of the version line get the same number, shown as v1.1.5 below. The counters that
  // follow are arbitrary nonzero values, so a reset during the failed start would be noticed.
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
  // The text comes from the last hook of World::environment(), which the tick prefers to a cause
  // of its own.
  EXPECT_EQ(task.failureCause(), "start: the game (error 1)");
}

// The installed files are looked at once when a failure appears: a list of
// thousands of files is not read again at every tick. The look is repeated
// only for a later failure.
TEST(UiTick, InstalledFilesAreLookedAtOncePerFailure) {
  UpdateTask task;
  task.state = UpdateState::DownloadFailed;
  task.setStatusText(TextTable::MsgDownloadIssues);
  UiModel model;
  World world;
  world.filesPresent = false;
  // The single balloon is the repair hint, given on the tick that first sees the failure.
  EXPECT_EQ(runUiTick(task, model, world.environment()).balloons.size(), 1u);
  EXPECT_FALSE(model.menu.startGameEnabled);
  EXPECT_EQ(world.presenceLooks, 1);

  world.filesPresent = true;  // nothing the launcher did
  for (int i = 0; i < 5; ++i) {
    const TickOutcome later = runUiTick(task, model, world.environment());
    EXPECT_TRUE(later.balloons.empty()) << "the hint comes only when Repair is first offered";
    EXPECT_FALSE(later.needsRepaint()) << "nothing on screen changed";
  }
  // The files are back, but the answer from the first look is kept while the same failure lasts.
  EXPECT_FALSE(model.menu.startGameEnabled);
  EXPECT_EQ(world.presenceLooks, 1);

  // Another pass of the worker that ends in a failure again: looked at anew.
  task.state = UpdateState::CheckingForUpdates;
  task.setStatusText(TextTable::MsgCheckingForUpdates);
  // This tick must run between the two failures: it lets the model see the failure end, so that
  // the next one counts as new.
  runUiTick(task, model, world.environment());
  task.state = UpdateState::ConnectFailed;
  task.setStatusText(TextTable::MsgConnectFailed);
  runUiTick(task, model, world.environment());
  EXPECT_TRUE(model.menu.startGameEnabled);
  EXPECT_EQ(world.presenceLooks, 2);

  // ... and StartGame follows the files the same way when they went missing.
  task.state = UpdateState::CheckingForUpdates;
  runUiTick(task, model, world.environment());
  model.menu.startGameEnabled = false;  // as Repair leaves it
  world.filesPresent = false;
  task.state = UpdateState::ConnectFailed;
  runUiTick(task, model, world.environment());
  EXPECT_FALSE(model.menu.startGameEnabled);
  // The menu entry was already disabled before the tick, so it is this count that proves the third
  // look.
  EXPECT_EQ(world.presenceLooks, 3);
}

// A download of 10 MiB with 3.5 MiB done and 1 MiB/s measured: what one tick shows.
struct Download {
  UpdateTask task;
  UiModel model;
  World world;

  // Two ticks are needed for a speed: the first starts the sampler's clock at zero bytes, the
  // second, 1000 ms later, measures 1 MiB. The speed comes from transferBytes, while the bar and
  // the progress text come from bytesDone and bytesTotal, so the cases can change one without the
  // other.
  Download() {
    task.state = UpdateState::Downloading;
    // The progress display appears only while the status text is empty.
    task.setStatusText(L"");
    task.setVersionText(0, 0x10000001);
    task.bytesDone = 3 * 1048576 + 524288;
    task.bytesTotal = 10 * 1048576;
    task.filesDone = 1;
    task.filesTotal = 4;
    runUiTick(task, model, world.environment());
    world.now += 1000;
    task.transferBytes = 1048576;
    runUiTick(task, model, world.environment());
  }
};

TEST(UiTick, DownloadPhaseShowsProgressInsteadOfTheStatusLine) {
  Download d;
  EXPECT_TRUE(d.model.view.visible);
  EXPECT_EQ(d.model.shownStatus, L"");
  EXPECT_EQ(d.model.view.progressText, L"Updating [3M/10M] (");
  // Taken from the whole MiB shown, 3 of 10; the bar below gets the exact byte counts, which stand
  // at 35 %.
  EXPECT_EQ(d.model.view.percentText, L"30%");
  EXPECT_EQ(d.model.view.speedText, L") Download speed 1.00MB/s");
  EXPECT_EQ(d.model.view.value, d.task.bytesDone.load());
  EXPECT_EQ(d.model.view.maximum, d.task.bytesTotal.load());

  // A status line takes the progress display away again.
  d.task.state = UpdateState::GameUpdated;
  d.task.setStatusText(TextTable::MsgGameUpdated);
  // The start is tried and fails within the same tick, so the panel goes straight to the launch
  // failure text.
  d.world.startSucceeds = false;
  EXPECT_TRUE(runUiTick(d.task, d.model, d.world.environment()).needsRepaint());
  EXPECT_FALSE(d.model.view.visible);
  EXPECT_EQ(d.model.shownStatus, TextTable::MsgLaunchFailed);
}

// The panel is drawn again exactly where something drawn in it changes: the
// bar when its fill moves, the band of the text row whose text or colour changes.
TEST(UiTick, RepaintsOnlyWhereSomethingShownChanges) {
  constexpr std::int64_t kMiB = 1048576;
  // An empty rectangle stands for no repaint; the loop derives the expected needsRepaint() from
  // it.
  const Rect none{};
  const Rect bar = barRect();
  const Rect status = textBand(statusRow());
  const Rect version = textBand(versionRow());
  // When text and bar both change, one rectangle is expected, from the top of the status band to
  // the bottom of the bar.
  const Rect statusAndBar{status.left, status.top, status.right, bar.bottom};
  // One pixel of the 1242-pixel track is 10 MiB / 1242, about 8.4 KB.
  struct Case {
    const char* name;
    // Applied to a Download of its own for each case, between a tick that settles the display and
    // the tick under test.
    std::function<void(Download&)> change;
    Rect area;
  };
  const Case cases[] = {
      {"nothing", [](Download&) {}, none},
      {"a few bytes more, same pixel and MiB", [](Download& d) { d.task.bytesDone += 100; }, none},
      {"file counters only", [](Download& d) { d.task.filesDone = 2; }, none},
      {"new bytes within the speed sample period",
       [](Download& d) {
         // 400 ms is less than the sampler's half second, so the new bytes do not reach the speed
         // text yet.
         d.world.now += 400;
         d.task.transferBytes = 2 * kMiB;
       },
       none},
      {"a sample without new bytes keeps the speed", [](Download& d) { d.world.now += 600; }, none},
      {"the fill grows by a pixel", [](Download& d) { d.task.bytesDone += 20000; }, bar},
      {"the next whole MiB", [](Download& d) { d.task.bytesDone = 4 * kMiB; }, statusAndBar},
      {"another speed",
       [](Download& d) {
         // 600 ms is enough for a sample: 3 MiB in the 1600 ms since the clock started give 1.875
         // MB/s instead of 1.00.
         d.world.now += 600;
         d.task.transferBytes = 3 * kMiB;
       },
       status},
      {"another total", [](Download& d) { d.task.bytesTotal = 11 * kMiB; }, statusAndBar},
      {"a status line", [](Download& d) { d.task.setStatusText(TextTable::MsgCheckingGame); },
       statusAndBar},
      {"another version line", [](Download& d) { d.task.setVersionText(0x10000001, 0x10000002); },
       version},
      {"the status colour of a launcher update",
       [](Download& d) { d.task.state = UpdateState::UpdatingLauncher; }, status},
  };
  for (const Case& c : cases) {
    Download d;
    // Guards the setup: if the display were not settled here, the next tick's repaint could not be
    // put down to the change.
    ASSERT_FALSE(runUiTick(d.task, d.model, d.world.environment()).needsRepaint()) << c.name;
    c.change(d);
    const TickOutcome changed = runUiTick(d.task, d.model, d.world.environment());
    EXPECT_EQ(changed.needsRepaint(), c.area != none) << c.name;
    EXPECT_EQ(changed.repaintArea, c.area) << c.name;
    EXPECT_FALSE(runUiTick(d.task, d.model, d.world.environment()).needsRepaint())
        << c.name << ": shown once, unchanged after";
  }

  // With a status line the same holds: the same text again is no change.
  UpdateTask task;
  task.setStatusText(TextTable::MsgCheckingForUpdates);
  UiModel model;
  World world;
  EXPECT_TRUE(runUiTick(task, model, world.environment()).needsRepaint());
  EXPECT_FALSE(runUiTick(task, model, world.environment()).needsRepaint());
  task.state = UpdateState::CheckingIntegrity;
  // The state alone draws nothing: with the same text and colour there is no repaint, unlike
  // UpdatingLauncher above, which changes the colour.
  EXPECT_FALSE(runUiTick(task, model, world.environment()).needsRepaint());
  task.setStatusText(TextTable::MsgCheckingGame);
  // Only the text band this time, because the progress bar was not on screen before.
  EXPECT_EQ(runUiTick(task, model, world.environment()).repaintArea, status);
  // Every band lies in the panel, the only area the tick repaints.
  for (const Rect& part : {bar, status, version}) {
    EXPECT_TRUE(part.left >= panelRect().left && part.right <= panelRect().right &&
                part.top >= panelRect().top && part.bottom <= panelRect().bottom);
  }
}

TEST(UiTick, VersionLineIsCopiedWhenItChanges) {
  UpdateTask task;
  UiModel model;
  World world;
  // A fresh model has shown nothing yet, so even a task without versions needs one repaint for its
  // zero version line.
  EXPECT_TRUE(runUiTick(task, model, world.environment()).needsRepaint());
  EXPECT_EQ(model.shownVersion, L"Version: v0.0.0/v0.0.0");
  EXPECT_FALSE(runUiTick(task, model, world.environment()).needsRepaint());
  task.setVersionText(0, 0x10000001);
  EXPECT_TRUE(runUiTick(task, model, world.environment()).needsRepaint());
  EXPECT_EQ(model.shownVersion, L"Version: v0.0.0/v1.0.1");
}

// A start that fails (the game not started with administrator rights, say)
// leaves its cause for the status log, the system's error included.
// Without a hook that names the cause, the start's own error is kept.
TEST(UiTick, AFailedGameStartKeepsItsCause) {
  World world;
  world.startSucceeds = false;
  // Travels from the start hook through platform::saveError into the cause, where the last check
  // looks for its digits.
  world.startError = 1349;
  UpdateTask task;
  task.state = UpdateState::UpToDate;
  task.setStatusText(T::MsgAlreadyLatest);
  UiModel model;
  TickEnvironment environment = world.environment();
  // With this hook empty the tick must build the cause from the last error. The other hooks still
  // refer to world.
  environment.startFailureCause = nullptr;
  runUiTick(task, model, environment);
  EXPECT_EQ(task.state.load(), UpdateState::GameStartFailed);
  const std::string cause = task.failureCause();
  // rfind with position 0 matches only at the very start, so this checks a prefix; the wording
  // after it is left open.
  EXPECT_EQ(cause.rfind(std::string(kCauseStart) + ": Solvane.exe", 0), 0u) << cause;
  EXPECT_NE(cause.find("1349"), std::string::npos) << cause;
}

}  // namespace
}  // namespace solvane::ui
