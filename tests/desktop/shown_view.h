#pragma once

// What the window of a launcher under test shows while its progress bar is
// up, as the launcher under test writes it down (SOLVANE_TEST_VIEW_FILE) and
// the desktop tests read it back: one line each (UTF-8): value, maximum, the
// three progress pieces and the version line. Portable.

#include <optional>
#include <string>
#include <string_view>

#include "ui/progress_view.h"

namespace solvane::test {

struct ShownView {
  ui::ProgressView view;  // visible
  std::wstring version;
};

std::string viewText(const ui::ProgressView& view, std::wstring_view version);
// Nothing if the text is not whole.
std::optional<ShownView> parseViewText(std::string_view text);

}  // namespace solvane::test
