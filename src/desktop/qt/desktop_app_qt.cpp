// The desktop launcher on Linux: the single-instance rule, the shell's
// assembly from the window, the tray and the loop's primitives, the close
// question, and the shut-down.

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>
#include <exception>
#include <memory>
#include <optional>

#include "core/text_table.h"
#include "desktop/desktop.h"
#include "desktop/product.h"
#include "desktop/qt/main_window_qt.h"
#include "desktop/qt/message_loop_qt.h"
#include "desktop/qt/shell_qt.h"
#include "desktop/qt/single_instance_linux.h"
#include "platform/resources.h"
#include "platform/text_conversion.h"

namespace solvane::desktop {

namespace {

// How long a second launcher waits for the first one to answer.
constexpr int kHandOverWaitMs = 5000;
// How long the window manager has to frame the window before it is placed
// again with the frame's size.
constexpr int kFramingWaitMs = 2000;

void buildShell(Shell& shell, const LaunchSettings& settings, int showCommand) {
  shell.title = toQString(platform::windowTitle());
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int tickInterval = ui::tickIntervalMs(screen != nullptr ? screen->refreshRate() : 0.0);

  shell.primitives = primitivesOf(shell);
  shell.app = new ui::LauncherApp(
      productServices(settings,
                      [&shell](int code) { ui::endProcessFromWorker(code, shell.primitives); }),
      ui::StatusLog::fromEnvironment());
  shell.driver = std::make_unique<ui::DesktopDriver>(*shell.app, shell.primitives, tickInterval,
                                                     settings.afterTick);
  shell.renderer = std::make_unique<Renderer>();

  const QIcon icon = applicationIcon();
  shell.window = new LauncherWindow(shell);
  shell.window->setWindowTitle(shell.title);
  shell.window->setWindowIcon(icon);
  shell.placeWindow();
  shell.buildTray(icon);

  shell.timer = new QTimer();
  shell.timer->setSingleShot(true);
  QObject::connect(shell.timer, &QTimer::timeout,
                   [&shell] { shell.driver->guarded([&shell] { shell.driver->tick(); }); });
  shell.placementTicksLeft = std::max(1, kFramingWaitMs / tickInterval);

  if (showCommand == kShowMinimized) {
    shell.window->showMinimized();
  } else {
    shell.window->show();
  }
  shell.window->repaint();
}

void watchInstanceServer(InstanceServer& server, Shell& shell) {
  auto* notifier = new QSocketNotifier(server.fd(), QSocketNotifier::Read);
  QObject::connect(notifier, &QSocketNotifier::activated, [&server, &shell] {
    if (server.serveShowRequests() == 0 || shell.window == nullptr) return;
    // Minimised, then restored: brings back a window hidden to the tray, in front.
    shell.window->showMinimized();
    shell.showNormal();
  });
}

}  // namespace

void Shell::pressClose() {
  if (app->requestClose() == ui::CloseDecision::Hide) {
    if (trayAvailable() || panelHoldsMinimisedWindows(*window)) {
      hideWindow();
      return;
    }
    // Nothing could bring a hidden or minimised window back: the close asks
    // again, and a No leaves the window where it is.
    app->log().noteEvent("window", "kept open: no tray and no task bar to bring it back");
  }
  if (app->answerClose(askToClose())) {
    driver->quit();
    return;
  }
  // Without a tray the window stays where the player can reach it.
  if (trayAvailable()) hideWindow();
}

bool Shell::askToClose() {
  if (!canShowBoxes()) return false;
  app->log().noteEvent("question", "asked");
  const bool yes = driver->duringNestedLoop([this] {
    return QMessageBox::question(window, title, toQString(TextTable::MsgConfirmClose),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  });
  app->log().noteEvent("question", yes ? "yes" : "no");
  return yes;
}

int runDesktopLauncher(int showCommand, bool singleInstance, const LaunchSettings& settings) {
  std::optional<InstanceServer> server;
  bool otherInstanceSilent = false;
  // Without a folder of the user's own for the socket the launcher runs
  // unguarded: nobody else can stop it by taking the name.
  const auto socketPath =
      singleInstance ? instanceSocketPath(TextTable::InstanceName) : std::nullopt;
  if (socketPath) {
    server = InstanceServer::claim(*socketPath);
    if (!server) {
      if (askRunningInstanceToShow(*socketPath, kHandOverWaitMs) == HandOver::Shown) return 0;
      otherInstanceSilent = true;
    }
  }

  QApplication* application = startToolkit();
  if (otherInstanceSilent) {
    ui::reportError(toUtf8(TextTable::MsgCloseOtherInstances), showErrorBox);
    ui::endProcessNow(0);
  }

  auto* shell = new Shell();
  try {
    buildShell(*shell, settings, showCommand);
    if (server) watchInstanceServer(*server, *shell);
    shell->app->startWorker(false);
    shell->driver->tick();
    application->exec();
  } catch (const std::exception& error) {
    ui::reportError(error.what(), showErrorBox);
  }
  if (shell->tray != nullptr) shell->tray->hide();
  ui::endProcessNow(0);
}

}  // namespace solvane::desktop
