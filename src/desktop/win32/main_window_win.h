#pragma once

// The launcher's one window: a pop-up with a caption, a system menu and a
// minimise box, whose client area is exactly the layout's fixed size.

#include <windows.h>

#include <string>

#include "ui/geometry.h"

namespace solvane::desktop {

// Messages the window answers besides the system's.
// Carries an action to the window's thread (the portable driver's post): lParam
// is a heap-held std::function<void()> the receiver runs and deletes.
inline constexpr UINT kPostedActionMessage = WM_APP + 1;
// Answers with the tray menu's enables: bit 0 StartGame, bit 1 Repair.
inline constexpr UINT kMenuStateMessage = WM_APP + 2;

// Shows "<name> failed with error <code>: <system text>" in a box captioned
// "Error" and ends the process with the thread's last error code.
[[noreturn]] void reportApiFailure(const char* name);

struct MainWindow {
  HWND handle = nullptr;
  int clientWidth = ui::kWindowWidth;
  ui::Rect workArea;  // the work area the window was placed on
};

// Registers the window class `className` with `procedure`, the program's icon
// (platform::kResourceIcon),
// the arrow cursor and the black brush, and creates the window with `title`,
// fitted to the primary screen's work area (ui::windowPlacement) with its
// client area the layout's height and the placement's width.
// Failures end the process through reportApiFailure.
MainWindow createMainWindow(HINSTANCE instance, const std::wstring& className,
                            const std::wstring& title, WNDPROC procedure);

HICON programIcon(HINSTANCE instance);
// The icon in the small size the tray and the caption draw (its 16-pixel
// image at 96 dpi), so the shell does not scale the large one; shared, so
// the handle lives as long as the program.
HICON programSmallIcon(HINSTANCE instance);

}  // namespace solvane::desktop
