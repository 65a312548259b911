/*
 * Translates speed limits to tray menu ids and back by their position in kSpeedLimitChoices, and
 * builds the labels and the tooltip text. Both directions rely on the ids being consecutive and in
 * the order of that list.
 */
#include "ui/transfer_menu.h"

#include <algorithm>

#include "core/text_table.h"

namespace solvane::ui {

int speedLimitMenuId(std::int32_t megabytesPerSecond) {
  const auto* choice =
      std::find(kSpeedLimitChoices.begin(), kSpeedLimitChoices.end(), megabytesPerSecond);
  // A limit that is not among the choices has no menu entry.
  if (choice == kSpeedLimitChoices.end()) return 0;
  return kFirstSpeedLimitId + static_cast<int>(choice - kSpeedLimitChoices.begin());
}

std::optional<std::int32_t> speedLimitOfMenuId(int id) {
  const int index = id - kFirstSpeedLimitId;
  // Id 22 is index 2, the third choice; 19 and 25 fall outside and give none.
  if (index < 0 || index >= static_cast<int>(kSpeedLimitChoices.size())) return std::nullopt;
  return kSpeedLimitChoices[static_cast<std::size_t>(index)];
}

std::wstring speedLimitLabel(std::int32_t megabytesPerSecond) {
  if (megabytesPerSecond <= 0) return std::wstring(TextTable::MenuSpeedUnlimited);
  std::wstring label(TextTable::MenuSpeedFormat);
  // The format has to contain "%d"; without it find returns npos and replace throws
  // std::out_of_range.
  label.replace(label.find(L"%d"), 2, std::to_wstring(megabytesPerSecond));
  return label;
}

std::wstring_view pauseLabel(bool paused) {
  return paused ? TextTable::MenuResume : TextTable::MenuPause;
}

std::wstring trayTooltip(std::wstring_view title, std::wstring_view downloadLine) {
  std::wstring tooltip(title);
  if (!downloadLine.empty()) tooltip += L"\n" + std::wstring(downloadLine);
  return tooltip;
}

}  // namespace solvane::ui
