// The whole launcher on a real X server with a window manager, where the
// close question, the window's menu, the tray (or its absence), the screen's
// work area and the pixels on screen are real. Run by scripts/x_lane.sh, one
// test at a time, since they share the screen.

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

#include "desktop/qt/renderer_qt.h"
#include "launcher_world.h"
#include "shown_view.h"
#include "support/recording_program.h"
#include "support/test_support.h"
#include "ui/drawing_plan.h"
#include "ui/geometry.h"
#include "x_session.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kMissingArchive = "status\t13\tSome files had download issues.";
const std::string kNotice =
    "notice\tPlease right-click on the window for its menu, try to repair it or ignore error and "
    "launch game!";

class XLauncher : public LauncherWorld {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x::display().empty()) << "needs the X server of scripts/x_lane.sh";
    LauncherWorld::SetUp();
  }

  EnvironmentChanges environment(const fs::path& home) const override {
    EnvironmentChanges env = LauncherWorld::environment(home);
    env["DISPLAY"] = x::display();
    env["QT_QPA_PLATFORM"] = std::nullopt;
    return env;
  }

  // Game version 1.0.0 installed by a first run, which starts the game and ends.
  void installGame(const fs::path& home) {
    publish("1.0.0");
    serve();
    ASSERT_EQ(start(home)->waitForExit().code, 0) << readFile(home / "output.txt");
    ASSERT_TRUE(waitForRecord(home / "record"));
    fs::remove(home / "record");
    fs::remove(home / "status.log");
  }
};

std::string diagnostics(const fs::path& home) {
  return readFile(home / "status.log") + readFile(home / "output.txt");
}

TEST_F(XLauncher, TheCloseQuestionHoldsTheAutomaticGameStartUntilItIsAnswered) {
  const fs::path home = root_ / "home";
  installGame(home);
  x::TrayPanel tray(root_.path());
  ASSERT_TRUE(tray.up());
  const fs::path log = home / "status.log";

  // Close is pressed while "Latest version already installed!" shows; the
  // worker reports the game up to date a second later.
  auto launcher = start(home, {}, {{"SOLVANE_TEST_ACTIONS", "close-on-latest"}});
  ASSERT_TRUE(waitForLine(log, "question\tasked")) << diagnostics(home);
  const auto question = x::waitForWindow(launcher->pid(), x::isBox);
  ASSERT_TRUE(question) << "the question is on screen";
  EXPECT_FALSE(launcher->waitForExit(4s).ended) << diagnostics(home);
  EXPECT_FALSE(fs::exists(home / "record")) << "the game started behind the question";
  EXPECT_FALSE(contains(lines(log), kStarted));

  x::activate(question->id);
  x::pressKeys("Escape");
  const Exit exit = launcher->waitForExit();
  ASSERT_TRUE(exit.ended);
  EXPECT_EQ(exit.code, 0);
  const auto all = lines(log);
  EXPECT_TRUE(inOrder(all, "question\tno", kStarted)) << diagnostics(home);
  // With a tray the No hides the window there, as designed.
  EXPECT_TRUE(inOrder(all, "question\tno", "window\thidden"));
  EXPECT_TRUE(contains(all, kAlreadyLatest));
  EXPECT_TRUE(waitForRecord(home / "record"));
}

