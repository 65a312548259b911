#pragma once

// The tray menu's transfer entries as the shells show them: the speed-limit
// submenu (unlimited, 10, 5, 2, 1 MB/s) with the chosen cap checked, and the
// pause command, whose label says what a click does. And the tray tooltip's
// line for the download: paused, or the time left. Pure; UI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace solvane::ui {

// The caps offered, in MB/s, in menu order; 0 is none.
inline constexpr std::array<std::int32_t, 5> kSpeedLimitChoices = {0, 10, 5, 2, 1};
// The submenu's first id; the others follow in menu order.
inline constexpr int kFirstSpeedLimitId = 20;

int speedLimitMenuId(std::int32_t megabytesPerSecond);
// The cap of a submenu id; none for any other id.
std::optional<std::int32_t> speedLimitOfMenuId(int id);
// "Unlimited" or "5 MB/s".
std::wstring speedLimitLabel(std::int32_t megabytesPerSecond);
std::wstring_view pauseLabel(bool paused);

// The tray tooltip: the title, and under it `downloadLine` when there is one.
std::wstring trayTooltip(std::wstring_view title, std::wstring_view downloadLine);

}  // namespace solvane::ui
