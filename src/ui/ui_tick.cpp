#include "ui/ui_tick.h"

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
      task.state = UpdateState::GameStartFailed;
      return;
    case GameStartResult::Started:
      break;
  }
  outcome.gameStarted = true;
  if (state == UpdateState::GameUpdated) {
    outcome.balloons.emplace_back(TextTable::MsgGameUpdated);
  }
}

void offerFailureCommands(UiModel& model, const TickEnvironment& environment,
                          TickOutcome& outcome) {
  if (!model.menu.startGameEnabled && environment.gameExecutableExists() &&
      environment.installedFilesPresent()) {
    model.menu.startGameEnabled = true;
  }
  if (!model.menu.repairEnabled) {
    model.menu.repairEnabled = true;
    outcome.balloons.emplace_back(TextTable::MsgRepairHint);
  }
}

void refreshProgress(const UpdateTask& task, UiModel& model, const TickEnvironment& environment) {
  const std::int64_t bytesDone = task.bytesDone;
  const std::int64_t bytesTotal = task.bytesTotal;
  const std::int64_t filesDone = task.filesDone;
  const std::int64_t filesTotal = task.filesTotal;
  ProgressView& view = model.view;
  view.visible = true;
  const bool unchanged = view.value == filesDone && view.value == bytesDone &&
                         view.maximum == filesTotal && view.maximum == bytesTotal;
  if (unchanged) return;

  model.speed.sample(environment.nowMs(), task.transferBytes);
  ProgressTexts texts = formatProgressTexts(bytesDone, bytesTotal, model.speed.speedMBps);
  view.progressText = std::move(texts.progress);
  view.percentText = std::move(texts.percent);
  view.speedText = std::move(texts.speed);
  view.value = bytesDone;
  view.maximum = bytesTotal;
}

}  // namespace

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

  if (isFailure(task.state)) offerFailureCommands(model, environment, outcome);

  const std::wstring status = task.statusText();
  if (!status.empty()) {
    if (status != model.shownStatus) {
      model.view.visible = false;
      model.shownStatus = status;
      outcome.repaintPanel = true;
    }
  } else {
    refreshProgress(task, model, environment);
    model.shownStatus.clear();
    outcome.repaintPanel = true;
  }

  const std::wstring version = task.versionText();
  if (version != model.shownVersion) {
    model.shownVersion = version;
    outcome.repaintPanel = true;
  }
  return outcome;
}

}  // namespace solvane::ui