TEST_F(XLauncher, WithoutATrayTheWindowKeepsTheMenuAndStaysWithinReach) {
  publish("1.0.0");
  const fs::path archive = publishedArchive("data/map.pak");
  fs::rename(archive, root_ / "map.pak.gz");
  serve();
  const fs::path home = root_ / "home";
  const fs::path log = home / "status.log";
  auto launcher = start(home);
  const pid_t pid = launcher->pid();
  ASSERT_TRUE(waitForLine(log, kMissingArchive)) << diagnostics(home);
  // The repair hint a balloon would carry comes in a notice.
  ASSERT_TRUE(waitForLine(log, kNotice)) << diagnostics(home);
  EXPECT_TRUE(contains(lines(log), kRepairHint));
  EXPECT_TRUE(contains(lines(log),
                       "tray\tnone on this desktop: the window's own menu and a notice stand in "
                       "for it"));
  const auto notice = x::waitForWindow(pid, x::isBox);
  ASSERT_TRUE(notice);
  const auto window = x::waitForWindow(pid, x::isMainWindow);
  ASSERT_TRUE(window);

  // Close, then No: the window stays on screen.
  x::close(window->id);
  ASSERT_TRUE(waitForLine(log, "question\tasked")) << diagnostics(home);
  const auto question =
      x::waitForWindow(pid, [&](const x::Window& w) { return x::isBox(w) && w.id != notice->id; });
  ASSERT_TRUE(question);
  x::activate(question->id);
  x::pressKeys("Escape");
  ASSERT_TRUE(waitForLine(log, "question\tno")) << diagnostics(home);
  const auto afterNo = x::windowById(window->id);
  ASSERT_TRUE(afterNo);
  EXPECT_TRUE(afterNo->viewable);
  EXPECT_EQ(x::wmState(window->id), "Normal");
  EXPECT_FALSE(contains(lines(log), "window\thidden"));

  // No task bar either: a later close does not minimise the window out of
  // reach but asks again; No leaves it on screen.
  x::close(window->id);
  ASSERT_TRUE(waitForLine(log, "window\tkept open: no tray and no task bar to bring it back"))
      << diagnostics(home);
  const auto again =
      x::waitForWindow(pid, [&](const x::Window& w) { return x::isBox(w) && w.id != notice->id; });
  ASSERT_TRUE(again) << diagnostics(home);
  x::activate(again->id);
  x::pressKeys("Escape");
  const auto answeredTwice = [&] {
    const auto all = lines(log);
    return std::count(all.begin(), all.end(), "question\tno") == 2;
  };
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (!answeredTwice() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(answeredTwice()) << diagnostics(home);
  EXPECT_EQ(x::wmState(window->id), "Normal");
  EXPECT_FALSE(contains(lines(log), "window\tminimized"));
  EXPECT_FALSE(contains(lines(log), "window\thidden"));

  // A right click on the window offers the tray's menu. Down picks its first
  // enabled command: StartGame stays greyed (no game yet), Repair is offered
  // and, with the archive back, repairs and starts the game.
  const auto restored = x::waitForWindow(
      pid, [&](const x::Window& w) { return w.id == window->id && x::isMainWindow(w); });
  ASSERT_TRUE(restored);
  fs::rename(root_ / "map.pak.gz", archive);
  x::rightClick(restored->x + 200, restored->y + 200);
  ASSERT_TRUE(waitForLine(log, "menu\tshown", 10s)) << diagnostics(home);
  ASSERT_TRUE(x::waitForWindow(pid, x::isMenu));
  x::pressKeys("Down Return");
  const Exit exit = launcher->waitForExit();
  ASSERT_TRUE(exit.ended) << diagnostics(home);
  EXPECT_EQ(exit.code, 0);
  const auto all = lines(log);
  EXPECT_TRUE(inOrder(all, "menu\tshown", kUpdated)) << diagnostics(home);
  EXPECT_TRUE(inOrder(all, kUpdated, kStarted));
  EXPECT_TRUE(waitForRecord(home / "record"));
}

// The menu's transfer entries, chosen with the keys as a player would: the
// speed-limit submenu sets the cap and launcher.ini keeps it; the pause
// command is there beside it.
TEST_F(XLauncher, TheMenuOffersTheSpeedLimitSubmenuAndThePause) {
  publish("1.0.0");
  fs::rename(publishedArchive("data/map.pak"), root_ / "map.pak.gz");
  serve();
  const fs::path home = root_ / "home";
  const fs::path log = home / "status.log";
  auto launcher = start(home);
  const pid_t pid = launcher->pid();
  ASSERT_TRUE(waitForLine(log, kMissingArchive)) << diagnostics(home);
  const auto window = x::waitForWindow(pid, x::isMainWindow);
  ASSERT_TRUE(window);
  const auto openMenu = [&](int shown) {
    x::rightClick(window->x + 200, window->y + 200);
    const auto menuShown = [&] {
      const auto all = lines(log);
      return std::count(all.begin(), all.end(), "menu\tshown") >= shown;
    };
    for (int i = 0; i < 200 && !menuShown(); ++i) std::this_thread::sleep_for(50ms);
    return menuShown() && x::waitForWindow(pid, x::isMenu).has_value();
  };
  // Repair, Pause download, Speed limit: into the submenu, down to 1 MB/s.
  ASSERT_TRUE(openMenu(1)) << diagnostics(home);
  x::pressKeys("Down Down Down Right Down Down Down Down Return");
  ASSERT_TRUE(waitForLine(log, "command\tSpeed limit: 1 MB/s", 10s)) << diagnostics(home);
  EXPECT_NE(readFile(gameFolder(home) / "launcher.ini").find("speed_limit_mb_per_s=1"),
            std::string::npos);
  ASSERT_TRUE(openMenu(2)) << diagnostics(home);
  x::pressKeys("Down Down Return");
  EXPECT_TRUE(waitForLine(log, "command\tPause: every transfer stops until Resume", 10s))
      << diagnostics(home);
}

TEST_F(XLauncher, AboveAPanelTheStatusAndProgressRowsStayInView) {
  x::TrayPanel panel(root_.path());
  ASSERT_TRUE(panel.up());
  const std::vector<int> area = x::workArea();
  ASSERT_EQ(area, (std::vector<int>{0, 0, x::kScreenWidth, x::kScreenHeight - x::kPanelHeight}));
  // No update server: the launcher shows its failure and waits.
  const fs::path home = root_ / "home";
  auto launcher = start(home);
  const int workBottom = area[1] + area[3];
  const auto window = x::waitForWindow(launcher->pid(), [&](const x::Window& w) {
    return x::isMainWindow(w) && w.bottom() <= workBottom;
  });
  ASSERT_TRUE(window) << "the window's bottom rows stay under the panel's edge; "
                      << diagnostics(home);
  EXPECT_TRUE(waitForLine(home / "status.log", "tray\tshown")) << diagnostics(home);
  EXPECT_LE(window->y + ui::barRect().bottom, workBottom);
  EXPECT_GE(window->y + ui::versionRow().top, 0);
  // Centred across: as much room left as right of the frame.
  const std::vector<int> frame = x::frameExtents(window->id);
  ASSERT_EQ(frame.size(), 4u);
  const int frameLeft = window->x - frame[0];
  const int frameRight = window->x + window->width + frame[1];
  EXPECT_LE(std::abs(frameLeft - (x::kScreenWidth - frameRight)), 1);
}

// The window has one size: its frame offers no maximise. openbox still draws
// the button beside minimise (it keeps the buttons' places), but no request
// maximises the window.
TEST_F(XLauncher, TheWindowManagerIsAskedForNoMaximise) {
  const fs::path home = root_ / "home";
  auto launcher = start(home);  // no update server: the launcher waits on the failure
  const auto window = x::waitForWindow(launcher->pid(), x::isMainWindow);
  ASSERT_TRUE(window) << diagnostics(home);
  // Motif hints: functions (bit 1) and decorations (bit 2) given, neither
  // with maximise (functions 0x10, decorations 0x40) nor with "all" (0x1).
  const std::vector<unsigned long> hints = x::motifHints(window->id);
  ASSERT_GE(hints.size(), 3u);
  EXPECT_EQ(hints[0] & 0x3, 0x3u);
  EXPECT_EQ(hints[1] & 0x11, 0u);
  EXPECT_EQ(hints[2] & 0x41, 0u);
  const std::string actions = x::allowedActions(window->id);
  ASSERT_NE(actions.find("_NET_WM_ACTION_CLOSE"), std::string::npos) << actions;
  EXPECT_NE(actions.find("_NET_WM_ACTION_MINIMIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos) << actions;
  EXPECT_EQ(actions.find("_NET_WM_ACTION_RESIZE"), std::string::npos) << actions;

  ASSERT_TRUE(x::askToMaximise(window->id));
  EXPECT_EQ(x::netWmState(window->id).find("MAXIMIZED"), std::string::npos);
  const auto after = x::windowById(window->id);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->width, window->width);
  EXPECT_EQ(after->height, window->height);
}

bool isFill(QRgb p) { return qBlue(p) > 200 && qGreen(p) > 140 && qRed(p) > 90; }

int fillWidth(const QImage& image, const ui::Rect& bar) {
  const int row = (bar.top + bar.bottom) / 2;
  int width = 0;
  while (bar.left + width < bar.right && isFill(image.pixel(bar.left + width, row))) ++width;
  return width;
}

int channelDistance(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                   std::abs(qBlue(a) - qBlue(b))});
}

