#pragma once

// The desktop layer's state on Linux, shared by its files: the window
// (main_window_qt.cpp), the tray icon with its menu (tray_qt.cpp), the loop's
// primitives for the portable driver (message_loop_qt.cpp) and the close
// path with the assembly (desktop_app_qt.cpp). Created once, never destroyed;
// UI thread only.

#include <QIcon>
#include <QRect>
#include <QString>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/qt/renderer_qt.h"
#include "ui/desktop_driver.h"
#include "ui/launcher_app.h"

class QAction;
class QMenu;
class QMessageBox;
class QSystemTrayIcon;
class QTimer;
class QWidget;

namespace solvane::desktop {

class LauncherWindow;

struct Shell {
  ui::LauncherApp* app = nullptr;
  ui::ShellPrimitives primitives;
  std::unique_ptr<ui::DesktopDriver> driver;
  std::unique_ptr<Renderer> renderer;
  LauncherWindow* window = nullptr;
  QSystemTrayIcon* tray = nullptr;
  QMenu* menu = nullptr;
  QAction* startGameAction = nullptr;
  QAction* repairAction = nullptr;
  QAction* pauseAction = nullptr;
  // The speed-limit submenu's choices, in the order of ui::kSpeedLimitChoices.
  std::vector<QAction*> speedActions;
  QMessageBox* notice = nullptr;
  QTimer* timer = nullptr;
  QString title;
  bool menuOpen = false;
  int placementTicksLeft = 0;
  QRect workArea;

  // The window (main_window_qt.cpp).
  void showNormal();
  void hideWindow();
  void keepReachable();
  void placeWindow();
  void placeAgainOnceFramed();
  // The tray icon and its menu (tray_qt.cpp).
  void buildTray(const QIcon& icon);
  void syncMenu(const ui::MenuState& state);
  void buildTransferEntries();
  void balloon(const std::wstring& text);
  void showDownloadLine(const std::wstring& line);
  void showNotice(const std::wstring& text);
  // The close button (desktop_app_qt.cpp).
  void pressClose();
  bool askToClose();
};

QString toQString(std::wstring_view text);

// Without a screen nobody can answer a box or see a tray icon; texts go to
// the error stream and the status log instead.
bool canShowBoxes();

// A tray host takes the hidden window and shows the balloons. Without one a
// hidden window could never be shown again.
bool trayAvailable();

// A panel (a task bar) holds part of the screen, where a minimised window
// waits to be brought back. Without a screen nobody brings it back anyway.
bool panelHoldsMinimisedWindows(const QWidget& window);

// The "Error!" box, its text also on the error stream.
void showErrorBox(const std::string& text);

}  // namespace solvane::desktop
