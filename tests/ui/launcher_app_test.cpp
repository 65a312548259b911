/*
 * Runs LauncherApp without a window or a real download: the callbacks from Fixture answer from its
 * fields and count the calls. A test sets the task's state and text itself or lets the scripted
 * worker do it, then calls tick() or a menu or close method and compares the outcome, the model,
 * the counters and the log file. Changes in the task reach the menu and the log with the next
 * tick, while a menu command changes the model at once. After starting a worker, a test has to
 * acquire its finished run before the tick that should see the result.
 */
#include "ui/launcher_app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/text_table.h"
#include "support/test_support.h"

namespace solvane::ui {
namespace {

// Counts finished worker runs; acquire() waits for one and takes it. (The
// Windows build's std::counting_semaphore can sleep through a release.)
class FinishedRuns {
 public:
  // Called on the worker's thread. The count remembers a run that ends before the test begins to
  // wait, so no wake-up is lost.
  void release() {
    const std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  void acquire() {
    std::unique_lock lock(mutex_);
    // The condition guards against wake-ups without a release and returns at once if a run has
    // already been counted. There is no time limit: an acquire() without a matching worker run
    // blocks the test for good.
    changed_.wait(lock, [this] { return count_ > 0; });
    --count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// The app wired to a scripted game folder and a worker that ends at once with
// the state it is given.
struct Fixture {
  bool gameExists = true;
  // The atomic fields may be touched on a thread other than the test's; the plain counters are for
  // calls made on the test's own thread.
  std::atomic<bool> filesPresent{true};
  std::atomic<int> presenceLooks{0};
  bool startSucceeds = true;
  int starts = 0;
  int recorded = 0;
  int backupRemovals = 0;
  int downloadRemovals = 0;
  std::atomic<int> workerRuns{0};
  std::atomic<bool> lastRepairFlag{false};
  // The worker reads this without a lock, so it may be changed only while no worker is running.
  UpdateState workerEndsWith = UpdateState::DownloadFailed;
  // One release per finished worker run.
  FinishedRuns finished;

  AppServices services() {
    AppServices s;
    // Filled by position, so the order must follow the members of the tick services. The first
    // three all return bool, and swapping them would still compile. The clock stands at 0 unless a
    // test replaces it.
    s.tick = {[this] { return gameExists; },
              [this] {
                ++presenceLooks;
                return filesPresent.load();
              },
              [this] {
                ++starts;
                return startSucceeds;
              },
              [this] { ++recorded; },
              [] { return std::int64_t{0}; },
              [] { return std::string(); }};
    s.runWorker = [this](UpdateTask& task, HttpClient&) {
      // The repair flag is read before the state is set, as the app put it for this run.
      lastRepairFlag = task.repair.load();
      task.state = workerEndsWith;
      task.setStatusText(TextTable::MsgDownloadIssues);
      ++workerRuns;
      // Comes last, so that a test which has acquired the run also sees its state, text and count.
      finished.release();
    };
    s.removeOldLauncherBackups = [this] { ++backupRemovals; };
    s.removeLauncherDownload = [this] { ++downloadRemovals; };
    return s;
  }
};

TEST(LauncherApp, CloseHidesDuringADownloadAndAsksOtherwiseUntilTheFirstNo) {
  Fixture f;
  LauncherApp app(f.services(), StatusLog());
  // The constructor alone removes the backups; nothing else has been called yet.
  EXPECT_EQ(f.backupRemovals, 1);
  EXPECT_EQ(app.requestClose(), CloseDecision::Ask);
  // The state is left alone here: the empty status text by itself, as a download has it, turns the
  // answer into Hide.
  app.task().setStatusText(L"");
  EXPECT_EQ(app.requestClose(), CloseDecision::Hide);
  app.task().setStatusText(TextTable::MsgCheckingGame);
  EXPECT_EQ(app.requestClose(), CloseDecision::Ask);
  // The No is remembered. The status text is the same as for the Ask before it, yet the next
  // request hides the window, and a Yes can still end the run afterwards.
  EXPECT_FALSE(app.answerClose(false));
  EXPECT_TRUE(app.running());
  EXPECT_EQ(app.requestClose(), CloseDecision::Hide);
  EXPECT_TRUE(app.answerClose(true));
  EXPECT_FALSE(app.running());
}

TEST(LauncherApp, QuittingRemovesAnUnfinishedLauncherDownloadUnlessItIsBeingSwappedIn) {
  struct Case {
    UpdateState state;
    SelfUpdatePhase phase;
    bool removed;
  };
  // The file is kept only if the state is UpdatingLauncher and the phase is Installing, when
  // removing it would take away the launcher being swapped in. Either value alone is not enough.
  const Case cases[] = {
      {UpdateState::UpdatingLauncher, SelfUpdatePhase::Downloading, true},
      {UpdateState::UpdatingLauncher, SelfUpdatePhase::Installing, false},
      // A later attempt's failure leaves the phase behind: it no longer counts.
      {UpdateState::ConnectFailed, SelfUpdatePhase::Installing, true},
      {UpdateState::Downloading, SelfUpdatePhase::Downloading, true},
  };
  for (const Case& c : cases) {
    // Both ways of quitting, the menu and a Yes to the close question, have to clean up alike,
    // each with a fresh app and counters.
    for (const bool byMenu : {true, false}) {
      Fixture f;
      LauncherApp app(f.services(), StatusLog());
      app.task().state = c.state;
      app.task().selfUpdatePhase = c.phase;
      if (byMenu) {
        EXPECT_TRUE(app.chooseMenu(MenuCommand::Quit).quit);
      } else {
        EXPECT_TRUE(app.answerClose(true));
      }
      EXPECT_FALSE(app.running());
      EXPECT_EQ(f.downloadRemovals, c.removed ? 1 : 0)
          << static_cast<int>(c.state) << (byMenu ? " Quit" : " Yes");
    }
  }
  // A No keeps the launcher, and its download.
  Fixture f;
  LauncherApp app(f.services(), StatusLog());
  app.task().state = UpdateState::UpdatingLauncher;
  EXPECT_FALSE(app.answerClose(false));
  EXPECT_EQ(f.downloadRemovals, 0);
}

TEST(LauncherApp, StartGameAndRepairAreIgnoredUntilTheStateIsAFailure) {
  Fixture f;
  LauncherApp app(f.services(), StatusLog());
  for (UpdateState state :
       {UpdateState::Idle, UpdateState::Downloading, UpdateState::GameUpdated}) {
    app.task().state = state;
    for (MenuCommand command : {MenuCommand::StartGame, MenuCommand::Repair}) {
      const MenuOutcome outcome = app.chooseMenu(command);
      EXPECT_FALSE(outcome.showWindow);
      EXPECT_FALSE(outcome.quit);
    }
  }
  EXPECT_EQ(f.starts, 0);
  EXPECT_EQ(f.workerRuns, 0);
  // The last state set is still there, so the ignored Repair did not reset it.
  EXPECT_EQ(app.task().state.load(), UpdateState::GameUpdated);
}

TEST(LauncherApp, RepairRestartsTheWorkerAndItsRepeatedFailureShowsTheHintAgain) {
  Fixture f;
  test::TempDir folder;
  const auto logFile = folder / "status.log";
  LauncherApp app(f.services(), StatusLog(logFile.wstring()));
  app.startWorker(false);
  app.startWorker(false);  // joins the first run before the second
  // The runs are counted, so it does not matter that both may have ended before the first acquire.
  // Two acquires are needed, or the one after the Repair would take an old run.
  f.finished.acquire();
  f.finished.acquire();
  EXPECT_EQ(f.workerRuns, 2);
  EXPECT_FALSE(f.lastRepairFlag);

  TickOutcome first = app.tick();
  EXPECT_EQ(first.balloons, std::vector<std::wstring>{std::wstring(TextTable::MsgRepairHint)});
  EXPECT_TRUE(app.model().menu.repairEnabled);
  EXPECT_TRUE(app.model().menu.startGameEnabled);

  const MenuOutcome repair = app.chooseMenu(MenuCommand::Repair);
  EXPECT_TRUE(repair.showWindow);
  EXPECT_FALSE(repair.quit);
  // Both entries go grey as soon as Repair is chosen, before a tick and however quickly the worker
  // fails.
  EXPECT_FALSE(app.model().menu.repairEnabled);
  EXPECT_FALSE(app.model().menu.startGameEnabled);
  f.finished.acquire();
  EXPECT_EQ(f.workerRuns, 3);
  EXPECT_TRUE(f.lastRepairFlag);

  // The repair failed again with the same text: Repair is offered again and
  // the hint comes back, the one sign that it ran; once only.
  EXPECT_EQ(app.tick().balloons, std::vector<std::wstring>{std::wstring(TextTable::MsgRepairHint)});
  EXPECT_TRUE(app.model().menu.repairEnabled);
  EXPECT_TRUE(app.tick().balloons.empty());
  // There is no second status line: the repair failed with the same state and text as the tick
  // before had seen, so only the command was logged in between.
  EXPECT_EQ(test::readFile(logFile),
            "status\t13\tSome files had download issues.\n"
            "command\tRepair: the worker runs again with a full check\n");
}

// Presence of the installed files is decided once per failure; a Repair that
// ends in a failure again decides anew, however soon its worker fails.
TEST(LauncherApp, StartGameFollowsTheInstalledFilesAfterARepair) {
  Fixture f;
  f.filesPresent = false;
  LauncherApp app(f.services(), StatusLog());
  app.startWorker(false);
  f.finished.acquire();
  // Two ticks, one look: the second keeps the answer of the first. Missing files grey StartGame
  // but leave Repair on offer.
  app.tick();
  app.tick();
  EXPECT_FALSE(app.model().menu.startGameEnabled);
  EXPECT_TRUE(app.model().menu.repairEnabled);
  EXPECT_EQ(f.presenceLooks, 1);

  f.filesPresent = true;  // the repair brings them back
  app.chooseMenu(MenuCommand::Repair);
  f.finished.acquire();  // its worker failed before the next tick
  // No tick saw the worker running between the two failures. The new look therefore cannot depend
  // on a tick noticing the state change; choosing Repair has to drop the old answer.
  app.tick();
  app.tick();
  EXPECT_TRUE(app.model().menu.startGameEnabled);
  EXPECT_EQ(f.presenceLooks, 2);

  f.filesPresent = false;  // a repair that loses files greys StartGame
  app.chooseMenu(MenuCommand::Repair);
  f.finished.acquire();
  app.tick();
  EXPECT_FALSE(app.model().menu.startGameEnabled);
  EXPECT_EQ(f.presenceLooks, 3);
}

TEST(LauncherApp, StartGameFromTheMenu) {
  struct Case {
    bool gameExists, startSucceeds;
    bool quit;
    int starts;
  };
  // In order: the game starts and the launcher quits; the start is tried and fails; the executable
  // is missing and no start is tried.
  const Case cases[] = {{true, true, true, 1}, {true, false, false, 1}, {false, true, false, 0}};
  for (const Case& c : cases) {
    Fixture f;
    f.gameExists = c.gameExists;
    f.startSucceeds = c.startSucceeds;
    LauncherApp app(f.services(), StatusLog());
    app.task().state = UpdateState::ConnectFailed;
    app.task().setStatusText(TextTable::MsgConnectFailed);
    // This tick sees the failure and offers StartGame; without it the command would meet a menu
    // that is not yet up to date.
    app.tick();
    const MenuOutcome outcome = app.chooseMenu(MenuCommand::StartGame);
    EXPECT_TRUE(outcome.showWindow);
    EXPECT_EQ(outcome.quit, c.quit);
    EXPECT_EQ(app.running(), !c.quit);
    EXPECT_EQ(f.starts, c.starts);
    // The launcher's path is recorded only after a start that succeeded.
    EXPECT_EQ(f.recorded, c.quit ? 1 : 0);
    EXPECT_FALSE(app.model().menu.startGameEnabled);
    if (c.quit) continue;
    // After a failed start the next tick looks at the files once more and
    // offers StartGame again only if the game is still there.
    app.tick();
    app.tick();
    EXPECT_EQ(app.model().menu.startGameEnabled, c.gameExists);
    // One look before the attempt and one after it make 2, though two ticks follow. With the
    // executable missing the other files are not looked at, hence 0.
    EXPECT_EQ(f.presenceLooks, c.gameExists ? 2 : 0);
  }
}

TEST(LauncherApp, AutomaticStartEndsTheLoopAndIsLogged) {
  Fixture f;
  test::TempDir folder;
  const auto logFile = folder / "status.log";
  LauncherApp app(f.services(), StatusLog(logFile.wstring()));
  app.task().setStatusText(TextTable::MsgGameUpdated);
  app.tick();
  app.task().state = UpdateState::GameUpdated;
  const TickOutcome outcome = app.tick();
  EXPECT_TRUE(outcome.gameStarted);
  EXPECT_FALSE(app.running());
  EXPECT_EQ(outcome.balloons, std::vector<std::wstring>{std::wstring(TextTable::MsgGameUpdated)});
  // The text is the same in both status lines; the change of state from 0 to 9 is enough for a new
  // one.
  EXPECT_EQ(test::readFile(logFile),
            "status\t0\tThe Game have been successfully updated!\n"
            "status\t9\tThe Game have been successfully updated!\n"
            "game\tstarted\n");
}

TEST(LauncherApp, TheDownloadSummaryIsLoggedOnceWhenItChanges) {
  Fixture f;
  test::TempDir folder;
  const auto logFile = folder / "status.log";
  LauncherApp app(f.services(), StatusLog(logFile.wstring()));
  app.task().setStatusText(TextTable::MsgGameUpdated);
  app.tick();
  // Logged by the first tick that sees it. The second tick finds no change, and clearing the
  // summary afterwards writes no line.
  app.task().setDownloadSummary("chunks: 1 files patched, 10 bytes fetched, 20 bytes reused");
  app.tick();
  app.tick();
  app.task().setDownloadSummary({});
  app.tick();
  EXPECT_EQ(test::readFile(logFile),
            "status\t0\tThe Game have been successfully updated!\n"
            "download\tchunks: 1 files patched, 10 bytes fetched, 20 bytes reused\n");
}

TEST(LauncherApp, TheSpeedCapIsKeptAndAppliedAndThePauseHoldsEveryTransfer) {
  Fixture f;
  std::vector<std::int32_t> saved;
  std::int64_t now = 0;
  AppServices services = f.services();
  // The callbacks are replaced before the services move into the app, which reads the kept cap
  // when it is constructed. They refer to local variables declared before the app, so those
  // outlive it.
  services.loadSpeedLimit = [] { return 5; };
  services.saveSpeedLimit = [&saved](std::int32_t limit) { saved.push_back(limit); };
  services.tick.nowMs = [&now] { return now; };
  test::TempDir folder;
  const auto logFile = folder / "status.log";
  LauncherApp app(std::move(services), StatusLog(logFile.wstring()));
  // What launcher.ini kept holds from the start.
  EXPECT_EQ(app.model().menu.speedLimit, 5);
  // The menu and the saved value count in megabytes, the transfers in bytes per second. A cap of 0
  // means no limit in both.
  EXPECT_EQ(app.transfers().rateLimit(), 5 * kMegabyte);

  app.chooseMenu(MenuCommand::Speed2);
  EXPECT_EQ(app.transfers().rateLimit(), 2 * kMegabyte);
  app.chooseMenu(MenuCommand::SpeedUnlimited);
  EXPECT_EQ(app.transfers().rateLimit(), 0);
  EXPECT_EQ(app.model().menu.speedLimit, 0);
  // Only the player's two choices are saved; applying the kept 5 at the start writes nothing back.
  EXPECT_EQ(saved, (std::vector<std::int32_t>{2, 0}));

  // A download at 1 MiB/s: the tooltip line gives the time left.
  UpdateTask& task = app.task();
  task.state = UpdateState::Downloading;
  task.setStatusText(L"");
  task.bytesTotal = 20 * kMegabyte;
  // The first round only sets a starting point, and a rate exists from the second on: with 1 of 20
  // MB done, 19 s are left. After the last round 10 MB remain at 1 MB/s, so 10 s.
  for (int second = 0; second <= 10; ++second) {
    now = second * 1000;
    task.bytesDone = second * kMegabyte;
    task.transferBytes = second * kMegabyte;
    app.tick();
  }
  EXPECT_EQ(app.model().downloadLine, L"10 s left");
  EXPECT_EQ(app.model().view.speedText, L") Download speed 1.00MB/s");

  app.chooseMenu(MenuCommand::PauseResume);
  EXPECT_TRUE(app.transfers().paused());
  EXPECT_TRUE(app.model().menu.paused);
  // The byte counts stand still from here while the clock goes on, and the texts must show the
  // pause instead of a falling speed.
  now += 1000;
  app.tick();
  EXPECT_EQ(app.model().view.speedText, TextTable::ProgressPaused);
  EXPECT_EQ(app.model().view.progressText, L"Updating [10M/20M] (");
  EXPECT_EQ(app.model().downloadLine, TextTable::TooltipPaused);

  // A long pause is no slow line: after it the estimate goes on from the
  // rate before it.
  now += 60000;
  app.tick();
  app.chooseMenu(MenuCommand::PauseResume);
  EXPECT_FALSE(app.transfers().paused());
  // The clock runs 62 s, from 10 s to 72 s, between 10 MB and 11 MB done, yet the rate stays 1
  // MB/s because the pause is left out. That gives 9 s, then 8 s. transferBytes is not advanced
  // here: the estimate follows bytesDone.
  for (int second = 1; second <= 2; ++second) {
    now += 1000;
    task.bytesDone = (10 + second) * kMegabyte;
    app.tick();
  }
  EXPECT_EQ(app.model().downloadLine, L"8 s left");

  // At most one time-left line in 10 s.
  EXPECT_EQ(test::readFile(logFile),
            "command\tSpeed limit: 2 MB/s\n"
            "command\tSpeed limit: Unlimited\n"
            "status\t7\t\n"
            "time left\t19 s left at 1.00 MB/s (smoothed), 1048576 of 20971520 bytes done\n"
            "command\tPause: every transfer stops until Resume\n"
            "command\tResume: the transfers continue where they stopped\n"
            "time left\t9 s left at 1.00 MB/s (smoothed), 11534336 of 20971520 bytes done\n");
}

}  // namespace
}  // namespace solvane::ui
