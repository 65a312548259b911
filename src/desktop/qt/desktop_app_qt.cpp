#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/text_table.h"
#include "desktop/desktop.h"
#include "desktop/qt/renderer_qt.h"
#include "desktop/qt/single_instance_linux.h"
#include "platform/resources.h"
#include "platform/text_conversion.h"
#include "ui/launcher_app.h"
#include "ui/product_services.h"

namespace solvane::desktop {

namespace {

constexpr int kIconResource = 301;
// How long a second launcher waits for the first one to answer.
constexpr int kHandOverWaitMs = 5000;
// After a self-update the worker asks the UI thread to end the process; if the
// UI thread does not get to it within this time, the worker ends it itself.
constexpr auto kEndProcessGrace = std::chrono::seconds(10);

QString toQString(std::wstring_view text) {
  return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Without a screen nobody can answer a box or see a tray icon; texts go to
// the error stream and the status log instead.
bool canShowBoxes() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

void showErrorBox(const QString& caption, const QString& text) {
  ui::StatusLog::fromEnvironment().noteEvent("error", text.toStdString());
  std::fprintf(stderr, "%s %s\n", caption.toLocal8Bit().constData(),
               text.toLocal8Bit().constData());
  if (canShowBoxes()) QMessageBox::critical(nullptr, caption, text, QMessageBox::Ok);
}

QIcon applicationIcon() {
  const auto bytes = platform::findResource(platform::ResourceKind::Icon, kIconResource);
  QPixmap pixmap;
  if (bytes) {
    pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                        static_cast<uint>(bytes->size()), "PNG");
  }
  return QIcon(pixmap);
}

[[noreturn]] void endProcessNow(int code);

// Errors must not unwind through the toolkit's event loop: they end the run in
// the "Error!" box right where they happen, as they would at the entry point.
template <typename Action>
void guarded(Action&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    showErrorBox(QStringLiteral("Error!"), QString::fromUtf8(error.what()));
    endProcessNow(0);
  }
}

[[noreturn]] void endProcessNow(int code) {
  std::fflush(nullptr);
  // No destructors: the worker thread may still be inside a transfer, and
  // nothing the launcher holds needs more than the process end to be released.
  std::_Exit(code);
}

class LauncherWindow;

// Everything the desktop layer owns; created once and never destroyed.
struct Shell {
  ui::LauncherApp* app = nullptr;
  std::unique_ptr<Renderer> renderer;
  LauncherWindow* window = nullptr;
  QSystemTrayIcon* tray = nullptr;
  QMenu* menu = nullptr;
  QAction* startGameAction = nullptr;
  QAction* repairAction = nullptr;
  QTimer* timer = nullptr;
  QString title;
  int tickInterval = 16;
  std::function<ui::PlayerActions(const ui::UiModel&)> afterTick;
  // Set once the loop is asked to end; the toolkit then closes the windows
  // itself, which must not ask the close question.
  bool quitting = false;

  void tick();
  void choose(ui::MenuCommand command);
  void showNormal();
  void hideWindow();
  void quit();
  void endLoop();
  void syncMenu();
  void balloon(const std::wstring& text);
};

Shell* gShell = nullptr;

class LauncherWindow : public QWidget {
 public:
  explicit LauncherWindow(Shell& shell)
      : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                             Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                             Qt::WindowCloseButtonHint),
        shell_(shell) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedSize(ui::kWindowWidth, ui::kWindowHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ui::UiModel& model = shell_.app->model();
    const ui::FrameInputs inputs{model.view, model.shownStatus, model.shownVersion,
                                 shell_.app->task().state.load()};
    const QImage& frame = shell_.renderer->render(inputs);
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), frame);
  }

  void closeEvent(QCloseEvent* event) override {
    if (shell_.quitting) {
      event->accept();
      return;
    }
    event->ignore();
    if (shell_.app->requestClose() == ui::CloseDecision::Hide) {
      shell_.hideWindow();
      return;
    }
    bool yes = false;
    if (canShowBoxes()) {
      yes = QMessageBox::question(this, shell_.title, toQString(TextTable::MsgConfirmClose),
                                  QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
    }
    if (shell_.app->answerClose(yes)) {
      shell_.quit();
    } else {
      shell_.hideWindow();
    }
  }

 private:
  Shell& shell_;
};

void Shell::showNormal() {
  window->showNormal();
  window->raise();
  window->activateWindow();
  app->log().noteEvent("window", "shown");
}

void Shell::hideWindow() {
  window->hide();
  app->log().noteEvent("window", "hidden");
}

void Shell::endLoop() {
  quitting = true;
  QCoreApplication::quit();
}

void Shell::quit() {
  tray->hide();
  endLoop();
}

void Shell::syncMenu() {
  startGameAction->setEnabled(app->model().menu.startGameEnabled);
  repairAction->setEnabled(app->model().menu.repairEnabled);
}

void Shell::balloon(const std::wstring& text) {
  app->log().noteEvent("balloon", toUtf8(text));
  if (!tray->isVisible()) return;
  tray->showMessage(title.left(63), toQString(text).left(255), QSystemTrayIcon::Information,
                    ui::kBalloonTimeoutMs);
}

void Shell::choose(ui::MenuCommand command) {
  const ui::MenuOutcome outcome = app->chooseMenu(command);
  syncMenu();
  if (outcome.showWindow) showNormal();
  if (outcome.quit) quit();
}

