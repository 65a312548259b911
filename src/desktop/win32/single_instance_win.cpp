#include "desktop/win32/single_instance_win.h"

#include <windows.h>

#include <string>

#include "platform/unique_handle_win.h"

namespace solvane::desktop {

InstanceCheck claimOrHandOver(std::wstring_view name) {
  const std::wstring text(name);
  const platform::UniqueHandle existing(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, text.c_str()));
  if (existing) {
    HWND window = FindWindowW(text.c_str(), nullptr);
    if (window == nullptr) return InstanceCheck::OtherSilent;
    // Minimised, then restored: also brings back a window hidden to the tray.
    ShowWindow(window, SW_MINIMIZE);
    ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
    return InstanceCheck::HandedOver;
  }
  // Held until the process ends; the system closes it then.
  static platform::UniqueHandle held;
  held.reset(CreateMutexW(nullptr, FALSE, text.c_str()));
  return InstanceCheck::First;
}

}  // namespace solvane::desktop
