#include "desktop/win32/tray_win.h"

#include <algorithm>

#include "core/text_table.h"
#include "ui/geometry.h"
#include "ui/transfer_menu.h"

namespace solvane::desktop {

namespace {

// Copies `text` into a fixed buffer, cut to leave room for the terminating zero.
template <std::size_t N>
void copyCut(wchar_t (&buffer)[N], const std::wstring& text) {
  // With N = 64, at most 63 characters are copied and the zero lands at index 63 at the latest.
  const std::size_t length = std::min(text.size(), N - 1);
  std::copy_n(text.data(), length, buffer);
  buffer[length] = L'\0';
}

}  // namespace

TrayIcon::TrayIcon(HWND window, HICON icon, const std::wstring& tooltip) {
  data_.cbSize = sizeof(data_);
  data_.hWnd = window;
  data_.uID = 0;
  data_.uCallbackMessage = kTrayMessage;
  data_.hIcon = icon;
  copyCut(data_.szTip, tooltip);
}

bool TrayIcon::add() {
  // Set on every call, because a balloon leaves only NIF_INFO in the shared data and the icon may
  // be added again later.
  data_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  return Shell_NotifyIconW(NIM_ADD, &data_) != FALSE;
}

void TrayIcon::remove() { Shell_NotifyIconW(NIM_DELETE, &data_); }

void TrayIcon::setTooltip(const std::wstring& tooltip) {
  data_.uFlags = NIF_TIP;
  copyCut(data_.szTip, tooltip);
  Shell_NotifyIconW(NIM_MODIFY, &data_);
}

void TrayIcon::balloon(const std::wstring& title, const std::wstring& text) {
  // NIF_INFO alone leaves the icon, tooltip and callback message as they were added.
  data_.uFlags = NIF_INFO;
  data_.uTimeout = ui::kBalloonTimeoutMs;
  data_.dwInfoFlags = NIIF_INFO;
  copyCut(data_.szInfo, text);
  copyCut(data_.szInfoTitle, title);
  Shell_NotifyIconW(NIM_MODIFY, &data_);
}

TrayMenu::TrayMenu() : menu_(CreatePopupMenu()), speeds_(CreatePopupMenu()) {
  const auto append = [](HMENU menu, UINT_PTR id, std::wstring_view text, UINT flags = MF_STRING) {
    const std::wstring label(text);
    AppendMenuW(menu, flags, id, label.c_str());
  };
  append(menu_.get(), static_cast<UINT_PTR>(ui::MenuCommand::StartGame), TextTable::MenuStartGame);
  append(menu_.get(), static_cast<UINT_PTR>(ui::MenuCommand::Repair), TextTable::MenuRepair);
  append(menu_.get(), static_cast<UINT_PTR>(ui::MenuCommand::PauseResume), ui::pauseLabel(false));
  for (const std::int32_t limit : ui::kSpeedLimitChoices) {
    append(speeds_, static_cast<UINT_PTR>(ui::speedLimitMenuId(limit)), ui::speedLimitLabel(limit));
  }
  append(menu_.get(), reinterpret_cast<UINT_PTR>(speeds_), TextTable::MenuSpeedLimit, MF_POPUP);
  append(menu_.get(), static_cast<UINT_PTR>(ui::MenuCommand::Show), TextTable::MenuShow);
  append(menu_.get(), static_cast<UINT_PTR>(ui::MenuCommand::Quit), TextTable::MenuQuit);
  enable(ui::MenuCommand::StartGame, false);
  enable(ui::MenuCommand::Repair, false);
  showTransfers(false, 0);
}

void TrayMenu::showTransfers(bool paused, std::int32_t speedLimit) {
  if (paused != paused_) {
    const std::wstring label(ui::pauseLabel(paused));
    const auto id = static_cast<UINT_PTR>(ui::MenuCommand::PauseResume);
    ModifyMenuW(menu_.get(), static_cast<UINT>(id), MF_BYCOMMAND | MF_STRING, id, label.c_str());
    paused_ = paused;
  }
  if (speedLimit != speedLimit_) {
    const int last = ui::kFirstSpeedLimitId + static_cast<int>(ui::kSpeedLimitChoices.size()) - 1;
    CheckMenuRadioItem(speeds_, ui::kFirstSpeedLimitId, last, ui::speedLimitMenuId(speedLimit),
                       MF_BYCOMMAND);
    speedLimit_ = speedLimit;
  }
}

int TrayMenu::checkedSpeedLimit() const {
  for (std::size_t i = 0; i < ui::kSpeedLimitChoices.size(); ++i) {
    const UINT id = static_cast<UINT>(ui::kFirstSpeedLimitId + static_cast<int>(i));
    if ((GetMenuState(speeds_, id, MF_BYCOMMAND) & MF_CHECKED) != 0) return static_cast<int>(i);
  }
  return -1;
}

void TrayMenu::enable(ui::MenuCommand command, bool enabled) {
  EnableMenuItem(menu_.get(), static_cast<UINT>(command),
                 MF_BYCOMMAND | (enabled ? MF_ENABLED : MF_GRAYED));
}

bool TrayMenu::enabled(ui::MenuCommand command) const {
  const UINT state = GetMenuState(menu_.get(), static_cast<UINT>(command), MF_BYCOMMAND);
  return state != static_cast<UINT>(-1) && (state & (MF_GRAYED | MF_DISABLED)) == 0;
}

std::optional<ui::MenuCommand> TrayMenu::track(HWND window) {
  POINT cursor{};
  GetCursorPos(&cursor);
  SetForegroundWindow(window);
  const BOOL chosen =
      TrackPopupMenu(menu_.get(), TPM_RETURNCMD, cursor.x, cursor.y, 0, window, nullptr);
  switch (chosen) {
    case static_cast<BOOL>(ui::MenuCommand::StartGame):
    case static_cast<BOOL>(ui::MenuCommand::Repair):
    case static_cast<BOOL>(ui::MenuCommand::Show):
    case static_cast<BOOL>(ui::MenuCommand::Quit):
    case static_cast<BOOL>(ui::MenuCommand::PauseResume):
      return static_cast<ui::MenuCommand>(chosen);
    default:
      if (ui::speedLimitOfMenuId(chosen)) return static_cast<ui::MenuCommand>(chosen);
      return std::nullopt;
  }
}

}  // namespace solvane::desktop
