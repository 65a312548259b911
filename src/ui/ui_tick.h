#pragma once

// The UI tick: turns the shared update task into what the window shows, which
// menu commands are offered, which balloons appear, and starts the game once the
// worker reports it up to date. No toolkit involved; UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/text_table.h"
#include "core/update_task.h"
#include "ui/progress_text.h"
#include "ui/progress_view.h"
#include "ui/time_left.h"

namespace solvane::ui {

struct MenuState {
  bool startGameEnabled = false;
  bool repairEnabled = false;
  // The player's pause of every transfer, and the speed cap in MB/s (0: none).
  bool paused = false;
  std::int32_t speedLimit = 0;
  bool operator==(const MenuState&) const = default;
};

// Everything the window and the tray show, owned by the UI thread.
struct UiModel {
  std::wstring shownStatus{TextTable::MsgInitializing};
  std::wstring shownVersion;
  ProgressView view;
  SpeedSampler speed;
  MenuState menu;
  // The state the status line is drawn for (its colour depends on it).
  UpdateState shownState = UpdateState::Idle;
  // Whether the game executable and the installed files were there when the
  // current failure appeared: looked at once per failure, not at every tick.
  // Cleared when the state leaves the failures and when the player starts
  // the game or a Repair, so the next failure looks again.
  std::optional<bool> gameFilesPresent;
  // The tray tooltip's line for the download: paused, or the time left at
  // the smoothed rate; empty while no download runs.
  std::wstring downloadLine;
  RemainingTime remaining;
};

// The outside world as the tick sees it; the product wires these to the game
// control functions, tests to fixtures.
struct TickEnvironment {
  std::function<bool()> gameExecutableExists;
  std::function<bool()> installedFilesPresent;
  // Starts the game client; true if its process was created.
  std::function<bool()> startGame;
  std::function<void()> recordLauncherPath;
  std::function<std::int64_t()> nowMs;
  // Right after a failed startGame: why it failed, for the diagnostic log
  // (describeCause); may be unset.
  std::function<std::string()> startFailureCause;
};

// What a repaint of a text row covers: the row with half a line above and
// below it (accents and descenders reach past the row), across the panel.
Rect textBand(const Rect& row);

struct TickOutcome {
  // The part of the panel whose drawing changed: the bar when its fill moved
  // or it came or went, the band of a text row whose text or colour changed;
  // empty when nothing drawn changed.
  Rect repaintArea;
  bool needsRepaint() const { return repaintArea.width() > 0 && repaintArea.height() > 0; }
  // The game started: the launcher's message loop ends.
  bool gameStarted = false;
  // Balloon requests in order; the tray drops a repeat of its last balloon.
  std::vector<std::wstring> balloons;
};

enum class GameStartResult { Started, ExecutableMissing, StartFailed };

// The one way the game is started: needs the game executable, and records the
// launcher's path once the game runs.
GameStartResult startGameClient(const TickEnvironment& environment);

// One pass of polling. Writes the task only at codes 8 and 9 (turning them into
// 16 when the game cannot be started), when the worker has finished.
TickOutcome runUiTick(UpdateTask& task, UiModel& model, const TickEnvironment& environment);

}  // namespace solvane::ui
