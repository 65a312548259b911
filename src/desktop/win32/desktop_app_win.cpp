// The desktop launcher on Windows: COM and GDI+, the single-instance rule, the
// window with its tray icon and menu, and the primitives the portable driver
// paces the tick and ends the process with.

#include <windows.h>

#include <objbase.h>

#include <exception>
#include <memory>
#include <string>

#include "core/text_table.h"
#include "desktop/desktop.h"
#include "desktop/product.h"
#include "desktop/win32/gdiplus_win.h"
#include "desktop/win32/main_window_win.h"
#include "desktop/win32/message_loop_win.h"
#include "desktop/win32/renderer_win.h"
#include "desktop/win32/single_instance_win.h"
#include "desktop/win32/tray_win.h"
#include "platform/resources.h"
#include "platform/text_conversion.h"
#include "ui/desktop_driver.h"
#include "ui/launcher_app.h"
#include "ui/transfer_menu.h"

namespace solvane::desktop {

namespace {

// The one timer of the window: the tick's.
constexpr UINT_PTR kTickTimer = 1;

// The box has no owner, so it also works before the main window exists, as when another instance
// is found.
void showErrorBox(const std::string& text) {
  const std::wstring wide = toWide(text);
  MessageBoxW(nullptr, wide.c_str(), L"Error!", MB_OK);
}

// Everything the desktop layer owns; created once and never destroyed.
struct Shell {
  HINSTANCE instance = nullptr;
  // Null until createMainWindow has returned; the primitives read it at call time, so they can be
  // built earlier.
  HWND window = nullptr;
  std::wstring title;
  // Zero until buildShell registers it; handleMessage treats zero as "no such message".
  UINT taskbarCreatedMessage = 0;
  ui::LauncherApp* app = nullptr;
  ui::ShellPrimitives primitives;
  std::unique_ptr<ui::DesktopDriver> driver;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<TrayMenu> menu;

