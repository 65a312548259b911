#pragma once

// The UI thread's half of the launcher: owns the update task, the HTTP client
// the worker uses, the worker thread and the display model, and decides what
// the tick, the close button and the tray menu do. The desktop layer carries
// the decisions out. Every member is for the UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/update_task.h"
#include "net/http_client.h"
#include "net/transfer_control.h"
#include "ui/status_log.h"
#include "ui/ui_tick.h"

namespace solvane::ui {

// The tray menu's commands, by their menu ids. PauseResume pauses every
// transfer or lets them go on; the speed caps are the submenu of
// transfer_menu.h (ids 20 to 24, in the order of kSpeedLimitChoices).
enum class MenuCommand {
  StartGame = 10,
  Repair = 11,
  Show = 12,
  Quit = 13,
  PauseResume = 14,
  SpeedUnlimited = 20,
  Speed10 = 21,
  Speed5 = 22,
  Speed2 = 23,
  Speed1 = 24,
};

// What a driver of the window asks for after a tick, as a player would do it.
struct PlayerActions {
  bool pressClose = false;
  std::optional<MenuCommand> choose;
};

struct AppServices {
  TickEnvironment tick;
  // The worker thread's body; the HTTP client belongs to the app and lives as
  // long as the process.
  std::function<void(UpdateTask&, HttpClient&)> runWorker;
  // Leftovers of an earlier self-update, removed when the task is created.
  std::function<void()> removeOldLauncherBackups;
  // Removes the new launcher's unfinished download (latest_launcher.download).
  std::function<void()> removeLauncherDownload;
  // CA file the worker's HTTP client trusts; empty: the system trust store.
  std::string caBundle;
  // The player's speed cap in MB/s as launcher.ini keeps it (0: none);
  // read once at start, written at each choice. Unset: none, and not kept.
  std::function<std::int32_t()> loadSpeedLimit;
  std::function<void(std::int32_t)> saveSpeedLimit;
};

enum class CloseDecision { Hide, Ask };

struct MenuOutcome {
  bool showWindow = false;
  // The launcher ends: the desktop layer removes the tray icon and leaves its loop.
  bool quit = false;
};

class LauncherApp {
 public:
  // Initialises the HTTP library and creates the task. Raises what the HTTP
  // client raises.
  LauncherApp(AppServices services, StatusLog log);
  // Joins a running worker (only tests destroy the app).
  ~LauncherApp();
  LauncherApp(const LauncherApp&) = delete;
  LauncherApp& operator=(const LauncherApp&) = delete;

  UpdateTask& task() { return *task_; }
  const UiModel& model() const { return model_; }
  bool running() const { return running_; }
  StatusLog& log() { return log_; }
  // The cap and pause the worker's client follows.
  const TransferControl& transfers() const { return control_; }

  // Joins the previous worker (blocking), then starts a new one. Raises
  // std::system_error when no thread can be created.
  void startWorker(bool repair);

  // One pass of polling; balloons come back already filtered for repeats.
  TickOutcome tick();

  CloseDecision requestClose() const;
  // The player's answer to the close question. Yes ends the launcher (returns
  // true); No makes every later close only hide the window.
  bool answerClose(bool yes);

  MenuOutcome chooseMenu(MenuCommand command);

  // The window's client area is `width` wide (narrower on a small screen):
  // the progress bar spans it.
  void setClientWidth(std::int32_t width) { model_.view.bar = barRect(width); }

  // True if the tray should show `text`: the same balloon never comes twice in a row.
  bool admitBalloon(const std::wstring& text);

 private:
  bool startGameNow();
  void applySpeedLimit(std::int32_t megabytesPerSecond);
  // The tooltip's download line and, every kTimeLeftLogMs, the status log's.
  void noteTimeLeft();
  // The player ends the launcher (Quit, or Yes to the close question).
  void leave();

  AppServices services_;
  StatusLog log_;
  std::string loggedDownloadSummary_;
  std::unique_ptr<UpdateTask> task_;
  // The player's cap and pause, which the worker's client follows.
  TransferControl control_;
  std::unique_ptr<HttpClient> http_;
  std::thread worker_;
  UiModel model_;
  std::wstring lastBalloon_;
  std::optional<std::int64_t> timeLeftLoggedMs_;
  std::wstring loggedTimeLeft_;
  bool hideOnClose_ = false;
  bool running_ = false;
};

}  // namespace solvane::ui
