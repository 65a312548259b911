/*
 * Keeps the launcher's notification icon and its pop-up menu. The icon's calls share one data
 * block, and each sets the flags for the fields it wants read. Menu items use the command values
 * as their ids, so enabling, querying and tracking need no lookup table.
 */
#include "desktop/win32/tray_win.h"

#include <algorithm>

#include "core/text_table.h"
#include "ui/geometry.h"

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

void TrayIcon::balloon(const std::wstring& title, const std::wstring& text) {
  // NIF_INFO alone leaves the icon, tooltip and callback message as they were added.
  data_.uFlags = NIF_INFO;
  data_.uTimeout = ui::kBalloonTimeoutMs;
  data_.dwInfoFlags = NIIF_INFO;
  copyCut(data_.szInfo, text);
  copyCut(data_.szInfoTitle, title);
  Shell_NotifyIconW(NIM_MODIFY, &data_);
}

TrayMenu::TrayMenu() : menu_(CreatePopupMenu()) {
  const struct {
    ui::MenuCommand command;
    std::wstring_view label;
  } items[] = {{ui::MenuCommand::StartGame, TextTable::MenuStartGame},
               {ui::MenuCommand::Repair, TextTable::MenuRepair},
               {ui::MenuCommand::Show, TextTable::MenuShow},
               {ui::MenuCommand::Quit, TextTable::MenuQuit}};
  for (const auto& item : items) {
    const std::wstring label(item.label);
    AppendMenuW(menu_.get(), MF_STRING, static_cast<UINT_PTR>(item.command), label.c_str());
  }
  // Both stay greyed until the shell copies the model's state in.
  enable(ui::MenuCommand::StartGame, false);
  enable(ui::MenuCommand::Repair, false);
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
  // Without the foreground, the menu would stay open when the user clicks elsewhere.
  SetForegroundWindow(window);
  // Blocks until the menu closes; TPM_RETURNCMD returns the chosen id here instead of posting
  // WM_COMMAND.
  const BOOL chosen =
      TrackPopupMenu(menu_.get(), TPM_RETURNCMD, cursor.x, cursor.y, 0, window, nullptr);
  switch (chosen) {
    case static_cast<BOOL>(ui::MenuCommand::StartGame):
    case static_cast<BOOL>(ui::MenuCommand::Repair):
    case static_cast<BOOL>(ui::MenuCommand::Show):
    case static_cast<BOOL>(ui::MenuCommand::Quit):
      return static_cast<ui::MenuCommand>(chosen);
    default:
      return std::nullopt;
  }
}

}  // namespace solvane::desktop