  LRESULT handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void paint();
  void pressClose();
  void showTrayMenu();
  void syncMenu(const ui::MenuState& state);
  void showNormal();
  void hide();
  void post(std::function<void()> action) const;
  LRESULT menuState() const;
};

// SW_SHOWNORMAL also restores a minimised window, so this serves both a hidden and a minimised
// launcher.
void Shell::showNormal() {
  ShowWindow(window, SW_SHOWNORMAL);
  app->log().noteEvent("window", "shown");
}

void Shell::hide() {
  ShowWindow(window, SW_HIDE);
  app->log().noteEvent("window", "hidden");
}

// Needs the menu, which buildShell creates after the driver, so no tick may run before buildShell
// has finished.
void Shell::syncMenu(const ui::MenuState& state) {
  menu->enable(ui::MenuCommand::StartGame, state.startGameEnabled);
  menu->enable(ui::MenuCommand::Repair, state.repairEnabled);
  menu->showTransfers(state.paused, state.speedLimit);
}

// Answers kMenuStateMessage. With both commands enabled, Pause offered and the third limit checked
// (place 2), the result is 1 + 2 + 0 + (3 << 3) = 27.
LRESULT Shell::menuState() const {
  // Bits 0 and 1: StartGame and Repair offered; bit 2: Resume offered (the
  // transfers are paused); bits 3 and up: the checked speed limit's place
  // in the submenu plus one (0: none checked).
  return (menu->enabled(ui::MenuCommand::StartGame) ? 1 : 0) |
         (menu->enabled(ui::MenuCommand::Repair) ? 2 : 0) | (menu->pauseOffered() ? 0 : 4) |
         ((menu->checkedSpeedLimit() + 1) << 3);
}

// The message owns the action until the window's thread runs it.
void Shell::post(std::function<void()> action) const {
  // Ownership passes to the queue only if posting succeeds; on failure the pointer still owns the
  // action and frees it, and the action never runs.
  auto owned = std::make_unique<std::function<void()>>(std::move(action));
  if (PostMessageW(window, kPostedActionMessage, 0, reinterpret_cast<LPARAM>(owned.get()))) {
    owned.release();
  }
}

// The menu is tracked inside duringNestedLoop because it pumps messages itself; the chosen command
// runs only after that nested loop has ended.
void Shell::showTrayMenu() {
  app->log().noteEvent("menu", "shown");
  if (const auto command = driver->duringNestedLoop([this] { return menu->track(window); })) {
    driver->choose(*command);
    return;
  }
  // Reached when the menu closed without a command. The posted click has no case in handleMessage
  // and ends in DefWindowProcW.
  PostMessageW(window, WM_LBUTTONDOWN, 0, 0);
}

// Runs for WM_CLOSE and as the driver's pressClose primitive. The app decides first whether to
// hide or ask, and after the question answerClose, not the box, decides between quitting and
// hiding.
void Shell::pressClose() {
  if (app->requestClose() == ui::CloseDecision::Hide) {
    hide();
    return;
  }
  app->log().noteEvent("question", "asked");
  const std::wstring text(TextTable::MsgConfirmClose);
  // The message box pumps messages too, so handleMessage can be entered again while it is open.
  const bool yes = driver->duringNestedLoop([&] {
    return MessageBoxW(window, text.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
  });
  app->log().noteEvent("question", yes ? "yes" : "no");
  if (app->answerClose(yes)) {
    driver->quit();
    return;
  }
  hide();
}

// BeginPaint and EndPaint must run even for a small area: they validate the update region, and
// without them Windows would keep sending WM_PAINT.
void Shell::paint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  const ui::UiModel& model = app->model();
  const ui::FrameInputs inputs{model.view, model.shownStatus, model.shownVersion, model.shownState};
  renderer->paint(dc, inputs, paint.rcPaint);
  EndPaint(window, &paint);
}

LRESULT Shell::handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_ERASEBKGND:
      // Nonzero reports the background as already erased, so no blank fill flickers before the
      // frame is painted, although repaint invalidates with the erase flag set.
      return 1;
    case WM_TIMER:
      if (wParam != kTickTimer) break;
      // A Windows timer repeats, so it is stopped here to make each arming good for one tick.
      // Stopping it after the tick instead would cancel a timer armed during that tick.
      KillTimer(hwnd, kTickTimer);
      driver->guarded([this] { driver->tick(); });
      return 0;
    case WM_CLOSE:
      // Returning 0 without DefWindowProcW matters: the default handling would destroy the window
      // instead of letting pressClose hide it.
      driver->guarded([this] { pressClose(); });
      return 0;
    case WM_DESTROY:
      // The window is already going away, so the app is told to quit without the closing question.
      app->chooseMenu(ui::MenuCommand::Quit);
      driver->quit();
      return 0;
    case kTrayMessage:
      // The mouse event arrives in lParam: a double click shows the window, a right press opens
      // the menu.
      if (lParam == WM_LBUTTONDBLCLK) showNormal();
      if (lParam == WM_RBUTTONDOWN) driver->guarded([this] { showTrayMenu(); });
      return 0;
    case kMenuStateMessage:
      return menuState();
    case kPostedActionMessage: {
      // Takes back the ownership that post released, so the action is freed when this block ends.
      const std::unique_ptr<std::function<void()>> action(
          reinterpret_cast<std::function<void()>*>(lParam));
      (*action)();
      return 0;
    }
    default:
      break;
  }
  // The number is known only at run time and cannot be a case label. The zero test keeps WM_NULL,
  // which is 0, from matching an unregistered message.
  if (message == taskbarCreatedMessage && taskbarCreatedMessage != 0) {
    // The notification area was re-created: the icon must be added again.
    app->log().noteEvent(
        "tray", tray->add() ? "added again" : "not added again: the notification area refused it");
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages sent while the window is being created, before buildShell stores the
  // pointer; those get the default handling.
  auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (shell == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return shell->handleMessage(hwnd, message, wParam, lParam);
}

// Left and top, then width by height: edges 10, 20, 110, 70 give "10,20 100x50".
std::string describe(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
         std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top);
}

void logPlacement(ui::LauncherApp& app, HWND window, const ui::Rect& workArea) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  // GetClientRect starts at 0,0, so the client area is moved to its screen origin to be comparable
  // with the frame and work area.
  OffsetRect(&client, origin.x, origin.y);
  RECT frame{};
  GetWindowRect(window, &frame);
  const RECT work{workArea.left, workArea.top, workArea.right, workArea.bottom};
  app.log().noteEvent("window", "client area placed at " + describe(client) + ", frame " +
                                    describe(frame) + ", on work area " + describe(work));
}

// Gives 0 when the display mode cannot be read, so ui::tickIntervalMs must accept 0.
int refreshRate() {
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return 0;
  return static_cast<int>(mode.dmDisplayFrequency);
}

