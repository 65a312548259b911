/*
 * Pins the launcher window's layout arithmetic to exact pixels: the timer interval, the window's
 * place on the screen, the fixed rows and the size of a scaled image. Most tests run a table of
 * inputs with expected results and print the failing input. The placement test also checks each
 * result against general rules, so a wrong number in its table does not pass unnoticed. The tests
 * share no state.
 */
#include "ui/geometry.h"

#include <gtest/gtest.h>

namespace solvane::ui {
namespace {

TEST(Geometry, TickIntervalFollowsTheRefreshRateWithinItsRange) {
  // The interval is 1000 / rate cut down to whole milliseconds: 1000 / 144 = 6.94 gives 6. Rates
  // from 30 to 240 count, both ends included; outside them, as for 29, 241, 0 or -5, the result is
  // 16.
  const std::pair<double, std::int32_t> cases[] = {
      {60, 16}, {144, 6}, {240, 4}, {30, 33}, {0, 16}, {29, 16}, {241, 16}, {59.94, 16}, {-5, 16}};
  for (const auto& [rate, interval] : cases) {
    EXPECT_EQ(tickIntervalMs(rate), interval) << rate;
  }
}

TEST(Geometry, WindowFitsTheWorkAreaAndKeepsItsBottomRowsInView) {
  struct Case {
    Rect workArea;
    FrameMargins margins;
    Point frameAt;
    std::int32_t clientWidth;
  };
  const FrameMargins none{};
  // In the order left, top, right, bottom. The frame is then 1282 + 2 = 1284 wide and 722 + 21 =
  // 743 high.
  const FrameMargins titled{1, 20, 1, 1};
  // A frame that fits is centred: (1920 - 1282) / 2 = 319 and (1080 - 722) / 2 = 179, plus the
  // work area's own left and top. One that is too high is set on the bottom edge instead, as in
  // 728 - 743 = -15, which pushes its title off the top.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, none, {319, 179}, 1282},
      {{0, 0, 1282, 722}, none, {0, 0}, 1282},
      // A 1024 x 768 screen: the client area narrows so the frame spans it.
      {{0, 0, 1024, 768}, none, {0, 23}, 1024},
      {{0, 0, 1024, 768}, titled, {0, 12}, 1022},
      {{0, 0, 1366, 768}, titled, {41, 12}, 1282},
      // 1366 x 768 with a 40-pixel panel at the bottom: the frame (743 high)
      // does not fit; its bottom edge sits on the panel.
      {{0, 0, 1366, 728}, titled, {41, -15}, 1282},
      {{0, 0, 1366, 728}, none, {42, 3}, 1282},
      // Panels at the top and on the left.
      {{48, 30, 1920, 1080}, none, {343, 194}, 1282},
      {{0, 24, 1280, 720}, {4, 28, 4, 4}, {0, -34}, 1272},
      {{100, 0, 1124, 768}, titled, {100, 12}, 1022},
      // Narrower than the narrowest client area: the frame starts at the left edge.
      {{100, 0, 300, 600}, titled, {100, -143}, kMinClientWidth},
  };
  for (const Case& c : cases) {
    const WindowPlacement placed = windowPlacement(c.workArea, c.margins);
    const Point at = placed.frameAt;
    EXPECT_EQ(placed, (WindowPlacement{c.frameAt, c.clientWidth}))
        << c.workArea.width() << "x" << c.workArea.height() << " at " << c.workArea.left << ","
        << c.workArea.top << ": " << at.x << "," << at.y << " " << placed.clientWidth;
    const std::int32_t frameRight = at.x + placed.clientWidth + c.margins.left + c.margins.right;
    EXPECT_GE(at.x, c.workArea.left);
    // A work area narrower than the narrowest frame cannot hold the right edge, so only the left
    // edge is checked there.
    if (c.workArea.width() >= kMinClientWidth + c.margins.left + c.margins.right) {
      EXPECT_LE(frameRight, c.workArea.right);
    }
    const std::int32_t clientTop = at.y + c.margins.top;
    const std::int32_t frameHeight = kWindowHeight + c.margins.top + c.margins.bottom;
    // Less strict than the full frame height: the client area and bottom margin may fit where the
    // title does not. At 728 rows they need 723, so the progress bar must be in view although the
    // frame starts at -15.
    if (kWindowHeight + c.margins.bottom <= c.workArea.height()) {
      EXPECT_LE(clientTop + kWindowHeight + c.margins.bottom, c.workArea.bottom);
      EXPECT_GE(clientTop + barRect().top, c.workArea.top);
    }
    if (frameHeight <= c.workArea.height()) {
      EXPECT_GE(at.y, c.workArea.top);
    }
  }
}

TEST(Geometry, PanelBarAndTextRows) {
  EXPECT_EQ(panelRect(), (Rect{0, 509, 1282, 722}));
  EXPECT_EQ(barRect(), (Rect{20, 706, 1262, 714}));
  // A narrower client area moves only the right end: 1022 - 20 = 1002.
  EXPECT_EQ(barRect(1022), (Rect{20, 706, 1002, 714}));
  EXPECT_EQ(statusRow().top, 684);
  EXPECT_EQ(versionRow().top, 662);
  EXPECT_EQ(statusRow().height(), 18);
}

TEST(Geometry, FitImageKeepsTheAspectRatio) {
  struct Case {
    Size source, target, fitted;
  };
  // A wide source takes the target's width and its height follows, cut down: 1440 * 1282 / 2560 =
  // 721.1 gives 721. For a tall or square source the height decides, so 64 x 64 in 10 x 32 becomes
  // 32 x 32, wider than its target. A source without width gives an empty size.
  const Case cases[] = {
      {{2560, 1440}, {1282, 722}, {1282, 721}},
      {{1280, 213}, {1282, 213}, {1282, 213}},
      {{1240, 6}, {1242, 8}, {1242, 6}},
      {{1240, 4}, {1242, 6}, {1242, 4}},
      {{100, 200}, {50, 50}, {25, 50}},
      {{64, 64}, {10, 32}, {32, 32}},
      {{0, 10}, {50, 50}, {0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fitImageSize(c.source, c.target), c.fitted)
        << c.source.width << "x" << c.source.height;
  }
}

}  // namespace
}  // namespace solvane::ui
