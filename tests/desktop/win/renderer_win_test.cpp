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

#include "desktop/win32/gdiplus_win.h"
#include "desktop/win32/renderer_win.h"
#include "ui/drawing_plan.h"
#include "ui/geometry.h"

namespace solvane::desktop {
namespace {

struct Rgb {
  int r = 0;
  int g = 0;
  int b = 0;
};

int distance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

// A client-sized 32-bit surface to paint on, read back pixel by pixel.
class Surface {
 public:
  Surface() : dc_(CreateCompatibleDC(nullptr)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = ui::kWindowWidth;
    info.bmiHeader.biHeight = -ui::kWindowHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~Surface() {
    SelectObject(dc_, old_);
    DeleteObject(bitmap_);
    DeleteDC(dc_);
  }
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;

  HDC dc() const { return dc_; }
  Rgb at(int x, int y) const {
    GdiFlush();
    const std::uint32_t p = static_cast<const std::uint32_t*>(
        bits_)[static_cast<std::size_t>(y) * ui::kWindowWidth + x];
    return {static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF),
            static_cast<int>(p & 0xFF)};
  }
  int countNear(const ui::Rect& area, Rgb colour, int tolerance) const {
    int count = 0;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) count += distance(at(x, y), colour) <= tolerance;
    }
    return count;
  }

 private:
  HDC dc_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ old_ = nullptr;
  void* bits_ = nullptr;
};

Rgb fromArgb(std::uint32_t argb) {
  return {static_cast<int>((argb >> 16) & 0xFF), static_cast<int>((argb >> 8) & 0xFF),
          static_cast<int>(argb & 0xFF)};
}

class GdiplusRenderer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new GdiplusSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }

  void paint(const ui::FrameInputs& inputs) {
    const RECT all{0, 0, ui::kWindowWidth, ui::kWindowHeight};
    renderer_.paint(surface_.dc(), inputs, all);
  }

  // Fill pixels along the bar's middle row.
  int fillWidth() const {
    const ui::Rect bar = ui::barRect();
    const int row = (bar.top + bar.bottom) / 2;
    int width = 0;
    while (bar.left + width < bar.right) {
      const Rgb p = surface_.at(bar.left + width, row);
      if (!(p.b > 200 && p.g > 140 && p.r > 90)) break;
      ++width;
    }
    return width;
  }

  static GdiplusSession* session_;
  Renderer renderer_;
  Surface surface_;
};

GdiplusSession* GdiplusRenderer::session_ = nullptr;

TEST_F(GdiplusRenderer, ImagesAreFittedWithTheirAspectRatio) {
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
  const int track = ui::barTrackWidth(ui::barRect());
  const struct {
    std::int64_t value, maximum;
    int fill;
  } cases[] = {{0, 100, 0},
               {50, 100, track / 2},
               {100, 100, static_cast<int>(0.995f * static_cast<float>(track))},
               {500, 100, static_cast<int>(0.995f * static_cast<float>(track))},
               {0, 0, 0},
               {5, 0, static_cast<int>(0.995f * static_cast<float>(track))}};
  for (const auto& c : cases) {
    ui::ProgressView view;
    view.visible = true;
    view.value = c.value;
    view.maximum = c.maximum;
    paint({view, L"", L"", UpdateState::Downloading});
    EXPECT_NEAR(fillWidth(), c.fill, 1) << c.value << " of " << c.maximum;
    // The track beyond the fill, grey inside its black frame.
    const ui::Rect bar = ui::barRect();
    EXPECT_LE(distance(surface_.at(bar.left + track - 4, (bar.top + bar.bottom) / 2), {74, 74, 74}),
              6);
  }
}

TEST_F(GdiplusRenderer, WithoutTheProgressDisplayOnlyTheRowsAreDrawn) {
  ui::ProgressView view;  // not visible
  view.value = 50;
  view.maximum = 100;
  paint({view, L"Checking for updates...", L"Version: v1.0.0/v1.0.0",
         UpdateState::CheckingForUpdates});
  EXPECT_EQ(fillWidth(), 0);
  const ui::Rect bar = ui::barRect();
  EXPECT_EQ(surface_.countNear(bar, {74, 74, 74}, 6), 0) << "no track";
  EXPECT_GT(surface_.countNear(ui::statusRow(), fromArgb(ui::colour::White), 24), 20);
  EXPECT_GT(surface_.countNear(ui::versionRow(), fromArgb(ui::colour::LightGrey), 24), 20);
}

TEST_F(GdiplusRenderer, TheStatusRowIsGoldOnlyWhileTheLauncherUpdates) {
  ui::ProgressView view;
  const Rgb gold = fromArgb(ui::colour::Gold);
  const Rgb white = fromArgb(ui::colour::White);
  paint({view, L"Updating your launcher to v1.17", L"", UpdateState::UpdatingLauncher});
  EXPECT_GT(surface_.countNear(ui::statusRow(), gold, 24), 20);
  EXPECT_EQ(surface_.countNear(ui::statusRow(), white, 24), 0);
  paint({view, L"Updating your launcher to v1.17", L"", UpdateState::Downloading});
  EXPECT_EQ(surface_.countNear(ui::statusRow(), gold, 24), 0);
  EXPECT_GT(surface_.countNear(ui::statusRow(), white, 24), 20);
  // No version line: nothing light grey in its row.
  EXPECT_EQ(surface_.countNear(ui::versionRow(), fromArgb(ui::colour::LightGrey), 24), 0);
}

}  // namespace
}  // namespace solvane::desktop