void Shell::tick() {
  const ui::TickOutcome outcome = app->tick();
  syncMenu();
  for (const std::wstring& text : outcome.balloons) balloon(text);
  if (outcome.repaintPanel) {
    const ui::Rect panel = ui::panelRect();
    window->update(panel.left, panel.top, panel.width(), panel.height());
  }
  if (!app->running()) {
    // The game started: the tray icon goes at shut-down.
    endLoop();
    return;
  }
  if (afterTick) {
    const ui::PlayerActions actions = afterTick(app->model());
    if (actions.choose) choose(*actions.choose);
    if (actions.pressClose) window->close();
  }
  timer->start(tickInterval);
}

// Called on the worker thread after a successful self-update: the UI thread
// takes the tray icon away and ends the process from its own loop, so nothing
// of the toolkit is touched from two threads.
[[noreturn]] void endProcessFromWorker(int code) {
  QMetaObject::invokeMethod(
      qApp,
      [code] {
        if (gShell != nullptr) gShell->tray->hide();
        endProcessNow(code);
      },
      Qt::QueuedConnection);
  std::this_thread::sleep_for(kEndProcessGrace);
  endProcessNow(code);
}

void buildShell(Shell& shell, const ui::LaunchSettings& settings, int showCommand) {
  shell.title = toQString(platform::windowTitle());
  const QScreen* screen = QGuiApplication::primaryScreen();
  shell.tickInterval = ui::tickIntervalMs(screen != nullptr ? screen->refreshRate() : 0.0);

  shell.app = new ui::LauncherApp(ui::productServices(settings, endProcessFromWorker),
                                  ui::StatusLog::fromEnvironment());
  shell.renderer = std::make_unique<Renderer>();

  const QIcon icon = applicationIcon();
  shell.window = new LauncherWindow(shell);
  shell.window->setWindowTitle(shell.title);
  shell.window->setWindowIcon(icon);
  if (screen != nullptr) {
    const ui::Point at =
        ui::centredWindowPosition(screen->geometry().width(), screen->geometry().height());
    shell.window->move(at.x, at.y);
  }

  shell.menu = new QMenu();
  shell.startGameAction = shell.menu->addAction(toQString(TextTable::MenuStartGame));
  shell.repairAction = shell.menu->addAction(toQString(TextTable::MenuRepair));
  QAction* show = shell.menu->addAction(toQString(TextTable::MenuShow));
  QAction* quit = shell.menu->addAction(toQString(TextTable::MenuQuit));
  QObject::connect(shell.startGameAction, &QAction::triggered,
                   [&shell] { guarded([&] { shell.choose(ui::MenuCommand::StartGame); }); });
  QObject::connect(shell.repairAction, &QAction::triggered,
                   [&shell] { guarded([&] { shell.choose(ui::MenuCommand::Repair); }); });
  QObject::connect(show, &QAction::triggered, [&shell] { shell.choose(ui::MenuCommand::Show); });
  QObject::connect(quit, &QAction::triggered, [&shell] { shell.choose(ui::MenuCommand::Quit); });
  shell.syncMenu();

  shell.tray = new QSystemTrayIcon(icon);
  shell.tray->setToolTip(shell.title);
  shell.tray->setContextMenu(shell.menu);
  // Modern tray hosts send no double click, so a single click shows the window too.
  QObject::connect(
      shell.tray, &QSystemTrayIcon::activated, [&shell](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
          shell.showNormal();
        }
      });
  if (canShowBoxes()) shell.tray->show();

  shell.timer = new QTimer();
  shell.timer->setSingleShot(true);
  QObject::connect(shell.timer, &QTimer::timeout, [&shell] { guarded([&] { shell.tick(); }); });

  if (showCommand == kShowMinimized) {
    shell.window->showMinimized();
  } else {
    shell.window->show();
  }
  shell.window->repaint();
  gShell = &shell;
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

int runDesktopLauncher(int showCommand, bool singleInstance, const ui::LaunchSettings& settings) {
  // Without a display the launcher runs on the offscreen platform instead of aborting.
  setenv("QT_QPA_PLATFORM", "xcb;offscreen", 0);

  std::optional<InstanceServer> server;
  const std::string socketName = instanceSocketName(TextTable::InstanceName);
  bool otherInstanceSilent = false;
  if (singleInstance) {
    server = InstanceServer::claim(socketName);
    if (!server) {
      if (askRunningInstanceToShow(socketName, kHandOverWaitMs) == HandOver::Shown) return 0;
      otherInstanceSilent = true;
    }
  }

  // Never destroyed: the process ends from inside the loop's shut-down. The
  // toolkit gets no arguments of its own: the command line is the launcher's.
  static int argumentCount = 1;
  static char programName[] = "solvane-launcher";
  static char* arguments[] = {programName, nullptr};
  auto* application = new QApplication(argumentCount, arguments);
  // The toolkit adopts the user's locale; numbers in texts keep the C form.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setQuitOnLastWindowClosed(false);

  if (otherInstanceSilent) {
    showErrorBox(QStringLiteral("Error!"), toQString(TextTable::MsgCloseOtherInstances));
    endProcessNow(0);
  }

  auto* shell = new Shell();
  shell->afterTick = settings.afterTick;
  try {
    buildShell(*shell, settings, showCommand);
    if (server) watchInstanceServer(*server, *shell);
    shell->app->startWorker(false);
    shell->tick();
    application->exec();
  } catch (const std::exception& error) {
    showErrorBox(QStringLiteral("Error!"), QString::fromUtf8(error.what()));
  }
  if (shell->tray != nullptr) shell->tray->hide();
  endProcessNow(0);
}

}  // namespace solvane::desktop
