#include "ui/geometry.h"

#include <gtest/gtest.h>

namespace solvane::ui {
namespace {

TEST(Geometry, TickIntervalFollowsTheRefreshRateWithinItsRange) {
  const std::pair<double, std::int32_t> cases[] = {
      {60, 16}, {144, 6}, {240, 4}, {30, 33}, {0, 16}, {29, 16}, {241, 16}, {59.94, 16}, {-5, 16}};
  for (const auto& [rate, interval] : cases) {
    EXPECT_EQ(tickIntervalMs(rate), interval) << rate;
  }
}

TEST(Geometry, WindowIsCentredOnThePrimaryScreen) {
  EXPECT_EQ(centredWindowPosition(1920, 1080), (Point{319, 179}));
  EXPECT_EQ(centredWindowPosition(1282, 722), (Point{0, 0}));
  EXPECT_EQ(centredWindowPosition(1024, 768), (Point{-129, 23}));
}

TEST(Geometry, PanelBarAndTextRows) {
  EXPECT_EQ(panelRect(), (Rect{0, 509, 1282, 722}));
  EXPECT_EQ(barRect(), (Rect{20, 706, 1262, 714}));
  EXPECT_EQ(statusRow().top, 684);
  EXPECT_EQ(versionRow().top, 662);
  EXPECT_EQ(statusRow().height(), 18);
}

TEST(Geometry, FitImageKeepsTheAspectRatio) {
  struct Case {
    Size source, target, fitted;
  };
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
