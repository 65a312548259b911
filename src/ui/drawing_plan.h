#pragma once

// What one paint draws, where and in which colour, as a list of steps that a
// toolkit's painter carries out in order. Pure; UI thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/update_task.h"
#include "ui/progress_view.h"

namespace solvane::ui {

namespace colour {
inline constexpr std::uint32_t White = 0xFFFFFFFF;
inline constexpr std::uint32_t Gold = 0xFFFFD700;
inline constexpr std::uint32_t LightGrey = 0xFFD3D3D3;
inline constexpr std::uint32_t LightBlue = 0xFF78AEFF;
inline constexpr std::uint32_t ShadeBlack = 0x7D000000;
}  // namespace colour

// The fitted images the renderer holds.
enum class Artwork { Background, BottomShade, Track, Fill };

struct RectF {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const RectF&) const = default;
};

enum class DrawKind {
  Image,     // `image` at rect.x, rect.y in its own size
  Stretch,   // `image` stretched to rect
  FillRect,  // rect filled with `argb`
  Text,      // `text` in `argb` on one line starting kTextPadding right of rect.x;
             // the line (TextExtent::height high) centred in rect, the baseline
             // the font's ascent below the line's top
};

struct DrawStep {
  DrawKind kind = DrawKind::FillRect;
  Artwork image = Artwork::Background;
  RectF rect;
  std::uint32_t argb = 0;
  std::wstring text;
};

// A measured text box is the text's advance plus this much on either side;
// the three progress pieces overlap by these margins so they read as one line.
inline constexpr float kTextPadding = kLineHeight / 6.0f;

// What a renderer's "measure text" gives, as GDI+ measures a line: the
// advance of the glyphs, and the font's line spacing (its Windows ascent and
// descent plus external leading, not the typographic metrics).
struct TextExtent {
  float advance = 0;
  float height = 0;
};
using MeasureText = std::function<TextExtent(std::wstring_view text)>;

struct FrameInputs {
  const ProgressView& view;
  std::wstring_view shownStatus;
  std::wstring_view shownVersion;
  UpdateState state = UpdateState::Idle;
};

std::vector<DrawStep> planFrame(const FrameInputs& inputs, const MeasureText& measure);

// Width of the bar's track: the bar less a tenth of its height on the right.
std::int32_t barTrackWidth(const Rect& bar);

// Width of the bar fill for `value` of `maximum` on a track `trackWidth` wide:
// at most 99.5 % of the track; empty when the fraction is not a number (0 of 0).
std::optional<std::int32_t> barFillWidth(std::int64_t value, std::int64_t maximum,
                                         std::int32_t trackWidth);

}  // namespace solvane::ui
