#pragma once

// The notification-area icon with its tooltip and balloons, and the tray menu.

#include <windows.h>

#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "ui/launcher_app.h"

namespace solvane::desktop {

// The tray's callback message to the window.
inline constexpr UINT kTrayMessage = WM_USER;

class TrayIcon {
 public:
  // Nothing is shown until add().
  TrayIcon(HWND window, HICON icon, const std::wstring& tooltip);

  // Adds the icon (again, after the notification area was re-created);
  // false if the system refused it.
  bool add();
  void remove();
  // Balloon with the information icon, `title` and `text`, 1000 ms.
  void balloon(const std::wstring& title, const std::wstring& text);
  void setTooltip(const std::wstring& tooltip);

 private:
  NOTIFYICONDATAW data_{};
};

struct MenuOwner {
  void operator()(HMENU menu) const noexcept { DestroyMenu(menu); }
};

// StartGame, Repair, the pause command, the speed-limit submenu, Show and
// Quit, by the ids of ui::MenuCommand.
class TrayMenu {
 public:
  TrayMenu();
  void enable(ui::MenuCommand command, bool enabled);
  bool enabled(ui::MenuCommand command) const;
  // The pause command's label and the checked speed limit (MB/s, 0: none).
  void showTransfers(bool paused, std::int32_t speedLimit);
  // The checked speed limit's place in ui::kSpeedLimitChoices; -1 for none.
  int checkedSpeedLimit() const;
  bool pauseOffered() const { return !paused_; }
  // Shows the menu at the cursor, owned by `window`; the chosen command, or
  // none when the menu was dismissed.
  std::optional<ui::MenuCommand> track(HWND window);

 private:
  std::unique_ptr<std::remove_pointer_t<HMENU>, MenuOwner> menu_;
  // The submenu, destroyed with the menu it belongs to.
  HMENU speeds_ = nullptr;
  bool paused_ = false;
  std::int32_t speedLimit_ = -1;
};

}  // namespace solvane::desktop