// Share of the pixels in `rect` that differ visibly between the two images.
double differingShare(const QImage& a, const QImage& b, const ui::Rect& rect) {
  int differing = 0;
  for (int y = rect.top; y < rect.bottom; ++y) {
    for (int x = rect.left; x < rect.right; ++x) {
      differing += channelDistance(a.pixel(x, y), b.pixel(x, y)) > 48 ? 1 : 0;
    }
  }
  return static_cast<double>(differing) / (rect.width() * rect.height());
}

desktop::Renderer& offscreenRenderer() {
  static int argc = 1;
  static char name[] = "desktop_x_tests";
  static char* argv[] = {name, nullptr};
  if (QGuiApplication::instance() == nullptr) {
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    new QGuiApplication(argc, argv);  // lives as long as the test program
  }
  static desktop::Renderer renderer;
  return renderer;
}

struct StillFrame {
  QImage shot;
  ShownView shown;
};

// A screenshot of the main window taken while the shown view stays the same
// before and after it, part way through a download that stands still.
std::optional<StillFrame> stillFrameDuringDownload(const x::Window& window,
                                                   const fs::path& viewFile, const fs::path& home) {
  const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string before = readFileIfThere(viewFile);
    std::this_thread::sleep_for(500ms);
    if (before.empty() || readFileIfThere(viewFile) != before) continue;
    std::optional<ShownView> shown = parseViewText(before);
    // Part way: nginx counts its own framing towards the first MiB, so a little
    // less than that of the body arrives before the drip.
    if (!shown || shown->view.value < (1 << 19)) continue;
    QImage shot = x::screenshot(window.id, home / "window.png");
    if (readFileIfThere(viewFile) == before) return StillFrame{std::move(shot), std::move(*shown)};
  }
  return std::nullopt;
}

