#pragma once

// What the progress display shows. Filled by the UI tick, read by the drawing
// plan. UI thread only.

#include <cstdint>
#include <string>

#include "core/text_table.h"
#include "ui/geometry.h"

namespace solvane::ui {

struct ProgressView {
  Rect bar = barRect();
  std::wstring progressText{TextTable::MsgLoading};
  std::wstring percentText;
  std::wstring speedText;
  std::int64_t value = 0;
  std::int64_t maximum = 100;
  bool visible = false;
};

}  // namespace solvane::ui
