#include "ui/desktop_driver.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace solvane::ui {
namespace {

// A toolkit that notes what the driver asks of it; posted actions wait until
// the test runs them, as they wait in a real loop.
struct RecordingToolkit {
  std::vector<int> armed;
  int stops = 0;
  std::vector<std::function<void()>> posted;
  std::vector<std::string> calls;
  ShellPrimitives primitives;

  RecordingToolkit() {
    primitives.armTick = [this](int intervalMs) { armed.push_back(intervalMs); };
    primitives.stopTick = [this] { ++stops; };
    primitives.post = [this](std::function<void()> action) { posted.push_back(std::move(action)); };
    primitives.syncMenu = [](const MenuState&) {};
    primitives.balloon = [](const std::wstring&) {};
    primitives.repaint = [](const Rect&) {};
    primitives.showWindow = [this] { calls.emplace_back("show"); };
    primitives.pressClose = [this] { calls.emplace_back("close"); };
    primitives.removeTrayIcon = [this] { calls.emplace_back("tray removed"); };
    primitives.leaveLoop = [this] { calls.emplace_back("loop left"); };
    primitives.errorBox = [this](const std::string& text) { calls.push_back("error " + text); };
  }

  void runPosted() {
    auto actions = std::move(posted);
    posted.clear();
    for (const auto& action : actions) action();
  }
};

// The app with a game that starts, and no worker.
struct Game {
  int starts = 0;

  AppServices services() {
    AppServices s;
    s.tick.gameExecutableExists = [] { return true; };
    s.tick.installedFilesPresent = [] { return true; };
    s.tick.startGame = [this] {
      ++starts;
      return true;
    };
    s.tick.recordLauncherPath = [] {};
    s.tick.nowMs = [] { return std::int64_t{0}; };
    return s;
  }
};

constexpr int kInterval = 16;

// The close question and the menu run nested loops whose timers keep firing:
// a tick there would start the game behind the question.
TEST(DesktopDriver, TheTickWaitsWhileNestedLoopsRunAndGoesOnAfterTheLast) {
  Game game;
  LauncherApp app(game.services(), StatusLog());
  RecordingToolkit toolkit;
  int playerAsked = 0;
  DesktopDriver driver(app, toolkit.primitives, kInterval, [&](const UiModel&) {
    ++playerAsked;
    return PlayerActions{};
  });
  driver.tick();
  EXPECT_EQ(toolkit.armed, std::vector<int>{kInterval});
  EXPECT_EQ(playerAsked, 1);

  app.task().state = UpdateState::UpToDate;  // the next tick starts the game
  const bool answer = driver.duringNestedLoop([&] {
    driver.tick();
    driver.duringNestedLoop([&] {
      driver.tick();
      return 0;
    });
    // The inner loop ended, the outer one still runs.
    driver.tick();
    return true;
  });
  EXPECT_TRUE(answer);
  EXPECT_EQ(game.starts, 0);
  EXPECT_TRUE(app.running());
  EXPECT_EQ(playerAsked, 1);
  EXPECT_EQ(toolkit.stops, 2);
  EXPECT_EQ(toolkit.armed, (std::vector<int>{kInterval, kInterval}));

  driver.tick();
  EXPECT_EQ(game.starts, 1);
  EXPECT_FALSE(app.running());
  EXPECT_EQ(toolkit.calls, std::vector<std::string>{"loop left"});
  EXPECT_TRUE(driver.quitting());
  EXPECT_EQ(toolkit.armed.size(), 2u);
}

TEST(DesktopDriver, AQuitInsideANestedLoopLeavesTheTickStopped) {
  Game game;
  LauncherApp app(game.services(), StatusLog());
  RecordingToolkit toolkit;
  DesktopDriver driver(app, toolkit.primitives, kInterval, {});
  driver.pauseTick();
  driver.choose(MenuCommand::Quit);
  driver.resumeTick();
  EXPECT_TRUE(toolkit.armed.empty());
  EXPECT_EQ(toolkit.calls, (std::vector<std::string>{"tray removed", "loop left"}));
  EXPECT_TRUE(driver.quitting());
}

// A test's player acts as a player's clicks arrive: through the loop, after
// the tick has ended, the menu command before the close button.
TEST(DesktopDriver, ThePlayersActionsRunThroughTheLoopAfterTheTick) {
  Game game;
  LauncherApp app(game.services(), StatusLog());
  RecordingToolkit toolkit;
  DesktopDriver driver(app, toolkit.primitives, kInterval, [](const UiModel&) {
    return PlayerActions{true, MenuCommand::Show};
  });
  driver.tick();
  EXPECT_TRUE(toolkit.calls.empty());
  ASSERT_EQ(toolkit.posted.size(), 1u);
  toolkit.runPosted();
  EXPECT_EQ(toolkit.calls, (std::vector<std::string>{"show", "close"}));
}

TEST(DesktopDriver, AnErrorInAnActionEndsTheRunInTheErrorBox) {
  Game game;
  LauncherApp app(game.services(), StatusLog());
  RecordingToolkit toolkit;
  toolkit.primitives.errorBox = [](const std::string& text) {
    std::fprintf(stderr, "box: %s\n", text.c_str());
  };
  DesktopDriver driver(app, toolkit.primitives, kInterval, {});
  EXPECT_EXIT(driver.guarded([] { throw std::runtime_error("disk on fire"); }),
              testing::ExitedWithCode(0), "box: disk on fire");
}

// After a self-update the worker hands the end to the UI thread's loop, which
// takes the tray icon away first.
TEST(DesktopDriver, TheWorkersEndOfProcessRunsOnTheUiThreadWithTheTrayIconRemoved) {
  ShellPrimitives primitives;
  primitives.post = [](std::function<void()> action) { action(); };
  primitives.removeTrayIcon = [] { std::fprintf(stderr, "tray removed\n"); };
  EXPECT_EXIT(endProcessFromWorker(4, primitives), testing::ExitedWithCode(4), "tray removed");
}

// The tray follows the player's transfer commands: the menu gets the pause
// and the chosen cap, the tooltip the download's line only when it changes.
TEST(DesktopDriver, TheTrayFollowsThePauseTheCapAndTheDownloadLine) {
  Game game;
  LauncherApp app(game.services(), StatusLog());
  RecordingToolkit toolkit;
  std::vector<MenuState> menus;
  std::vector<std::wstring> lines;
  toolkit.primitives.syncMenu = [&menus](const MenuState& menu) { menus.push_back(menu); };
  toolkit.primitives.showDownloadLine = [&lines](const std::wstring& line) {
    lines.push_back(line);
  };
  DesktopDriver driver(app, toolkit.primitives, kInterval, {});
  app.task().state = UpdateState::Downloading;
  app.task().setStatusText(L"");

  driver.choose(MenuCommand::Speed2);
  ASSERT_FALSE(menus.empty());
  EXPECT_EQ(menus.back().speedLimit, 2);
  EXPECT_FALSE(menus.back().paused);
  driver.choose(MenuCommand::PauseResume);
  EXPECT_TRUE(menus.back().paused);
  driver.tick();
  driver.tick();
  EXPECT_EQ(lines, std::vector<std::wstring>{L"Download paused"});
  driver.choose(MenuCommand::PauseResume);
  EXPECT_FALSE(menus.back().paused);
  driver.tick();
  // No rate yet after the pause: the line goes until there is one.
  EXPECT_EQ(lines, (std::vector<std::wstring>{L"Download paused", L""}));
}

}  // namespace
}  // namespace solvane::ui
