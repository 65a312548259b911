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

#include "core/text_table.h"
#include "launcher_process_win.h"
#include "ui/drawing_plan.h"
#include "ui/geometry.h"

namespace solvane::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// The client area as it is on screen, 32 bits a pixel, top row first.
class ClientPixels {
 public:
  explicit ClientPixels(HWND window) : pixels_(ui::kWindowWidth * ui::kWindowHeight) {
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = ui::kWindowWidth;
    info.bmiHeader.biHeight = -ui::kWindowHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, ui::kWindowWidth, ui::kWindowHeight, screen, 0, 0, SRCCOPY);
    GdiFlush();
    std::copy_n(static_cast<const std::uint32_t*>(bits), pixels_.size(), pixels_.begin());
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);
  }

  void save(const fs::path& file) const {
    std::string out = "P6\n" + std::to_string(ui::kWindowWidth) + " " +
                      std::to_string(ui::kWindowHeight) + "\n255\n";
    for (int y = 0; y < ui::kWindowHeight; ++y) {
      for (int x = 0; x < ui::kWindowWidth; ++x) {
        const Rgb p = at(x, y);
        out += static_cast<char>(p.r);
        out += static_cast<char>(p.g);
        out += static_cast<char>(p.b);
      }
    }
    writeFile(file, out);
  }

  Rgb at(int x, int y) const {
    const std::uint32_t p = pixels_[static_cast<std::size_t>(y) * ui::kWindowWidth + x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
  }

  // Pixels in `row` (across the bar's width) close to `colour`.
  int countNear(const ui::Rect& row, Rgb colour, int tolerance) const {
    int count = 0;
    for (int y = row.top; y < row.bottom; ++y) {
      for (int x = row.left; x < row.right; ++x) count += distance(at(x, y), colour) <= tolerance;
    }
    return count;
  }

 private:
  std::vector<std::uint32_t> pixels_;
};

bool isFill(Rgb p) { return p.b > 200 && p.g > 140 && p.r > 90; }

int fillWidth(const ClientPixels& shot) {
  const ui::Rect bar = ui::barRect();
  const int row = (bar.top + bar.bottom) / 2;
  int width = 0;
  while (bar.left + width < bar.right && isFill(shot.at(bar.left + width, row))) ++width;
  return width;
}

Rgb fromArgb(std::uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
          static_cast<int>(argb & 0xFF)};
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
    shot.emplace(window);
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