// The first MiB of each answer at full speed, then a byte a second: the
// progress stands still part way.
constexpr const char* kStandStillAfterAMiB = "limit_rate_after 1m; limit_rate 1;";

// What the renderer draws for the shown view on a client area `width` wide.
QImage expectedFrame(ShownView shown, int width, const fs::path& home) {
  shown.view.bar = ui::barRect(width);
  const QImage expected = offscreenRenderer()
                              .render({shown.view, L"", shown.version, UpdateState::Downloading})
                              .copy(0, 0, width, ui::kWindowHeight)
                              .convertToFormat(QImage::Format_RGB32);
  expected.save(QString::fromStdString((home / "expected.png").string()));
  return expected;
}

// The bar's fill and colours and the text rows of the window against the renderer's frame.
void expectSameBarAndRows(const QImage& shot, const QImage& expected, const ui::Rect& bar,
                          const ui::ProgressView& view) {
  const int expectedFill = fillWidth(expected, bar);
  ASSERT_EQ(expectedFill,
            ui::barFillWidth(view.value, view.maximum, ui::barTrackWidth(bar)).value_or(-1));
  ASSERT_GT(expectedFill, 100);
  ASSERT_LT(expectedFill, bar.width() - 100);
  EXPECT_LE(std::abs(fillWidth(shot, bar) - expectedFill), 2) << "window " << fillWidth(shot, bar);
  // The fill's gradient, the track beyond it, and the panel past the bar's end.
  for (const int x : {bar.left + 3, bar.left + expectedFill / 2, bar.left + expectedFill - 4,
                      bar.left + expectedFill + 12, bar.right - 20, bar.right + 5}) {
    for (int y = bar.top; y < bar.bottom; ++y) {
      EXPECT_LE(channelDistance(shot.pixel(x, y), expected.pixel(x, y)), 3)
          << "at " << x << "," << y;
    }
  }
  for (ui::Rect row : {ui::statusRow(), ui::versionRow()}) {
    row.right = std::min(row.right, shot.width());
    EXPECT_LT(differingShare(shot, expected, row), 0.01) << "row at " << row.top;
  }
}

