#include "ui/launcher_app.h"

namespace solvane::ui {

LauncherApp::LauncherApp(AppServices services, StatusLog log)
    : services_(std::move(services)), log_(std::move(log)) {
  initHttpLibrary();
  if (services_.removeOldLauncherBackups) services_.removeOldLauncherBackups();
  task_ = std::make_unique<UpdateTask>();
  http_ = std::make_unique<HttpClient>(kStallTimeoutMs, services_.caBundle);
  running_ = true;
}

LauncherApp::~LauncherApp() {
  if (worker_.joinable()) worker_.join();
}

void LauncherApp::startWorker(bool repair) {
  model_.speed = SpeedSampler{};
  task_->repair = repair;
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this] { services_.runWorker(*task_, *http_); });
}

TickOutcome LauncherApp::tick() {
  TickOutcome outcome = runUiTick(*task_, model_, services_.tick);
  log_.noteStatus(static_cast<std::int32_t>(task_->state.load()), task_->statusText(),
                  task_->failureCause());
  if (std::string summary = task_->downloadSummary();
      !summary.empty() && summary != loggedDownloadSummary_) {
    log_.noteEvent("download", summary);
    loggedDownloadSummary_ = std::move(summary);
  }
  if (outcome.gameStarted) {
    log_.noteGameStarted();
    running_ = false;
  }
  std::erase_if(outcome.balloons, [this](const std::wstring& text) { return !admitBalloon(text); });
  return outcome;
}

CloseDecision LauncherApp::requestClose() const {
  if (hideOnClose_ || task_->statusText().empty()) return CloseDecision::Hide;
  return CloseDecision::Ask;
}

bool LauncherApp::answerClose(bool yes) {
  if (yes) {
    leave();
    return true;
  }
  hideOnClose_ = true;
  return false;
}

bool LauncherApp::startGameNow() {
  if (startGameClient(services_.tick) != GameStartResult::Started) return false;
  log_.noteGameStarted();
  running_ = false;
  return true;
}

MenuOutcome LauncherApp::chooseMenu(MenuCommand command) {
  MenuOutcome outcome;
  switch (command) {
    case MenuCommand::StartGame:
      if (!isFailure(task_->state)) break;
      outcome.showWindow = true;
      model_.menu.startGameEnabled = false;
      outcome.quit = startGameNow();
      // The next tick looks at the files again before offering StartGame.
      if (!outcome.quit) model_.gameFilesPresent.reset();
      break;
    case MenuCommand::Repair:
      if (!isFailure(task_->state)) break;
      outcome.showWindow = true;
      model_.menu.startGameEnabled = false;
      model_.menu.repairEnabled = false;
      // The repair changes the files: its own failure, however soon it comes,
      // looks at them anew.
      model_.gameFilesPresent.reset();
      // A repair that fails again with the same text brings the hint back,
      // so the player sees that it ran.
      lastBalloon_.clear();
      log_.noteEvent("command", "Repair: the worker runs again with a full check");
      task_->state = UpdateState::Idle;
      startWorker(true);
      break;
    case MenuCommand::Show:
      outcome.showWindow = true;
      break;
    case MenuCommand::Quit:
      leave();
      outcome.quit = true;
      break;
  }
  return outcome;
}

void LauncherApp::leave() {
  running_ = false;
  // The worker may be downloading the new launcher; its unfinished file would
  // stay beside the launcher. Once the download is being checked, the swap
  // that renames it may follow, so it is left alone (the next self-update
  // removes it).
  const bool downloadMayBeSwappedIn = task_->state == UpdateState::UpdatingLauncher &&
                                      task_->selfUpdatePhase == SelfUpdatePhase::Installing;
  if (!downloadMayBeSwappedIn && services_.removeLauncherDownload) {
    services_.removeLauncherDownload();
  }
}

bool LauncherApp::admitBalloon(const std::wstring& text) {
  if (text == lastBalloon_) return false;
  lastBalloon_ = text;
  return true;
}

}  // namespace solvane::ui
