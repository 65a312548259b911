#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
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
#include <algorithm>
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
#include "desktop/product.h"
#include "desktop/qt/renderer_qt.h"
#include "desktop/qt/single_instance_linux.h"
#include "platform/resources.h"
#include "platform/text_conversion.h"
#include "ui/launcher_app.h"

namespace solvane::desktop {

namespace {

constexpr int kIconResource = 301;
// How long a second launcher waits for the first one to answer.
constexpr int kHandOverWaitMs = 5000;
// How long the window manager has to frame the window before it is placed
// again with the frame's size.
constexpr int kFramingWaitMs = 2000;
// Exit code when no display can be opened.
constexpr int kNoDisplayExitCode = 1;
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

// A tray host takes the hidden window and shows the balloons. Without one a
// hidden window could never be shown again.
bool trayAvailable() { return canShowBoxes() && QSystemTrayIcon::isSystemTrayAvailable(); }

// A panel (a task bar) holds part of the screen, where a minimised window
// waits to be brought back. Without a screen nobody brings it back anyway.
bool panelHoldsMinimisedWindows(const QWidget& window) {
  const QScreen* screen = window.screen();
  if (!canShowBoxes() || screen == nullptr) return true;
  return screen->availableGeometry() != screen->geometry();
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
  QMessageBox* notice = nullptr;
  QTimer* timer = nullptr;
  QString title;
  int tickInterval = 16;
  std::function<ui::PlayerActions(const ui::UiModel&)> afterTick;
  // Set once the loop is asked to end; the toolkit then closes the windows
  // itself, which must not ask the close question.
  bool quitting = false;
  // The menu and the close question run nested loops in which the toolkit
  // keeps firing timers; the tick waits until they are closed.
  int tickPauses = 0;
  bool menuOpen = false;
  int placementTicksLeft = 0;
  QRect workArea;

  void tick();
  void pauseTick();
  void resumeTick();
  void choose(ui::MenuCommand command);
  void perform(const ui::PlayerActions& actions);
  void pressClose();
  bool askToClose();
  void showNormal();
  void hideWindow();
  void keepReachable();
  void placeWindow();
  void placeAgainOnceFramed();
  void quit();
  void endLoop();
  void syncMenu();
  void balloon(const std::wstring& text);
  void showNotice(const std::wstring& text);
};

// Holds the tick while a nested loop runs.
class TickPause {
 public:
  explicit TickPause(Shell& shell) : shell_(shell) { shell_.pauseTick(); }
  ~TickPause() { shell_.resumeTick(); }
  TickPause(const TickPause&) = delete;
  TickPause& operator=(const TickPause&) = delete;

 private:
  Shell& shell_;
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
  // Draws only what the toolkit asks for: the part of the panel the tick
  // changed, the whole window when it is shown or uncovered.
  void paintEvent(QPaintEvent* event) override {
    const ui::UiModel& model = shell_.app->model();
    const ui::FrameInputs inputs{model.view, model.shownStatus, model.shownVersion,
                                 model.shownState};
    const QRect area = event->rect();
    const QImage& frame = shell_.renderer->render(inputs, area);
    QPainter painter(this);
    painter.drawImage(area.topLeft(), frame, area);
  }

  void closeEvent(QCloseEvent* event) override {
    if (shell_.quitting) {
      event->accept();
      return;
    }
    event->ignore();
    shell_.pressClose();
  }