TEST_F(XLauncher, TheWindowShowsWhatTheRendererDrawsDuringADownload) {
  writeFile(root_ / "game-src" / "data" / "big.pak", incompressible(3 << 20));
  publish("1.0.0");
  serve({.extraDirectives = kStandStillAfterAMiB});
  const fs::path home = root_ / "home";
  const fs::path viewFile = home / "view.txt";
  auto launcher = start(home, {}, {{"SOLVANE_TEST_VIEW_FILE", viewFile.string()}});
  const auto window = x::waitForWindow(launcher->pid(), x::isMainWindow);
  ASSERT_TRUE(window) << diagnostics(home);
  const auto still = stillFrameDuringDownload(*window, viewFile, home);
  ASSERT_TRUE(still) << "the download never stood still; " << diagnostics(home);
  ASSERT_EQ(still->shot.size(), QSize(ui::kWindowWidth, ui::kWindowHeight));
  const QImage expected = expectedFrame(still->shown, ui::kWindowWidth, home);
  expectSameBarAndRows(still->shot, expected, ui::barRect(), still->shown.view);
}

// Run by scripts/x_lane.sh on a screen of its own, 1024 x 768.
TEST_F(XLauncher, OnASmallScreenTheWholeFrameFitsAndTheBarFollowsTheWidth) {
  const std::vector<int> area = x::workArea();
  ASSERT_EQ(area, (std::vector<int>{0, 0, 1024, 768})) << "needs a 1024 x 768 screen";
  writeFile(root_ / "game-src" / "data" / "big.pak", incompressible(3 << 20));
  publish("1.0.0");
  serve({.extraDirectives = kStandStillAfterAMiB});
  const fs::path home = root_ / "home";
  const fs::path viewFile = home / "view.txt";
  auto launcher = start(home, {}, {{"SOLVANE_TEST_VIEW_FILE", viewFile.string()}});
  // Once framed, the window is placed again with the frame's size.
  ASSERT_TRUE(waitForLineStarting(home / "status.log", "window\tclient area placed at "))
      << diagnostics(home);
  const auto window = x::waitForWindow(launcher->pid(), x::isMainWindow);
  ASSERT_TRUE(window) << diagnostics(home);
  const std::vector<int> frame = x::frameExtents(window->id);
  ASSERT_EQ(frame.size(), 4u);
  // The whole frame, its buttons included, on the screen.
  EXPECT_EQ(window->width, 1024 - frame[0] - frame[1]);
  EXPECT_GE(window->x - frame[0], 0);
  EXPECT_LE(window->x + window->width + frame[1], 1024);
  EXPECT_GE(window->y - frame[2], 0);
  EXPECT_LE(window->bottom() + frame[3], 768);

  const auto still = stillFrameDuringDownload(*window, viewFile, home);
  ASSERT_TRUE(still) << "the download never stood still; " << diagnostics(home);
  ASSERT_EQ(still->shot.size(), QSize(window->width, ui::kWindowHeight));
  const QImage expected = expectedFrame(still->shown, window->width, home);
  expectSameBarAndRows(still->shot, expected, ui::barRect(window->width), still->shown.view);
}

}  // namespace
}  // namespace solvane::test

// fontconfig keeps its caches until the process ends and never frees them;
// that is the library's own business, not a leak of the launcher.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
