#pragma once

// The launcher's one window: fixed to the layout's size, drawn by the
// renderer from the model, its close button and context menu handed to the
// shell.

#include <QIcon>
#include <QWidget>

class QCloseEvent;
class QContextMenuEvent;
class QPaintEvent;

namespace solvane::desktop {

struct Shell;

class LauncherWindow : public QWidget {
 public:
  explicit LauncherWindow(Shell& shell);

 protected:
  // Draws only what the toolkit asks for: the part of the panel the tick
  // changed, the whole window when it is shown or uncovered.
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  // The tray menu, for desktops without a notification area.
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  Shell& shell_;
};

// The program's icon (platform::kResourceIcon).
QIcon applicationIcon();

}  // namespace solvane::desktop
