/*
 * Derives the tick interval, the window's place and the layout rows by plain arithmetic. The rows
 * are stacked upwards from the window's bottom edge: the bar is fixed first, and the status and
 * version rows take their position from it.
 */
#include "ui/geometry.h"

#include <algorithm>

namespace solvane::ui {

std::int32_t tickIntervalMs(double refreshRateHz) {
  float rate = static_cast<float>(refreshRateHz);
  // Written as a negated range test so that NaN also becomes 60, which gives 16 ms.
  if (!(rate >= 30.0f && rate <= 240.0f)) rate = 60.0f;
  return static_cast<std::int32_t>(1000.0f / rate);
}

WindowPlacement windowPlacement(const Rect& workArea, const FrameMargins& margins) {
  const std::int32_t sideMargins = margins.left + margins.right;
  const std::int32_t clientWidth =
      std::clamp(workArea.width() - sideMargins, kMinClientWidth, kWindowWidth);
  const std::int32_t frameWidth = clientWidth + sideMargins;
  const std::int32_t frameHeight = kWindowHeight + margins.top + margins.bottom;
  const auto centred = [](std::int32_t start, std::int32_t room, std::int32_t size) {
    return start + static_cast<std::int32_t>((room - size) * 0.5);
  };
  const std::int32_t x = frameWidth > workArea.width()
                             ? workArea.left
                             : centred(workArea.left, workArea.width(), frameWidth);
  const std::int32_t y = frameHeight > workArea.height()
                             ? workArea.bottom - frameHeight
                             : centred(workArea.top, workArea.height(), frameHeight);
  return {{x, y}, clientWidth};
}

Rect panelRect() { return {0, kWindowHeight - kPanelHeight, kWindowWidth, kWindowHeight}; }

Rect barRect(std::int32_t clientWidth) {
  const Rect panel = panelRect();
  const std::int32_t bottom = kWindowHeight - kBarBottomMargin;
  // At the full width this is 20, 706, 1262, 714; the status row then spans 684 to 702 and the
  // version row 662 to 680.
  return {panel.left + kBarInset, bottom - kBarHeight, clientWidth - kBarInset, bottom};
}

Rect statusRow() {
  const Rect bar = barRect();
  const std::int32_t top = bar.top - kLineHeight - kLineGap;
  return {bar.left, top, bar.right, top + kLineHeight};
}

Rect versionRow() {
  const Rect bar = barRect();
  const std::int32_t top = bar.top - 2 * (kLineHeight + kLineGap);
  return {bar.left, top, bar.right, top + kLineHeight};
}

Size fitImageSize(Size source, Size target) {
  if (source.width <= 0 || source.height <= 0) return {0, 0};
  const double aspect = static_cast<double>(source.width) / source.height;
  // Only one side is bound to the target, so the other may exceed it: 400 x 300 into 1282 x 722
  // gives 1282 x 961. A square image takes the target height.
  if (source.width > source.height) {
    return {target.width, static_cast<std::int32_t>(target.width / aspect)};
  }
  return {static_cast<std::int32_t>(target.height * aspect), target.height};
}

}  // namespace solvane::ui
