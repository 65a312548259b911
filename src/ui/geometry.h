#pragma once

// The window's fixed layout in client pixels, and the few numbers derived from
// the screen. Pure arithmetic; any thread.

#include <cstdint>

namespace solvane::ui {

struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  std::int32_t width() const { return right - left; }
  std::int32_t height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Size {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const Size&) const = default;
};

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

inline constexpr std::int32_t kWindowWidth = 1282;
inline constexpr std::int32_t kWindowHeight = 722;
inline constexpr std::int32_t kPanelHeight = 213;
inline constexpr std::int32_t kLineHeight = 18;
inline constexpr std::int32_t kLineGap = 4;
inline constexpr std::int32_t kBarInset = 20;
inline constexpr std::int32_t kBarHeight = 8;
inline constexpr std::int32_t kBarBottomMargin = 8;
inline constexpr std::int32_t kBalloonTimeoutMs = 1000;
// How long a balloon the launcher draws itself (a tray without a notification
// service) stays up: as long as a desktop notification usually does, long
// enough to read the repair hint.
inline constexpr std::int32_t kNotificationShownMs = 10000;

// 1000 / rate truncated; rates outside 30..240 Hz (a failed query is 0) count as 60.
std::int32_t tickIntervalMs(double refreshRateHz);

// What the window manager adds around the client area on each side.
struct FrameMargins {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  bool operator==(const FrameMargins&) const = default;
};

// Narrowest client area the window is shrunk to on a narrow work area.
inline constexpr std::int32_t kMinClientWidth = 320;

struct WindowPlacement {
  Point frameAt;  // top-left corner of the window's frame
  std::int32_t clientWidth = kWindowWidth;
  bool operator==(const WindowPlacement&) const = default;
};

// The window on the screen's work area (the screen less its panels). Where
// the work area is narrower than the frame, the client area loses width on
// its right (the layout's rows and bar follow it) so that the whole frame,
// its buttons included, fits; down to kMinClientWidth, below which the frame
// starts at the work area's left edge. The frame is centred across, and
// down where it fits; a taller frame sits on the work area's bottom edge:
// the status, version and progress rows stay in view, the title bar goes
// above the top.
WindowPlacement windowPlacement(const Rect& workArea, const FrameMargins& margins);

// The bottom panel: the only area the tick repaints.
Rect panelRect();
// The progress bar inside the panel of a client area `clientWidth` wide.
Rect barRect(std::int32_t clientWidth = kWindowWidth);
// The row above the bar that holds the status line or the progress text.
Rect statusRow();
// The row above the status row.
Rect versionRow();

// Size of an image of `source` scaled into the target with its aspect ratio kept:
// a wide image takes the target width, any other the target height.
Size fitImageSize(Size source, Size target);

}  // namespace solvane::ui
