// What Solvane.exe's window shows on screen under Wine while a download
// stands part way, read back from the window and held against the Linux
// renderer's frame of the same view (drawn on the host): the bar's fill width
// and colours, the text rows, the artwork. Font rasterisation differs between
// systems, so text is compared by the boxes it covers.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client_pixels_win.h"
#include "core/text_table.h"
#include "launcher_process_win.h"
#include "shown_view.h"
#include "support/host_broker_win.h"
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

// The Linux renderer's frame for the same view, drawn on the host.
ClientPixels linuxFrame(const std::string& viewText) {
  const HostAnswer answer =
      askHost("run", {{"command", shellQuote(SOLVANE_HOST_VIEW_IMAGE)}, {"stdin", viewText}});
  const auto outSize = static_cast<std::size_t>(answer.numbers.at("out"));
  if (answer.numbers.at("status") != 0) {
    throw std::runtime_error("solvane-view-image failed: " + answer.payload.substr(outSize));
  }
  return ClientPixels::fromPpm(std::string_view(answer.payload).substr(0, outSize));
}

// The smallest box around the pixels in `area` near `colour`.
struct InkBox {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom exclusive
  bool empty() const { return right <= left; }
};

InkBox inkBox(const ClientPixels& image, const ui::Rect& area, Rgb colour, int tolerance) {
  InkBox box{area.right, area.bottom, area.left, area.top};
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (distance(image.at(x, y), colour) > tolerance) continue;
      box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
             std::max(box.bottom, y + 1)};
    }
  }
  return box;
}

std::string describe(const InkBox& box) {
  if (box.empty()) return "none";
  return "x " + std::to_string(box.left) + ".." + std::to_string(box.right) + ", y " +
         std::to_string(box.top) + ".." + std::to_string(box.bottom);
}

Rgb average(const ClientPixels& image, const ui::Rect& area) {
  long long r = 0, g = 0, b = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const Rgb p = image.at(x, y);
      r += p.r, g += p.g, b += p.b;
    }
  }
  const long long count = static_cast<long long>(area.width()) * area.height();
  return {static_cast<int>(r / count), static_cast<int>(g / count), static_cast<int>(b / count)};
}

TEST_F(WindowsLauncher, TheWindowDuringADownloadMatchesTheLinuxRenderersFrame) {
  publishWith("big.pak", incompressible(3 << 20));
  // The first MiB of each answer at full speed, then a byte a second: the
  // progress stands still part way.
  serve("limit_rate_after 1m; limit_rate 1;");
  const fs::path viewFile = root_ / "home" / "view.txt";
  ScopedEnv view("SOLVANE_TEST_VIEW_FILE", viewFile.string());
  auto launcher = start("home");

  std::string viewText;
  std::optional<ShownView> shown;
  std::optional<ClientPixels> shot;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    viewText = readFileIfThere(viewFile);
    std::this_thread::sleep_for(500ms);
    if (viewText.empty() || readFileIfThere(viewFile) != viewText) continue;
    shown = parseViewText(viewText);
    if (!shown || shown->view.value < (1 << 19)) continue;
    HWND window = launcherWindow();
    if (window == nullptr) continue;
    shot = screenshotOf(window);
    if (readFileIfThere(viewFile) == viewText) break;
    shot.reset();
  }
  ASSERT_TRUE(shown && shot) << "the download never stood still; " << readFileIfThere(log("home"));
  const ClientPixels expected = linuxFrame(viewText);
  // Kept beside the status log for a look when a check fails.
  shot->save(root_ / "home" / "window.ppm");
  expected.save(root_ / "home" / "linux.ppm");
  if (const char* keep = std::getenv("SOLVANE_TEST_KEEP_SHOT")) {
    shot->save(fs::path(keep) / "window.ppm");
    expected.save(fs::path(keep) / "linux.ppm");
  }

  // The bar: the same fill width, the one the drawing plan gives for the
  // view, and the same colours along it (the fill's gradient squeezed into
  // its width, then the grey track).
  const ui::Rect bar = ui::barRect();
  const int planFill =
      ui::barFillWidth(shown->view.value, shown->view.maximum, ui::barTrackWidth(bar)).value_or(-1);
  ASSERT_GT(planFill, 100);
  ASSERT_LT(planFill, 1100);
  EXPECT_LE(std::abs(fillWidth(expected) - planFill), 1) << "Linux " << fillWidth(expected);
  EXPECT_LE(std::abs(fillWidth(*shot) - planFill), 2) << "window " << fillWidth(*shot);
  const int middle = (bar.top + bar.bottom) / 2;
  const int track = ui::barTrackWidth(bar);
  for (const int x : {2, planFill / 4, planFill / 2, 3 * planFill / 4, planFill - 4, planFill + 12,
                      (planFill + track) / 2, track - 6}) {
    for (const int y : {bar.top + 2, middle, bar.bottom - 3}) {
      EXPECT_LE(distance(shot->at(bar.left + x, y), expected.at(bar.left + x, y)), 12)
          << "bar pixel " << x << "," << y - bar.top;
    }
  }

  // Text: the progress pieces in the status row (white, the percentage in
  // light blue between the other two) and the version line in light grey
  // stand on the same rows and start at the same places. Glyphs are
  // rasterised by each system's own font engine (Wine's with hinted widths,
  // a few per cent wider), so the boxes they cover are compared, and where
  // a piece ends only within a share of its width.
  const ui::Rect status = ui::statusRow();
  const InkBox percentage = inkBox(expected, status, fromArgb(ui::colour::LightBlue), 24);
  ASSERT_FALSE(percentage.empty());
  struct Piece {
    const char* what;
    ui::Rect area;
    std::uint32_t colour;
  };
  for (const Piece& piece : {Piece{"progress text",
                                   {status.left, status.top, percentage.left - 1, status.bottom},
                                   ui::colour::White},
                             Piece{"percentage", status, ui::colour::LightBlue},
                             Piece{"speed",
                                   {percentage.right + 1, status.top, status.right, status.bottom},
                                   ui::colour::White},
                             Piece{"version line", ui::versionRow(), ui::colour::LightGrey}}) {
    const InkBox want = inkBox(expected, piece.area, fromArgb(piece.colour), 24);
    const InkBox got = inkBox(*shot, piece.area, fromArgb(piece.colour), 24);
    const std::string both =
        std::string(piece.what) + ": Linux " + describe(want) + ", window " + describe(got);
    ASSERT_FALSE(want.empty() || got.empty()) << both;
    EXPECT_LE(std::abs(got.top - want.top), 2) << both;
    EXPECT_LE(std::abs(got.bottom - want.bottom), 2) << both;
    EXPECT_LE(std::abs(got.left - want.left), 3) << both;
    EXPECT_LE(std::abs(got.right - want.right), 3 + (want.right - want.left) / 20) << both;
  }
  // Nothing drawn in the band above the version line.
  const ui::Rect version = ui::versionRow();
  const ui::Rect above{bar.left, version.top - 30, bar.right, version.top - 4};
  EXPECT_TRUE(inkBox(*shot, above, fromArgb(ui::colour::White), 40).empty());
  EXPECT_TRUE(inkBox(*shot, above, fromArgb(ui::colour::LightGrey), 24).empty());

  // The artwork: the same colours on average across the window's bands.
  for (int top = 0; top + 120 <= ui::kWindowHeight; top += 120) {
    const ui::Rect band{0, top, ui::kWindowWidth, top + 120};
    EXPECT_LE(distance(average(*shot, band), average(expected, band)), 4) << "band at " << top;
  }
}

}  // namespace
}  // namespace solvane::test