// The lambdas keep a reference to the shell and look up its window and tray when called. The shell
// must therefore stay at its address and outlive them.
ui::ShellPrimitives primitivesOf(Shell& shell) {
  ui::ShellPrimitives primitives;
  primitives.armTick = [&shell](int intervalMs) {
    // Setting the same timer id again replaces the pending timer, so there are never two ticks
    // waiting.
    SetTimer(shell.window, kTickTimer, static_cast<UINT>(intervalMs), nullptr);
  };
  primitives.stopTick = [&shell] { KillTimer(shell.window, kTickTimer); };
  primitives.post = [&shell](std::function<void()> action) { shell.post(std::move(action)); };
  primitives.syncMenu = [&shell](const ui::MenuState& state) { shell.syncMenu(state); };
  primitives.showDownloadLine = [&shell](const std::wstring& line) {
    shell.tray->setTooltip(ui::trayTooltip(shell.title, line));
  };
  primitives.balloon = [&shell](const std::wstring& text) {
    shell.tray->balloon(shell.title, text);
  };
  primitives.repaint = [&shell](const ui::Rect& area) {
    const RECT rect{area.left, area.top, area.right, area.bottom};
    InvalidateRect(shell.window, &rect, TRUE);
  };
  primitives.showWindow = [&shell] { shell.showNormal(); };
  primitives.pressClose = [&shell] { shell.pressClose(); };
  primitives.removeTrayIcon = [&shell] { shell.tray->remove(); };
  // Posts the quit message to the calling thread's queue, so it ends the loop only when called on
  // the UI thread.
  primitives.leaveLoop = [] { PostQuitMessage(0); };
  primitives.errorBox = showErrorBox;
  return primitives;
}

// The order matters: the primitives come before the app and driver that use them, and the title
// before the window and tray icon that show it.
void buildShell(Shell& shell, const LaunchSettings& settings, int showCommand) {
  shell.instance = GetModuleHandleW(nullptr);
  shell.primitives = primitivesOf(shell);
  shell.app = new ui::LauncherApp(
      productServices(settings,
                      [&shell](int code) { ui::endProcessFromWorker(code, shell.primitives); }),
      ui::StatusLog::fromEnvironment());
  shell.driver = std::make_unique<ui::DesktopDriver>(
      *shell.app, shell.primitives, ui::tickIntervalMs(refreshRate()), settings.afterTick);
  shell.title = platform::windowTitle();
  shell.renderer = std::make_unique<Renderer>();

  // The window class has the same name that runDesktopLauncher passes to claimOrHandOver.
  const std::wstring className(TextTable::InstanceName);
  const MainWindow created =
      createMainWindow(shell.instance, className, shell.title, windowProcedure);
  shell.window = created.handle;
  shell.app->setClientWidth(created.clientWidth);
  // From here on messages reach handleMessage, so the window handle, app, driver and renderer must
  // already be set.
  SetWindowLongPtrW(shell.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shell));
  shell.taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
  shell.tray =
      std::make_unique<TrayIcon>(shell.window, programSmallIcon(shell.instance), shell.title);
  shell.app->log().noteEvent(
      "tray", shell.tray->add() ? "added" : "not added: the notification area refused it");
  shell.menu = std::make_unique<TrayMenu>();

  ShowWindow(shell.window, showCommand);
  // Paints the first frame at once if the window is visible, rather than waiting for the message
  // loop.
  UpdateWindow(shell.window);
  shell.app->log().noteEvent("window", "shown");
  logPlacement(*shell.app, shell.window, created.workArea);
}

}  // namespace

// A handed-over start, a silent other instance and a caught exception all return 0; a normal run
// ends in endProcessNow instead.
int runDesktopLauncher(int showCommand, bool singleInstance, const LaunchSettings& settings) {
  // The result does not matter: the game start through the shell needs it,
  // and the launcher goes on without.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Never destroyed: the process ends without unwinding.
  auto* gdiplus = new GdiplusSession();

  // When the rule is off, no claim is made at all, so this launcher neither looks for another
  // instance nor hands over to one.
  if (singleInstance) {
    switch (claimOrHandOver(TextTable::InstanceName)) {
      case InstanceCheck::First:
        break;
      case InstanceCheck::HandedOver:
        ui::StatusLog::fromEnvironment().noteEvent("instance", "handed over");
        gdiplus->shutDown();
        return 0;
      case InstanceCheck::OtherSilent:
        ui::reportError(toUtf8(TextTable::MsgCloseOtherInstances), showErrorBox);
        gdiplus->shutDown();
        return 0;
    }
  }

  // Left alive on purpose: the primitives and the app's end-of-process callback refer to it.
  auto* shell = new Shell();
  try {
    buildShell(*shell, settings, showCommand);
    // The worker starts only after buildShell, when there is a window to post actions to. The
    // first tick is called directly; later ones come through WM_TIMER.
    shell->app->startWorker(false);
    shell->driver->tick();
    runMessageLoop();
  } catch (const std::exception& error) {
    ui::reportError(error.what(), showErrorBox);
    gdiplus->shutDown();
    return 0;
  }
  // The shell is never destroyed, so no destructor would take the icon out of the notification
  // area; it is removed by hand before the process ends.
  shell->tray->remove();
  gdiplus->shutDown();
  ui::endProcessNow(0);
}

}  // namespace solvane::desktop
