// What Solvane.exe's window shows on screen under Wine while a download
// stands part way, read back from the window and held against the drawing
// plan: the bar's fill width and colours, and which text rows carry text.
// Font rasterisation differs between systems, so text is compared by rows.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client_pixels_win.h"
#include "core/text_table.h"
#include "launcher_process_win.h"
#include "ui/drawing_plan.h"
#include "ui/geometry.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the window shows on screen now.
ClientPixels screenshotOf(HWND window) {
  HDC screen = GetDC(window);
  ClientPixels shot(screen);
  ReleaseDC(window, screen);
  return shot;
}

struct ShownView {
  std::int64_t value = 0;
  std::int64_t maximum = 0;
  std::string version;
};

// The view file of the driven launcher (see player_actions.h).
std::optional<ShownView> readView(const fs::path& file) {
  std::istringstream stream(readFileIfThere(file));
  std::string value, maximum, progress, percent, speed, version;
  if (!std::getline(stream, value) || !std::getline(stream, maximum) ||
      !std::getline(stream, progress) || !std::getline(stream, percent) ||
      !std::getline(stream, speed) || !std::getline(stream, version)) {
    return std::nullopt;
  }
  return ShownView{std::stoll(value), std::stoll(maximum), version};
}

TEST_F(WindowsLauncher, TheWindowShowsTheBarAndTheRowsOfTheDrawingPlanDuringADownload) {
  publishWith("big.pak", incompressible(3 << 20));
  // The first MiB of each answer at full speed, then a byte a second: the
  // progress stands still part way.
  serve("limit_rate_after 1m; limit_rate 1;");
  const fs::path viewFile = root_ / "home" / "view.txt";
  ScopedEnv view("SOLVANE_TEST_VIEW_FILE", viewFile.string());
  auto launcher = start("home");

  std::optional<ShownView> shown;
  std::optional<ClientPixels> shot;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string before = readFileIfThere(viewFile);
    std::this_thread::sleep_for(500ms);
    if (before.empty() || readFileIfThere(viewFile) != before) continue;
    shown = readView(viewFile);
    if (!shown || shown->value < (1 << 19)) continue;
    HWND window = launcherWindow();
    if (window == nullptr) continue;
    shot = screenshotOf(window);
    if (readFileIfThere(viewFile) == before) break;
    shot.reset();
  }
  ASSERT_TRUE(shown && shot) << "the download never stood still; " << readFileIfThere(log("home"));

  // Kept beside the status log for a look when a check fails.
  shot->save(root_ / "home" / "window.ppm");
  if (const char* keep = std::getenv("SOLVANE_TEST_KEEP_SHOT")) shot->save(keep);
  const ui::Rect bar = ui::barRect();
  const int expectedFill =
      ui::barFillWidth(shown->value, shown->maximum, ui::barTrackWidth(bar)).value_or(-1);
  ASSERT_GT(expectedFill, 100);
  ASSERT_LT(expectedFill, 1100);
  EXPECT_LE(std::abs(fillWidth(*shot) - expectedFill), 2) << "window " << fillWidth(*shot);

  // The fill's gradient squeezed into its width, then the grey track beyond.
  const int middle = (bar.top + bar.bottom) / 2;
  EXPECT_LE(distance(shot->at(bar.left + 2, middle), {101, 155, 229}), 8);
  EXPECT_LE(distance(shot->at(bar.left + expectedFill / 2, middle), {151, 198, 239}), 8);
  EXPECT_LE(distance(shot->at(bar.left + expectedFill + 12, middle), {74, 74, 74}), 6);

  // Progress pieces in the status row (white, the percentage in light blue),
  // the version line above it in light grey, and no text above that.
  const ui::Rect status = ui::statusRow();
  const ui::Rect version = ui::versionRow();
  const ui::Rect above{bar.left, version.top - 30, bar.right, version.top - 4};
  const int statusWhite = shot->countNear(status, fromArgb(ui::colour::White), 24);
  const int statusBlue = shot->countNear(status, fromArgb(ui::colour::LightBlue), 24);
  const int versionGrey = shot->countNear(version, fromArgb(ui::colour::LightGrey), 24);
  const int versionBlue = shot->countNear(version, fromArgb(ui::colour::LightBlue), 24);
  EXPECT_GT(statusWhite, 20);
  EXPECT_GT(statusBlue, 10);
  EXPECT_GT(versionGrey, 20);
  // The percentage stands in the status row only.
  EXPECT_EQ(versionBlue, 0);
  EXPECT_EQ(shot->countNear(above, fromArgb(ui::colour::White), 40), 0);
  EXPECT_EQ(shot->countNear(above, fromArgb(ui::colour::LightGrey), 24), 0);
  EXPECT_FALSE(shown->version.empty());
}

}  // namespace
}  // namespace solvane::test
