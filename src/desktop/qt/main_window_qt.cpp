/*
 * Paints the launcher's window from the model and carries out the shell's showing, hiding and
 * placing of it. A paint request goes through the renderer's back buffer to the screen, and a
 * close request goes to the shell unless the driver is already quitting. Placement happens before
 * the frame's size is known and once more when it is, while the reachability check brings back a
 * window whose tray has gone.
 */
#include "desktop/qt/main_window_qt.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <string>

#include "desktop/qt/shell_qt.h"
#include "platform/resource_ids.h"
#include "platform/resources.h"

namespace solvane::desktop {

namespace {

// Inclusive right and bottom edges cancel out in the subtraction: a client from 104 to 903 in a
// frame from 100 to 907 gives 4 on both sides. All margins are zero while no frame is known.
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

}  // namespace

// Takes any reserved screen space as a sign of a task bar: 1920x1040 available of 1920x1080 gives
// true. Where this cannot be judged the answer is also true, so minimising stays allowed.
bool panelHoldsMinimisedWindows(const QWidget& window) {
  const QScreen* screen = window.screen();
  if (!canShowBoxes() || screen == nullptr) return true;
  return screen->availableGeometry() != screen->geometry();
}

LauncherWindow::LauncherWindow(Shell& shell)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint),
      shell_(shell) {
  // With these two attributes Qt clears nothing before a paint, so paintEvent must cover every
  // pixel of the requested area.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setFixedSize(ui::kWindowWidth, ui::kWindowHeight);
}

void LauncherWindow::paintEvent(QPaintEvent* event) {
  const ui::UiModel& model = shell_.app->model();
  const ui::FrameInputs inputs{model.view, model.shownStatus, model.shownVersion, model.shownState};
  const QRect area = event->rect();
  // Window and back buffer share one coordinate system, so the same rectangle serves as the area
  // to refresh, the source and the target.
  const QImage& frame = shell_.renderer->render(inputs, area);
  QPainter painter(this);
  painter.drawImage(area.topLeft(), frame, area);
}

void LauncherWindow::closeEvent(QCloseEvent* event) {
  if (shell_.driver->quitting()) {
    event->accept();
    return;
  }
  // Ignored first, so Qt leaves the window open and pressClose alone decides between hiding,
  // asking and quitting.
  event->ignore();
  shell_.pressClose();
}

void LauncherWindow::contextMenuEvent(QContextMenuEvent* event) {
  shell_.menu->exec(event->globalPos());
}

QIcon applicationIcon() {
  const auto bytes = platform::findResource(platform::ResourceKind::Icon, platform::kResourceIcon);
  QPixmap pixmap;
  if (bytes) {
    pixmap.loadFromData(reinterpret_cast<const uchar*>(bytes->data()),
                        static_cast<uint>(bytes->size()), "PNG");
  }
  return QIcon(pixmap);
}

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
  // A minimised window does not count as hidden in Qt, so after either rescue below the next call
  // returns here.
  if (!window->isHidden() || trayAvailable()) return;
  if (panelHoldsMinimisedWindows(*window)) {
    window->showMinimized();
    app->log().noteEvent("window", "minimized");
    return;
  }
  showNormal();
}

// Fitted to the work area with the frame's margins as far as they are known.
void Shell::placeWindow() {
  const QScreen* screen = window->screen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // The edges are computed as left plus width because QRect::right() is one less: a 1920 wide area
  // at 0 ends at 1920, not 1919.
  const ui::WindowPlacement placed = ui::windowPlacement(
      {area.left(), area.top(), area.left() + area.width(), area.top() + area.height()},
      frameMarginsOf(*window));
  // Only the width can give way. The app has to learn the new width together with the window.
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
  // Each tick without a frame uses up one try, and the first known frame ends the tries, so the
  // window is placed again at most once.
  if (placementTicksLeft == 0) return;
  --placementTicksLeft;
  if (frameMarginsOf(*window) == ui::FrameMargins{}) return;
  placementTicksLeft = 0;
  placeWindow();
  app->log().noteEvent("window", "client area placed at " + describe(window->geometry()) +
                                     ", frame " + describe(window->frameGeometry()) +
                                     ", on work area " + describe(workArea));
}

}  // namespace solvane::desktop
