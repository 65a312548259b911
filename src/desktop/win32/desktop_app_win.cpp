// The desktop launcher on Windows: COM and GDI+, the single-instance rule, the
// window with its tray icon and menu, the message loop that drives the
// portable tick, and the shut-down.

#include <windows.h>

#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <thread>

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
#include "ui/launcher_app.h"

namespace solvane::desktop {

namespace {

// After a self-update the worker asks the UI thread to end the process; if the
// UI thread does not get to it within this time, the worker ends it itself.
constexpr auto kEndProcessGrace = std::chrono::seconds(10);

void showErrorBox(const std::string& text) {
  ui::StatusLog::fromEnvironment().noteEvent("error", text);
  const std::wstring wide = toWide(text);
  MessageBoxW(nullptr, wide.c_str(), L"Error!", MB_OK);
}

// Everything the desktop layer owns; created once and never destroyed.
struct Shell {
  HINSTANCE instance = nullptr;
  HWND window = nullptr;
  std::wstring title;
  int tickInterval = 16;
  UINT taskbarCreatedMessage = 0;
  ui::LauncherApp* app = nullptr;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<TrayIcon> tray;
  std::unique_ptr<TrayMenu> menu;
  std::function<ui::PlayerActions(const ui::UiModel&)> afterTick;

  LRESULT handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  void tick();
  void paint();
  void pressClose();
  void showTrayMenu();
  void choose(ui::MenuCommand command);
  void syncMenu();
  void showNormal();
  void hide();
  void quit();
  LRESULT menuState() const;
};

Shell* gShell = nullptr;

void Shell::showNormal() {
  ShowWindow(window, SW_SHOWNORMAL);
  app->log().noteEvent("window", "shown");
}

void Shell::hide() {
  ShowWindow(window, SW_HIDE);
  app->log().noteEvent("window", "hidden");
}

// The player ends the launcher: the icon goes and the loop ends.
void Shell::quit() {
  tray->remove();
  PostQuitMessage(0);
}

void Shell::syncMenu() {
  menu->enable(ui::MenuCommand::StartGame, app->model().menu.startGameEnabled);
  menu->enable(ui::MenuCommand::Repair, app->model().menu.repairEnabled);
}

LRESULT Shell::menuState() const {
  return (menu->enabled(ui::MenuCommand::StartGame) ? 1 : 0) |
         (menu->enabled(ui::MenuCommand::Repair) ? 2 : 0);
}

void Shell::choose(ui::MenuCommand command) {
  const ui::MenuOutcome outcome = app->chooseMenu(command);
  syncMenu();
  if (outcome.showWindow) showNormal();
  if (outcome.quit) quit();
}

void Shell::showTrayMenu() {
  app->log().noteEvent("menu", "shown");
  if (const auto command = menu->track(window)) {
    choose(*command);
    return;
  }
  PostMessageW(window, WM_LBUTTONDOWN, 0, 0);
}

void Shell::pressClose() {
  if (app->requestClose() == ui::CloseDecision::Hide) {
    hide();
    return;
  }
  app->log().noteEvent("question", "asked");
  const std::wstring text(TextTable::MsgConfirmClose);
  const bool yes =
      MessageBoxW(window, text.c_str(), title.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
  app->log().noteEvent("question", yes ? "yes" : "no");
  if (app->answerClose(yes)) {
    quit();
    return;
  }
  hide();
}

void Shell::paint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window, &paint);
  const ui::UiModel& model = app->model();
  const ui::FrameInputs inputs{model.view, model.shownStatus, model.shownVersion, model.shownState};
  renderer->paint(dc, inputs, paint.rcPaint);
  EndPaint(window, &paint);
}

void Shell::tick() {
  const ui::TickOutcome outcome = app->tick();
  syncMenu();
  for (const std::wstring& text : outcome.balloons) {
    app->log().noteEvent("balloon", toUtf8(text));
    tray->balloon(title, text);
  }
  if (outcome.needsRepaint()) {
    const ui::Rect& area = outcome.repaintArea;
    const RECT rect{area.left, area.top, area.right, area.bottom};
    InvalidateRect(window, &rect, TRUE);
  }
  if (!app->running() || !afterTick) return;
  const ui::PlayerActions actions = afterTick(app->model());
  if (actions.choose) choose(*actions.choose);
  if (actions.pressClose) PostMessageW(window, WM_CLOSE, 0, 0);
}

LRESULT Shell::handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      paint();
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_CLOSE:
      pressClose();
      return 0;
    case WM_DESTROY:
      app->chooseMenu(ui::MenuCommand::Quit);
      quit();
      return 0;
    case kTrayMessage:
      if (lParam == WM_LBUTTONDBLCLK) showNormal();
      if (lParam == WM_RBUTTONDOWN) showTrayMenu();
      return 0;
    case kMenuStateMessage:
      return menuState();
    case kEndProcessMessage:
      tray->remove();
      std::fflush(nullptr);
      std::_Exit(static_cast<int>(wParam));
    default:
      break;
  }
  if (message == taskbarCreatedMessage && taskbarCreatedMessage != 0) {
    // The notification area was re-created: the icon must be added again.
    tray->add();
    app->log().noteEvent("tray", "added again");
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK windowProcedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* shell = reinterpret_cast<Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (shell == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
  return shell->handleMessage(hwnd, message, wParam, lParam);
}

// Called on the worker thread after a successful self-update: the UI thread
// removes the tray icon and ends the process from its own loop.
[[noreturn]] void endProcessFromWorker(int code) {
  if (gShell != nullptr && gShell->window != nullptr) {
    PostMessageW(gShell->window, kEndProcessMessage, static_cast<WPARAM>(code), 0);
  }
  std::this_thread::sleep_for(kEndProcessGrace);
  std::fflush(nullptr);
  std::_Exit(code);
}

std::string describe(const RECT& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " +
         std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top);
}

