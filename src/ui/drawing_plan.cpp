/*
 * Turns the inputs of one paint into an ordered list of draw steps, back to front: the two images,
 * then the progress bar and its texts when the view is visible, then the version and status lines.
 * Nothing is drawn here, and text widths come from the caller's measure function. The UI tick uses
 * the two bar width helpers as well, to decide whether the bar needs repainting, so a change to
 * their rounding affects both what is drawn and when.
 */
#include "ui/drawing_plan.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace solvane::ui {

namespace {

RectF toRectF(const Rect& rect) {
  return {static_cast<float>(rect.left), static_cast<float>(rect.top),
          static_cast<float>(rect.width()), static_cast<float>(rect.height())};
}

DrawStep textStep(std::wstring_view text, RectF rect, std::uint32_t argb) {
  return {DrawKind::Text, Artwork::Background, rect, argb, std::wstring(text)};
}

void planProgressBar(const ProgressView& view, std::vector<DrawStep>& steps) {
  const std::int32_t x = view.bar.left;
  const std::int32_t y = view.bar.top;
  const std::int32_t h = view.bar.height();
  const std::int32_t trackWidth = barTrackWidth(view.bar);
  const float height = static_cast<float>(std::abs(h));
  const RectF track{static_cast<float>(x), static_cast<float>(y), static_cast<float>(trackWidth),
                    height};
  // Later steps cover earlier ones, so the shade must come first, the track image over it and the
  // fill last.
  steps.push_back({DrawKind::FillRect, Artwork::Background, track, colour::ShadeBlack, {}});
  steps.push_back({DrawKind::Stretch, Artwork::Track, track, 0, {}});
  // Only 0 of 0 leaves out the fill step; a width of 0 still adds one.
  if (auto fill = barFillWidth(view.value, view.maximum, trackWidth)) {
    // The fill sits one pixel inside the track at top and bottom: a bar 8 high gets a fill 6 high.
    const RectF rect{static_cast<float>(x), static_cast<float>(y + 1), static_cast<float>(*fill),
                     height - 2};
    steps.push_back({DrawKind::Stretch, Artwork::Fill, rect, 0, {}});
  }
}

void planProgressText(const ProgressView& view, const MeasureText& measure,
                      std::vector<DrawStep>& steps) {
  const RectF layout{static_cast<float>(view.bar.left),
                     static_cast<float>(view.bar.top - kLineHeight - kLineGap),
                     static_cast<float>(view.bar.width()), static_cast<float>(kLineHeight)};
  auto box = [&](std::wstring_view text) {
    const TextExtent extent = measure(text);
    return RectF{layout.x, layout.y, extent.advance + 2 * kTextPadding, extent.height};
  };
  const RectF b1 = box(view.progressText);
  RectF b2 = box(view.percentText);
  RectF b3 = box(view.speedText);
  // Each box is its advance plus 6, so taking 6 off starts the percent text where the first
  // advance ends. With advances 100 and 30 the widths are 106 and 36: b2 starts at +100 and b3 at
  // +131, which leaves one pixel between percent and speed.
  b2.x = b2.x + b1.width - 6;
  b3.x = layout.x + b1.width + b2.width - 11;
  steps.push_back(textStep(view.progressText, b1, colour::White));
  steps.push_back(textStep(view.percentText, b2, colour::LightBlue));
  steps.push_back(textStep(view.speedText, b3, colour::White));
}

}  // namespace

std::int32_t barTrackWidth(const Rect& bar) {
  // The tenth is truncated to whole pixels, so a bar 8 high loses nothing and the track of the
  // 1242 wide bar is 1242.
  return bar.right - static_cast<std::int32_t>(bar.height() * 0.1) - bar.left;
}

std::optional<std::int32_t> barFillWidth(std::int64_t value, std::int64_t maximum,
                                         std::int32_t trackWidth) {
  const float fraction = static_cast<float>(value) / static_cast<float>(maximum);
  if (std::isnan(fraction)) return std::nullopt;
  // A positive value of 0 divides to infinity and is capped here too. On a track of 1242, half
  // done gives 621 and complete gives 1235.
  const float limited = std::min(0.995f, fraction);
  const float scaled = limited * static_cast<float>(trackWidth);
  // Negative counts give no fill at all.
  if (!(scaled > 0.0f)) return 0;
  return std::min(trackWidth, static_cast<std::int32_t>(scaled));
}

std::vector<DrawStep> planFrame(const FrameInputs& inputs, const MeasureText& measure) {
  std::vector<DrawStep> steps;
  steps.push_back({DrawKind::Image, Artwork::Background, {0, 0, 0, 0}, 0, {}});
  steps.push_back({DrawKind::Image,
                   Artwork::BottomShade,
                   {0, static_cast<float>(kWindowHeight - kPanelHeight), 0, 0},
                   0,
                   {}});
  if (inputs.view.visible) {
    planProgressBar(inputs.view, steps);
    planProgressText(inputs.view, measure, steps);
  }
  if (!inputs.shownVersion.empty()) {
    steps.push_back(textStep(inputs.shownVersion, toRectF(versionRow()), colour::LightGrey));
  }
  // This row is also where the progress texts go; runUiTick hides the progress view when it takes
  // over a new status, so the two do not overlap.
  if (!inputs.shownStatus.empty()) {
    const std::uint32_t argb =
        inputs.state == UpdateState::UpdatingLauncher ? colour::Gold : colour::White;
    steps.push_back(textStep(inputs.shownStatus, toRectF(statusRow()), argb));
  }
  return steps;
}

}  // namespace solvane::ui
