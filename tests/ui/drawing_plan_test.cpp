/*
 * Checks the list of drawing steps that planFrame() returns for a view, and the width that
 * barFillWidth() gives the progress bar, without drawing anything. The tests pass in a text
 * measure with fixed sizes, so every expected position can be worked out by hand. Steps are looked
 * up by index or picked out by kind, and their order counts.
 */
#include "ui/drawing_plan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace solvane::ui {
namespace {

// Each character is 10 pixels wide, a line 20 high.
TextExtent tenPerCharacter(std::wstring_view text) {
  return {10.0f * static_cast<float>(text.size()), 20.0f};
}

// Keeps the order of the plan, so front(), back() and the indexes below speak of the order of
// drawing.
std::vector<DrawStep> stepsOf(const std::vector<DrawStep>& plan, DrawKind kind) {
  std::vector<DrawStep> found;
  std::copy_if(plan.begin(), plan.end(), std::back_inserter(found),
               [kind](const DrawStep& step) { return step.kind == kind; });
  return found;
}

TEST(DrawingPlan, BarFillWidthIsCappedAtNinetyNineAndAHalfPercent) {
  struct Case {
    std::int64_t value, maximum;
    std::optional<std::int32_t> width;
  };
  // Fractions of a pixel are dropped: 99 of 100 gives 1229.58, so 1229, and the cap of 99.5
  // percent gives 1235.79, so 1235. With a maximum of 0, a value of 0 has no width at all, while 5
  // gets the capped one.
  const Case cases[] = {{0, 100, 0},      {50, 100, 621},       {100, 100, 1235},
                        {500, 100, 1235}, {0, 0, std::nullopt}, {5, 0, 1235},
                        {-5, 100, 0},     {99, 100, 1229},      {1, 3, 414}};
  for (const Case& c : cases) {
    EXPECT_EQ(barFillWidth(c.value, c.maximum, 1242), c.width) << c.value << "/" << c.maximum;
  }
}

TEST(DrawingPlan, HiddenProgressDrawsOnlyArtworkAndRows) {
  ProgressView view;
  const auto plan = planFrame(
      {view, L"Checking for updates...", L"", UpdateState::CheckingForUpdates}, tenPerCharacter);
  // The background, the shade and the status row. The empty version text adds no step, and neither
  // does the hidden progress bar.
  ASSERT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan[0].image, Artwork::Background);
  EXPECT_EQ(plan[1].image, Artwork::BottomShade);
  EXPECT_EQ(plan[1].rect.y, 509.0f);
  EXPECT_EQ(plan[2].kind, DrawKind::Text);
  EXPECT_EQ(plan[2].rect, (RectF{20, 684, 1242, 18}));
  EXPECT_EQ(plan[2].argb, colour::White);
}

TEST(DrawingPlan, RowsAndTheirColours) {
  ProgressView view;
  struct Case {
    UpdateState state;
    const wchar_t* version;
    std::uint32_t statusColour;
    std::size_t texts;
  };
  const Case cases[] = {
      {UpdateState::UpdatingLauncher, L"Version: v1.0.0/v1.0.1", colour::Gold, 2},
      {UpdateState::CheckingForUpdates, L"Version: v1.0.0/v1.0.1", colour::White, 2},
      {UpdateState::LauncherUpdated, L"", colour::White, 1}};
  for (const Case& c : cases) {
    const auto texts =
        stepsOf(planFrame({view, L"status", c.version, c.state}, tenPerCharacter), DrawKind::Text);
    ASSERT_EQ(texts.size(), c.texts);
    // The status row is the last text drawn, after the version row if there is one.
    EXPECT_EQ(texts.back().argb, c.statusColour);
    if (c.texts == 2) {
      EXPECT_EQ(texts.front().argb, colour::LightGrey);
      EXPECT_EQ(texts.front().rect.y, 662.0f);
    }
  }
}

TEST(DrawingPlan, ProgressBarAndThePiecesReadAsOneLine) {
  ProgressView view;
  view.visible = true;
  view.value = 100;
  view.maximum = 100;
  view.progressText = L"Updating [3M/10M] (";  // 19 characters
  view.percentText = L"30%";                   // 3
  view.speedText = L") Download speed 1.00MB/s";
  const auto plan = planFrame({view, L"", L"", UpdateState::Downloading}, tenPerCharacter);

  const auto fills = stepsOf(plan, DrawKind::FillRect);
  ASSERT_EQ(fills.size(), 1u);
  EXPECT_EQ(fills[0].rect, (RectF{20, 706, 1242, 8}));
  EXPECT_EQ(fills[0].argb, colour::ShadeBlack);
  const auto stretched = stepsOf(plan, DrawKind::Stretch);
  // The track comes before the fill, so the fill is drawn over it.
  ASSERT_EQ(stretched.size(), 2u);
  EXPECT_EQ(stretched[0].image, Artwork::Track);
  EXPECT_EQ(stretched[1].image, Artwork::Fill);
  // 100 of 100 still stops at 1235 of the 1242 pixels. The fill lies one pixel inside the 8-pixel
  // bar at the top and bottom: 706 + 1 = 707, height 6.
  EXPECT_EQ(stretched[1].rect, (RectF{20, 707, 1235, 6}));

  const auto texts = stepsOf(plan, DrawKind::Text);
  ASSERT_EQ(texts.size(), 3u);
  // Each measured piece is widened by the padding on both of its sides.
  const float pad = 2 * kTextPadding;
  EXPECT_EQ(texts[0].rect.x, 20.0f);
  EXPECT_EQ(texts[0].rect.y, 684.0f);
  // The first piece is 19 characters, 190 pixels, plus the padding; the second starts at its end,
  // moved 6 pixels to the left to close the gap.
  EXPECT_EQ(texts[1].rect.x, 20.0f + 190.0f + pad - 6);
  EXPECT_EQ(texts[1].argb, colour::LightBlue);
  // The 11 pixels are counted from the unshifted ends of both pieces, not added to the 6 above.
  EXPECT_EQ(texts[2].rect.x, 20.0f + (190.0f + pad) + (30.0f + pad) - 11);
  EXPECT_EQ(texts[2].argb, colour::White);
}

}  // namespace
}  // namespace solvane::ui