void logPlacement(ui::LauncherApp& app, HWND window, const ui::Rect& workArea) {
  RECT client{};
  GetClientRect(window, &client);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  OffsetRect(&client, origin.x, origin.y);
  RECT frame{};
  GetWindowRect(window, &frame);
  const RECT work{workArea.left, workArea.top, workArea.right, workArea.bottom};
  app.log().noteEvent("window", "client area placed at " + describe(client) + ", frame " +
                                    describe(frame) + ", on work area " + describe(work));
}

int refreshRate() {
  DEVMODEW mode{};
  mode.dmSize = sizeof(mode);
  if (!EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &mode)) return 0;
  return static_cast<int>(mode.dmDisplayFrequency);
}

void buildShell(Shell& shell, const LaunchSettings& settings, int showCommand) {
  shell.instance = GetModuleHandleW(nullptr);
  shell.afterTick = settings.afterTick;
  shell.app = new ui::LauncherApp(productServices(settings, endProcessFromWorker),
                                  ui::StatusLog::fromEnvironment());
  shell.tickInterval = ui::tickIntervalMs(refreshRate());
  shell.title = platform::windowTitle();
  shell.renderer = std::make_unique<Renderer>();

  const std::wstring className(TextTable::InstanceName);
  const MainWindow created =
      createMainWindow(shell.instance, className, shell.title, windowProcedure);
  shell.window = created.handle;
  shell.app->setClientWidth(created.clientWidth);
  SetWindowLongPtrW(shell.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&shell));
  gShell = &shell;
  shell.taskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");
  shell.tray =
      std::make_unique<TrayIcon>(shell.window, programSmallIcon(shell.instance), shell.title);
  if (shell.tray->add()) shell.app->log().noteEvent("tray", "added");
  shell.menu = std::make_unique<TrayMenu>();

  ShowWindow(shell.window, showCommand);
  UpdateWindow(shell.window);
  shell.app->log().noteEvent("window", "shown");
  logPlacement(*shell.app, shell.window, created.workArea);
}

}  // namespace

int runDesktopLauncher(int showCommand, bool singleInstance, const LaunchSettings& settings) {
  // The result does not matter: the game start through the shell needs it,
  // and the launcher goes on without.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // Never destroyed: the process ends without unwinding.
  auto* gdiplus = new GdiplusSession();

  if (singleInstance) {
    switch (claimOrHandOver(TextTable::InstanceName)) {
      case InstanceCheck::First:
        break;
      case InstanceCheck::HandedOver:
        ui::StatusLog::fromEnvironment().noteEvent("instance", "handed over");
        gdiplus->shutDown();
        return 0;
      case InstanceCheck::OtherSilent:
        showErrorBox(toUtf8(TextTable::MsgCloseOtherInstances));
        gdiplus->shutDown();
        return 0;
    }
  }

  auto* shell = new Shell();
  try {
    buildShell(*shell, settings, showCommand);
    shell->app->startWorker(false);
    runMessageLoop([shell] { return shell->app->running(); }, shell->tickInterval,
                   [shell] { shell->tick(); });
  } catch (const std::exception& error) {
    showErrorBox(error.what());
    gdiplus->shutDown();
    return 0;
  }
  shell->tray->remove();
  gdiplus->shutDown();
  std::fflush(nullptr);
  // No destructors: the worker thread may still be inside a transfer, and
  // nothing the launcher holds needs more than the process end to be released.
  std::_Exit(0);
}

}  // namespace solvane::desktop
