#include "desktop/win32/main_window_win.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/last_error.h"
#include "platform/resource_ids.h"
#include "platform/text_conversion.h"
#include "ui/geometry.h"

namespace solvane::desktop {

namespace {

// A pop-up with a caption showing the title, a system menu with close and a
// minimise box; no maximise box, no sizing border (0x80CA0000).
constexpr DWORD kWindowStyle = WS_POPUP | WS_BORDER | WS_DLGFRAME | WS_SYSMENU | WS_MINIMIZEBOX;

// Grows the window so that its client area is exactly `clientWidth` by the layout's height,
// whatever the frame the system drew.
void fitClientArea(HWND window, int clientWidth) {
  RECT frame{};
  RECT client{};
  GetWindowRect(window, &frame);
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  const int frameWidth = origin.x - frame.left;
  const int nonClientHeight = (frame.bottom - frame.top) - (client.bottom - client.top);
  MoveWindow(window, frame.left, frame.top, clientWidth + 2 * frameWidth,
             ui::kWindowHeight + nonClientHeight, FALSE);
}

}  // namespace

void reportApiFailure(const char* name) {
  const int code = static_cast<int>(GetLastError());
  const std::string system = platform::systemErrorMessage(code);
  char text[1024];
  std::snprintf(text, sizeof(text), "%s failed with error %d: %s", name, code, system.c_str());
  const std::wstring wide = toWide(text);
  MessageBoxW(nullptr, wide.c_str(), L"Error", MB_OK);
  std::exit(code);
}

HICON programIcon(HINSTANCE instance) {
  return LoadIconW(instance, MAKEINTRESOURCEW(platform::kResourceIcon));
}

HICON programSmallIcon(HINSTANCE instance) {
  return static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(platform::kResourceIcon),
                                       IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                       GetSystemMetrics(SM_CYSMICON), LR_SHARED));
}

MainWindow createMainWindow(HINSTANCE instance, const std::wstring& className,
                            const std::wstring& title, WNDPROC procedure) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = instance;
  windowClass.hIcon = programIcon(instance);
  windowClass.hIconSm = programSmallIcon(instance);
  windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  windowClass.lpszClassName = className.c_str();
  if (RegisterClassExW(&windowClass) == 0) reportApiFailure("RegisterClassEx");

  // The frame for this style, so that the window is created at its final
  // size on the primary screen's work area (the screen less the taskbar).
  RECT bounds{0, 0, ui::kWindowWidth, ui::kWindowHeight};
  AdjustWindowRectEx(&bounds, kWindowStyle, FALSE, 0);
  const ui::FrameMargins margins{-bounds.left, -bounds.top, bounds.right - ui::kWindowWidth,
                                 bounds.bottom - ui::kWindowHeight};
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const ui::WindowPlacement placed =
      ui::windowPlacement({work.left, work.top, work.right, work.bottom}, margins);
  HWND window = CreateWindowExW(0, className.c_str(), title.c_str(), kWindowStyle, placed.frameAt.x,
                                placed.frameAt.y, placed.clientWidth + margins.left + margins.right,
                                bounds.bottom - bounds.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) reportApiFailure("CreateWindowEx");
  fitClientArea(window, placed.clientWidth);
  return {window, placed.clientWidth, {work.left, work.top, work.right, work.bottom}};
}

}  // namespace solvane::desktop
