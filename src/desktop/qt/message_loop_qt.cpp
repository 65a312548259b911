#include "desktop/qt/message_loop_qt.h"

#include <QApplication>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QTimer>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/qt/main_window_qt.h"

namespace solvane::desktop {

namespace {

// Exit code when no display can be opened.
constexpr int kNoDisplayExitCode = 1;

QtMessageHandler gToolkitMessages = nullptr;

// The toolkit ends the process when it cannot open the display. That end is
// reported here in words a player understands, with an error code instead of
// an abort. Offscreen runs are only ever asked for, never a fallback: a
// launcher nobody can see would wait for a player who cannot reach it.
void reportNoDisplay(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    if (gToolkitMessages != nullptr) gToolkitMessages(type, context, message);
    return;
  }
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const char* display = std::getenv("DISPLAY");
  std::string text = "The launcher cannot open its window: ";
  if (platform != nullptr && *platform != '\0') {
    text += "the window system \"" + std::string(platform) + "\" could not be started.";
  } else if (display == nullptr || *display == '\0') {
    text += "no display is set (DISPLAY is empty).";
  } else {
    text += "the display \"" + std::string(display) + "\" cannot be reached.";
  }
  text +=
      " Start it in a desktop session, or set QT_QPA_PLATFORM=offscreen to run it without "
      "a window.";
  ui::StatusLog::fromEnvironment().noteEvent("error", text);
  std::fprintf(stderr, "Error! %s\n%s\n", text.c_str(), message.toLocal8Bit().constData());
  ui::endProcessNow(kNoDisplayExitCode);
}

}  // namespace

QApplication* startToolkit() {
  static int argumentCount = 1;
  static char programName[] = "solvane-launcher";
  static char* arguments[] = {programName, nullptr};
  gToolkitMessages = qInstallMessageHandler(reportNoDisplay);
  auto* application = new QApplication(argumentCount, arguments);
  qInstallMessageHandler(gToolkitMessages);
  // The toolkit adopts the user's locale; numbers in texts keep the C form.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setQuitOnLastWindowClosed(false);
  return application;
}

ui::ShellPrimitives primitivesOf(Shell& shell) {
  ui::ShellPrimitives primitives;
  primitives.armTick = [&shell](int intervalMs) { shell.timer->start(intervalMs); };
  primitives.stopTick = [&shell] { shell.timer->stop(); };
  primitives.post = [](std::function<void()> action) {
    QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
  };
  primitives.beforeTick = [&shell] {
    shell.placeAgainOnceFramed();
    shell.keepReachable();
  };
  primitives.syncMenu = [&shell](const ui::MenuState& state) { shell.syncMenu(state); };
  primitives.balloon = [&shell](const std::wstring& text) { shell.balloon(text); };
  primitives.showDownloadLine = [&shell](const std::wstring& line) {
    shell.showDownloadLine(line);
  };
  primitives.repaint = [&shell](const ui::Rect& area) {
    shell.window->update(area.left, area.top, area.width(), area.height());
  };
  primitives.showWindow = [&shell] { shell.showNormal(); };
  primitives.pressClose = [&shell] { shell.window->close(); };
  primitives.removeTrayIcon = [&shell] { shell.tray->hide(); };
  primitives.leaveLoop = [] { QCoreApplication::quit(); };
  primitives.errorBox = showErrorBox;
  return primitives;
}

}  // namespace solvane::desktop
