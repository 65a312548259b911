// The tray icon with its menu, the balloons and, without a tray, the notice
// beside the window.

#include <QAction>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <cstdio>

#include "core/text_table.h"
#include "desktop/qt/main_window_qt.h"
#include "desktop/qt/shell_qt.h"
#include "platform/text_conversion.h"
#include "ui/transfer_menu.h"

namespace solvane::desktop {

QString toQString(std::wstring_view text) {
  return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool canShowBoxes() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool trayAvailable() { return canShowBoxes() && QSystemTrayIcon::isSystemTrayAvailable(); }

void showErrorBox(const std::string& text) {
  const QString shown = QString::fromUtf8(text);
  std::fprintf(stderr, "Error! %s\n", shown.toLocal8Bit().constData());
  if (canShowBoxes())
    QMessageBox::critical(nullptr, QStringLiteral("Error!"), shown, QMessageBox::Ok);
}

void Shell::buildTray(const QIcon& icon) {
  menu = new QMenu();
  startGameAction = menu->addAction(toQString(TextTable::MenuStartGame));
  repairAction = menu->addAction(toQString(TextTable::MenuRepair));
  buildTransferEntries();
  QAction* show = menu->addAction(toQString(TextTable::MenuShow));
  QAction* quit = menu->addAction(toQString(TextTable::MenuQuit));
  QObject::connect(startGameAction, &QAction::triggered, [this] {
    driver->guarded([this] { driver->choose(ui::MenuCommand::StartGame); });
  });
  QObject::connect(repairAction, &QAction::triggered, [this] {
    driver->guarded([this] { driver->choose(ui::MenuCommand::Repair); });
  });
  QObject::connect(show, &QAction::triggered, [this] { driver->choose(ui::MenuCommand::Show); });
  QObject::connect(quit, &QAction::triggered, [this] { driver->choose(ui::MenuCommand::Quit); });
  // The menu runs a nested loop the toolkit tells of only by its start and end.
  QObject::connect(menu, &QMenu::aboutToShow, [this] {
    if (menuOpen) return;
    menuOpen = true;
    driver->pauseTick();
    app->log().noteEvent("menu", "shown");
  });
  QObject::connect(menu, &QMenu::aboutToHide, [this] {
    if (!menuOpen) return;
    menuOpen = false;
    driver->resumeTick();
  });
  syncMenu(app->model().menu);

  tray = new QSystemTrayIcon(icon);
  tray->setToolTip(title);
  tray->setContextMenu(menu);
  // Modern tray hosts send no double click, so a single click shows the window too.
  QObject::connect(
      tray, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
          showNormal();
      });
  if (canShowBoxes()) tray->show();
  app->log().noteEvent("tray", trayAvailable()
                                   ? "shown"
                                   : "none on this desktop: the window's own menu and a notice "
                                     "stand in for it");
}

void Shell::syncMenu(const ui::MenuState& state) {
  startGameAction->setEnabled(state.startGameEnabled);
  repairAction->setEnabled(state.repairEnabled);
  pauseAction->setText(toQString(ui::pauseLabel(state.paused)));
  for (std::size_t i = 0; i < speedActions.size(); ++i) {
    speedActions[i]->setChecked(ui::kSpeedLimitChoices[i] == state.speedLimit);
  }
}

// The pause command and the speed-limit submenu, after Repair.
void Shell::buildTransferEntries() {
  pauseAction = menu->addAction(toQString(ui::pauseLabel(false)));
  QObject::connect(pauseAction, &QAction::triggered, [this] {
    driver->guarded([this] { driver->choose(ui::MenuCommand::PauseResume); });
  });
  QMenu* speeds = menu->addMenu(toQString(TextTable::MenuSpeedLimit));
  auto* group = new QActionGroup(speeds);
  group->setExclusive(true);
  for (const std::int32_t limit : ui::kSpeedLimitChoices) {
    QAction* choice = speeds->addAction(toQString(ui::speedLimitLabel(limit)));
    choice->setCheckable(true);
    group->addAction(choice);
    const auto command = static_cast<ui::MenuCommand>(ui::speedLimitMenuId(limit));
    QObject::connect(choice, &QAction::triggered, [this, command] {
      driver->guarded([this, command] { driver->choose(command); });
    });
    speedActions.push_back(choice);
  }
}

void Shell::showDownloadLine(const std::wstring& line) {
  tray->setToolTip(toQString(ui::trayTooltip(title.toStdWString(), line)));
}

void Shell::balloon(const std::wstring& text) {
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
  // Still open from an earlier failure, it comes to the front again, so that
  // a repair that failed the same way shows that it ran.
  notice->show();
  notice->raise();
  app->log().noteEvent("notice", toUtf8(text));
}

}  // namespace solvane::desktop
