/*
 * Brings the UI model in line with the update task, one pass per tick. The pass first acts on the
 * task's state, which may start the game or offer commands after a failure, then compares the
 * task's texts and counters with what the model last showed. Differences are gathered into one
 * repaint rectangle while the model takes the new values, so an unchanged display asks for no
 * drawing. The game start has to come first, because a failed one rewrites the state and status
 * text that the rest of the pass reads.
 */
#include "ui/ui_tick.h"

#include <algorithm>

#include "core/failure_cause.h"
#include "platform/last_error.h"
#include "ui/drawing_plan.h"

namespace solvane::ui {

namespace {

void startGameAutomatically(UpdateTask& task, UpdateState state, const TickEnvironment& environment,
                            TickOutcome& outcome) {
  switch (startGameClient(environment)) {
    case GameStartResult::ExecutableMissing:
      task.setStatusText(TextTable::MsgGameNotFound);
      task.state = UpdateState::GameStartFailed;
      return;
    case GameStartResult::StartFailed:
      task.setStatusText(TextTable::MsgLaunchFailed);
      // The player sees the fixed text; support reads why in the status log.
      // Without a hook that names it, the start's error is the thread's last.
      task.setFailureCause(
          environment.startFailureCause
              ? environment.startFailureCause()
              : describeCause(localFailure(kCauseStart, std::wstring(TextTable::GameExeName),
                                           platform::savedError())));
      task.state = UpdateState::GameStartFailed;
      return;
    case GameStartResult::Started:
      break;
  }
  // The state stays as it was after a successful start, so another tick would start the game
  // again; the caller has to end its loop on this flag.
  outcome.gameStarted = true;
  if (state == UpdateState::GameUpdated) {
    outcome.balloons.emplace_back(TextTable::MsgGameUpdated);
  }
}

void offerFailureCommands(UiModel& model, const TickEnvironment& environment,
                          TickOutcome& outcome) {
  // The worker has stopped, so the files stay as they are until the player
  // acts: one look is enough (unins.ini may list thousands of files).
  if (!model.gameFilesPresent) {
    // A false result is kept as well: the test above asks whether a look was taken, not what it
    // found. The installed files are checked only if the executable exists.
    model.gameFilesPresent =
        environment.gameExecutableExists() && environment.installedFilesPresent();
  }
  if (*model.gameFilesPresent) model.menu.startGameEnabled = true;
  // The flag doubles as the memory that the hint was given, so later ticks of the same failure add
  // no balloon.
  if (!model.menu.repairEnabled) {
    model.menu.repairEnabled = true;
    outcome.balloons.emplace_back(TextTable::MsgRepairHint);
  }
}

bool coversNothing(const Rect& area) { return area.width() <= 0 || area.height() <= 0; }

// The repaint area grows to cover `part` too.
void markForRepaint(Rect& repaintArea, const Rect& part) {
  // An empty area must be replaced, not joined: {0, 0, 0, 0} joined with {100, 200, 300, 220}
  // would stretch to {0, 0, 300, 220}.
  if (coversNothing(repaintArea)) {
    repaintArea = part;
    return;
  }
  repaintArea = {std::min(repaintArea.left, part.left), std::min(repaintArea.top, part.top),
                 std::max(repaintArea.right, part.right),
                 std::max(repaintArea.bottom, part.bottom)};
}

// The progress display for the task's counters; what it draws anew is marked
// for repaint in `area`.
void showProgress(const UpdateTask& task, UiModel& model, const TickEnvironment& environment,
                  Rect& area) {
  const std::int64_t bytesDone = task.bytesDone;
  const std::int64_t bytesTotal = task.bytesTotal;
  ProgressView& view = model.view;
  model.speed.sample(environment.nowMs(), task.transferBytes);
  ProgressTexts texts = formatProgressTexts(bytesDone, bytesTotal, model.speed.speedMBps);
  // Replaced before the comparison below, so that pausing or resuming counts as a text change and
  // repaints the row.
  if (model.menu.paused) texts.speed = TextTable::ProgressPaused;
  const std::int32_t track = barTrackWidth(view.bar);
  const bool appears = !view.visible;
  const bool textsChanged = texts.progress != view.progressText ||
                            texts.percent != view.percentText || texts.speed != view.speedText;
  if (appears || textsChanged) markForRepaint(area, textBand(statusRow()));
  // Compares pixel widths, not bytes, so progress too small to move the fill repaints nothing. It
  // needs the old value and maximum, which are overwritten further down.
  if (appears ||
      barFillWidth(bytesDone, bytesTotal, track) != barFillWidth(view.value, view.maximum, track)) {
    markForRepaint(area, view.bar);
  }
  view.visible = true;
  view.value = bytesDone;
  view.maximum = bytesTotal;
  if (textsChanged) {
    view.progressText = std::move(texts.progress);
    view.percentText = std::move(texts.percent);
    view.speedText = std::move(texts.speed);
  }
}

bool drawnInGold(UpdateState state) { return state == UpdateState::UpdatingLauncher; }

}  // namespace

Rect textBand(const Rect& row) {
  const Rect panel = panelRect();
  constexpr std::int32_t kReach = kLineHeight / 2;
  return {panel.left, row.top - kReach, panel.right, row.bottom + kReach};
}

GameStartResult startGameClient(const TickEnvironment& environment) {
  if (!environment.gameExecutableExists()) return GameStartResult::ExecutableMissing;
  if (!environment.startGame()) return GameStartResult::StartFailed;
  environment.recordLauncherPath();
  return GameStartResult::Started;
}

TickOutcome runUiTick(UpdateTask& task, UiModel& model, const TickEnvironment& environment) {
  TickOutcome outcome;

  const UpdateState state = task.state;
  if (state == UpdateState::LauncherUpdated) {
    outcome.balloons.emplace_back(TextTable::MsgLauncherUpdated);
  } else if (state == UpdateState::UpToDate || state == UpdateState::GameUpdated) {
    startGameAutomatically(task, state, environment, outcome);
  }

  // Read again because a failed start has just changed it; the failure is then handled in this
  // same tick.
  const UpdateState current = task.state;
  if (isFailure(current)) {
    offerFailureCommands(model, environment, outcome);
  } else {
    model.gameFilesPresent.reset();
  }
  Rect& area = outcome.repaintArea;
  if (drawnInGold(current) != drawnInGold(model.shownState))
    markForRepaint(area, textBand(statusRow()));
  model.shownState = current;

  const std::wstring status = task.statusText();
  if (!status.empty()) {
    // While the bar is visible shownStatus is empty, so the first status text after progress
    // always differs and gets here to hide the bar.
    if (status != model.shownStatus) {
      if (model.view.visible) markForRepaint(area, model.view.bar);
      model.view.visible = false;
      model.shownStatus = status;
      markForRepaint(area, textBand(statusRow()));
    }
  } else {
    showProgress(task, model, environment, area);
    // The progress texts share the row with the status, so the old status must be painted over.
    if (!model.shownStatus.empty()) {
      model.shownStatus.clear();
      markForRepaint(area, textBand(statusRow()));
    }
  }

  const std::wstring version = task.versionText();
  if (version != model.shownVersion) {
    model.shownVersion = version;
    markForRepaint(area, textBand(versionRow()));
  }
  return outcome;
}

}  // namespace solvane::ui