  // The tray menu, for desktops without a notification area.
  void contextMenuEvent(QContextMenuEvent* event) override {
    shell_.menu->exec(event->globalPos());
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
  if (trayAvailable()) {
    window->hide();
    app->log().noteEvent("window", "hidden");
    return;
  }
  window->showMinimized();
  app->log().noteEvent("window", "minimized");
}

// A tray host that went away would leave a hidden window out of reach.
void Shell::keepReachable() {
  if (!window->isHidden() || trayAvailable()) return;
  if (panelHoldsMinimisedWindows(*window)) {
    window->showMinimized();
    app->log().noteEvent("window", "minimized");
    return;
  }
  showNormal();
}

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
    quit();
    return;
  }
  // Without a tray the window stays where the player can reach it.
  if (trayAvailable()) hideWindow();
}

bool Shell::askToClose() {
  if (!canShowBoxes()) return false;
  app->log().noteEvent("question", "asked");
  bool yes = false;
  {
    TickPause pause(*this);
    yes = QMessageBox::question(window, title, toQString(TextTable::MsgConfirmClose),
                                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  }
  app->log().noteEvent("question", yes ? "yes" : "no");
  return yes;
}

void Shell::pauseTick() {
  ++tickPauses;
  timer->stop();
}

void Shell::resumeTick() {
  if (--tickPauses == 0 && !quitting) timer->start(tickInterval);
}

ui::FrameMargins frameMarginsOf(const QWidget& window) {
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
          frame.bottom() - client.bottom()};
}

std::string describe(const QRect& rect) {
  return std::to_string(rect.left()) + "," + std::to_string(rect.top()) + " " +
         std::to_string(rect.width()) + "x" + std::to_string(rect.height());
}

// Fitted to the work area with the frame's margins as far as they are known.
void Shell::placeWindow() {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  const ui::WindowPlacement placed = ui::windowPlacement(
      {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()},
      frameMarginsOf(*window));
  if (placed.clientWidth != window->width()) {
    window->setFixedSize(placed.clientWidth, ui::kWindowHeight);
    app->setClientWidth(placed.clientWidth);
    window->update();
  }
  window->move(placed.frameAt.x, placed.frameAt.y);
  workArea = area;
}

// The window manager tells the frame's size only once the window is shown.
void Shell::placeAgainOnceFramed() {
  if (placementTicksLeft == 0) return;
  --placementTicksLeft;
  if (frameMarginsOf(*window) == ui::FrameMargins{}) return;
  placementTicksLeft = 0;
  placeWindow();
  app->log().noteEvent("window", "client area placed at " + describe(window->geometry()) +
                                     ", frame " + describe(window->frameGeometry()) +
                                     ", on work area " + describe(workArea));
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
  if (trayAvailable() && tray->isVisible()) {
    tray->showMessage(title.left(63), toQString(text).left(255), QSystemTrayIcon::Information,
                      ui::kNotificationShownMs);
    return;
  }
  // Without a tray the repair hint comes in a notice beside the window, and
  // points to the window's own menu. The other balloons come as the launcher
  // ends, where a notice would only flash.
  if (text == TextTable::MsgRepairHint && canShowBoxes()) {
    showNotice(std::wstring(TextTable::MsgRepairHintWindowMenu));
  }
}

// Not modal: the tick goes on while it is open.
void Shell::showNotice(const std::wstring& text) {
  if (notice == nullptr) {
    notice = new QMessageBox(QMessageBox::Information, title, QString(), QMessageBox::Ok, window);
    notice->setWindowModality(Qt::NonModal);
  }
  notice->setText(toQString(text));
  notice->show();
  app->log().noteEvent("notice", toUtf8(text));
}

void Shell::choose(ui::MenuCommand command) {
  const ui::MenuOutcome outcome = app->chooseMenu(command);
  syncMenu();
  if (outcome.showWindow) showNormal();
  if (outcome.quit) quit();
}

void Shell::perform(const ui::PlayerActions& actions) {
  if (actions.choose) choose(*actions.choose);
  if (actions.pressClose) window->close();
}

void Shell::tick() {
  if (tickPauses > 0) return;
  placeAgainOnceFramed();
  keepReachable();
  const ui::TickOutcome outcome = app->tick();
  syncMenu();
  for (const std::wstring& text : outcome.balloons) balloon(text);
  if (outcome.needsRepaint()) {
    const ui::Rect& area = outcome.repaintArea;
    window->update(area.left, area.top, area.width(), area.height());
  }
  if (!app->running()) {
    // The game started: the tray icon goes at shut-down.
    endLoop();
    return;
  }
  if (afterTick) {
    const ui::PlayerActions actions = afterTick(app->model());
    if (actions.choose || actions.pressClose) {
      // Through the loop, as a player's click arrives.
      QMetaObject::invokeMethod(
          window, [this, actions] { guarded([&] { perform(actions); }); }, Qt::QueuedConnection);
    }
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

void buildShell(Shell& shell, const LaunchSettings& settings, int showCommand) {
  shell.title = toQString(platform::windowTitle());
  const QScreen* screen = QGuiApplication::primaryScreen();
  shell.tickInterval = ui::tickIntervalMs(screen != nullptr ? screen->refreshRate() : 0.0);

  shell.app = new ui::LauncherApp(productServices(settings, endProcessFromWorker),
                                  ui::StatusLog::fromEnvironment());
  shell.renderer = std::make_unique<Renderer>();

  const QIcon icon = applicationIcon();
  shell.window = new LauncherWindow(shell);
  shell.window->setWindowTitle(shell.title);
  shell.window->setWindowIcon(icon);
  shell.placeWindow();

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
  QObject::connect(shell.menu, &QMenu::aboutToShow, [&shell] {
    if (shell.menuOpen) return;
    shell.menuOpen = true;
    shell.pauseTick();
    shell.app->log().noteEvent("menu", "shown");
  });
  QObject::connect(shell.menu, &QMenu::aboutToHide, [&shell] {
    if (!shell.menuOpen) return;
    shell.menuOpen = false;
    shell.resumeTick();
  });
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
  shell.placementTicksLeft = std::max(1, kFramingWaitMs / shell.tickInterval);

  if (showCommand == kShowMinimized) {
    shell.window->showMinimized();
  } else {
    shell.window->show();
  }
  shell.window->repaint();
  gShell = &shell;
}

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
  endProcessNow(kNoDisplayExitCode);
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

  // Never destroyed: the process ends from inside the loop's shut-down. The
  // toolkit gets no arguments of its own: the command line is the launcher's.
  static int argumentCount = 1;
  static char programName[] = "solvane-launcher";
  static char* arguments[] = {programName, nullptr};
  gToolkitMessages = qInstallMessageHandler(reportNoDisplay);
  auto* application = new QApplication(argumentCount, arguments);
  qInstallMessageHandler(gToolkitMessages);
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
