// The GDI+ renderer drawing into a memory device context from the program's
// own resources (this test program carries the launcher's resource section):
// the fitted image sizes, and the bar, the rows and the status colour of the
// drawing plan as pixels.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client_pixels_win.h"
#include "desktop/win32/gdiplus_win.h"
#include "desktop/win32/renderer_win.h"
#include "ui/drawing_plan.h"
#include "ui/geometry.h"

namespace solvane::desktop {
namespace {

using test::distance;
using test::fromArgb;
using test::Rgb;

// A client-sized 32-bit surface to paint on.
class Surface {
 public:
  // A new memory device context holds only a 1x1 monochrome bitmap, so nothing useful can be
  // painted until the DIB section is selected into it. The bitmap that was there before is kept
  // for the destructor.
  Surface() : dc_(CreateCompatibleDC(nullptr)) {
    const BITMAPINFO info = test::clientBitmapInfo();
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
  }
  // The order matters: a bitmap cannot be deleted while it is selected into a device context, so
  // the old one goes back in first.
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  // The handles have one owner; a copy would delete them twice.
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  HDC dc() const { return dc_; }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

// The GDI+ session is shared by the whole suite, while each test gets its own renderer and
// surface.
class GdiplusRenderer : public ::testing::Test {
 protected:
  // GDI+ must be running before a test creates a Gdiplus object and until the last one is gone.
  // Setting it up per suite puts it around the fixture members too.
  static void SetUpTestSuite() { session_ = new GdiplusSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  // Repaints the whole client area, then reads the result back from the same surface. Successive
  // calls in a test paint over the previous frame.
  test::ClientPixels paint(const ui::FrameInputs& inputs) {
    const RECT all{0, 0, ui::kWindowWidth, ui::kWindowHeight};
    renderer_.paint(surface_.dc(), inputs, all);
    return test::ClientPixels(surface_.dc());
  }

  static GdiplusSession* session_;
  Renderer renderer_;
  Surface surface_;
};

GdiplusSession* GdiplusRenderer::session_ = nullptr;

TEST_F(GdiplusRenderer, ImagesAreFittedWithTheirAspectRatio) {
  // The expected sizes scale a source wider than high to the target width, the others to the
  // target height: 2560x1440 becomes 1282 wide and 1282 * 1440 / 2560 = 721 high. The square 64x64
  // follows the height, so its 40x40 is wider than the target's 30.
  const struct {
    int width, height, targetWidth, targetHeight, fittedWidth, fittedHeight;
  } cases[] = {{2560, 1440, 1282, 722, 1282, 721},
               {1280, 213, 1282, 213, 1282, 213},
               {1240, 6, 1242, 8, 1242, 6},
               {100, 200, 50, 50, 25, 50},
               {64, 64, 30, 40, 40, 40}};
  for (const auto& c : cases) {
    Gdiplus::Bitmap source(c.width, c.height, PixelFormat32bppARGB);
    const auto fitted = fitImage(source, c.targetWidth, c.targetHeight);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->GetWidth(), static_cast<UINT>(c.fittedWidth)) << c.width << "x" << c.height;
    EXPECT_EQ(fitted->GetHeight(), static_cast<UINT>(c.fittedHeight)) << c.width << "x" << c.height;
    EXPECT_EQ(fitted->GetPixelFormat(), source.GetPixelFormat());
  }
}

TEST_F(GdiplusRenderer, ThePngResourcesDecodeInTheirSizes) {
  const struct {
    int id, width, height;
  } cases[] = {
      {201, 2560, 1440}, {202, 410, 162}, {203, 1280, 213}, {204, 1240, 4}, {205, 1240, 6}};
  for (const auto& c : cases) {
    const auto image = loadPngResource(c.id);
    ASSERT_TRUE(image) << c.id;
    EXPECT_EQ(image->GetWidth(), static_cast<UINT>(c.width)) << c.id;
    EXPECT_EQ(image->GetHeight(), static_cast<UINT>(c.height)) << c.id;
  }
  EXPECT_FALSE(loadPngResource(299));
}

TEST_F(GdiplusRenderer, TheBarFillFollowsValueAndMaximum) {
  // The expected fill is the value's share of the track, but at most 99.5% of it: 500 of 100 fills
  // no more than 100 of 100. With a maximum of 0, a value of 0 leaves the bar empty and 5 fills
  // it.
  const int track = ui::barTrackWidth(ui::barRect());
  const struct {
    std::int64_t value, maximum;
    int fill;
  } cases[] = {{0, 100, 0},
               {50, 100, track / 2},
               // Widths at which the first column once went missing.
               {487, 1242, 487},
               {493, 1242, 493},
               {501, 1242, 501},
               {100, 100, static_cast<int>(0.995f * static_cast<float>(track))},
               {500, 100, static_cast<int>(0.995f * static_cast<float>(track))},
               {0, 0, 0},
               {5, 0, static_cast<int>(0.995f * static_cast<float>(track))}};
  for (const auto& c : cases) {
    ui::ProgressView view;
    view.visible = true;
    view.value = c.value;
    view.maximum = c.maximum;
    const test::ClientPixels shot = paint({view, L"", L"", UpdateState::Downloading});
    // One pixel of tolerance absorbs rounding in the scaled width.
    EXPECT_NEAR(test::fillWidth(shot), c.fill, 1) << c.value << " of " << c.maximum;
    // The track beyond the fill, grey inside its black frame.
    const ui::Rect bar = ui::barRect();
    // On a track of 1242 the longest fill is 1235 pixels, so column 1238 must stay grey even for a
    // full bar.
    EXPECT_LE(distance(shot.at(bar.left + track - 4, (bar.top + bar.bottom) / 2), {74, 74, 74}), 6);
  }
}

TEST_F(GdiplusRenderer, WithoutTheProgressDisplayOnlyTheRowsAreDrawn) {
  // Half progress is set on purpose: if the renderer ignored the flag, a fill would show.
  ui::ProgressView view;  // not visible
  view.value = 50;
  view.maximum = 100;
  const test::ClientPixels shot =
      paint({view, L"Checking for updates...", L"Version: v1.0.0/v1.0.0",
             UpdateState::CheckingForUpdates});
  EXPECT_EQ(test::fillWidth(shot), 0);
  const ui::Rect bar = ui::barRect();
  EXPECT_EQ(shot.countNear(bar, {74, 74, 74}, 6), 0) << "no track";
  // Text is judged by a count of pixels near its colour, not by exact shapes, since glyph edges
  // blend into the background.
  EXPECT_GT(shot.countNear(ui::statusRow(), fromArgb(ui::colour::White), 24), 20);
  EXPECT_GT(shot.countNear(ui::versionRow(), fromArgb(ui::colour::LightGrey), 24), 20);
}

TEST_F(GdiplusRenderer, TheStatusRowIsGoldOnlyWhileTheLauncherUpdates) {
  ui::ProgressView view;
  const Rgb gold = fromArgb(ui::colour::Gold);
  const Rgb white = fromArgb(ui::colour::White);
  const test::ClientPixels launcher =
      paint({view, L"Updating your launcher to v1.17", L"", UpdateState::UpdatingLauncher});
  EXPECT_GT(launcher.countNear(ui::statusRow(), gold, 24), 20);
  EXPECT_EQ(launcher.countNear(ui::statusRow(), white, 24), 0);
  // The same text as before with only the state changed, so the colour can depend on nothing else.
  const test::ClientPixels shot =
      paint({view, L"Updating your launcher to v1.17", L"", UpdateState::Downloading});
  EXPECT_EQ(shot.countNear(ui::statusRow(), gold, 24), 0);
  EXPECT_GT(shot.countNear(ui::statusRow(), white, 24), 20);
  // No version line: nothing light grey in its row.
  EXPECT_EQ(shot.countNear(ui::versionRow(), fromArgb(ui::colour::LightGrey), 24), 0);
}

}  // namespace
}  // namespace solvane::desktop
