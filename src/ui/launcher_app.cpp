#include "ui/launcher_app.h"

#include <charconv>

#include "core/text_table.h"
#include "platform/text_conversion.h"
#include "ui/transfer_menu.h"

namespace solvane::ui {

namespace {

// Without the C locale, as the progress row writes its speed.
std::string twoDecimals(double value) {
  char text[48] = {};
  const auto written =
      std::to_chars(text, text + sizeof text - 1, value, std::chars_format::fixed, 2);
  return written.ec == std::errc() ? std::string(text, written.ptr) : std::string("?");
}

}  // namespace

LauncherApp::LauncherApp(AppServices services, StatusLog log)
    : services_(std::move(services)), log_(std::move(log)) {
  initHttpLibrary();
  if (services_.removeOldLauncherBackups) services_.removeOldLauncherBackups();
  task_ = std::make_unique<UpdateTask>();
  http_ = std::make_unique<HttpClient>(kStallTimeoutMs, services_.caBundle);
  http_->setControl(&control_);
  http_->setRetryPolicy(kLauncherRetries);
  if (services_.loadSpeedLimit) applySpeedLimit(services_.loadSpeedLimit());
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
  noteTimeLeft();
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
    case MenuCommand::PauseResume:
      model_.menu.paused = !model_.menu.paused;
      control_.setPaused(model_.menu.paused);
      log_.noteEvent("command", model_.menu.paused
                                    ? "Pause: every transfer stops until Resume"
                                    : "Resume: the transfers continue where they stopped");
      break;
    case MenuCommand::SpeedUnlimited:
    case MenuCommand::Speed10:
    case MenuCommand::Speed5:
    case MenuCommand::Speed2:
    case MenuCommand::Speed1: {
      const std::int32_t limit = speedLimitOfMenuId(static_cast<int>(command)).value_or(0);
      applySpeedLimit(limit);
      if (services_.saveSpeedLimit) services_.saveSpeedLimit(limit);
      log_.noteEvent("command", "Speed limit: " + toUtf8(speedLimitLabel(limit)));
      break;
    }
  }
  return outcome;
}

void LauncherApp::applySpeedLimit(std::int32_t megabytesPerSecond) {
  model_.menu.speedLimit = std::max(megabytesPerSecond, 0);
  control_.setRateLimit(std::int64_t{model_.menu.speedLimit} * kMegabyte);
}

void LauncherApp::noteTimeLeft() {
  // How often the status log notes the time left during a download.
  constexpr std::int64_t kTimeLeftLogMs = 10000;
  const std::int64_t now = services_.tick.nowMs();
  if (model_.menu.paused) {
    // The pause is no slow line: the rate so far stays for after it.
    model_.remaining.interrupt();
    model_.downloadLine = TextTable::TooltipPaused;
    return;
  }
  if (task_->state != UpdateState::Downloading || !task_->statusText().empty()) {
    model_.remaining.reset();
    model_.downloadLine.clear();
    return;
  }
  model_.remaining.sample(now, task_->bytesDone);
  const std::int64_t done = task_->bytesDone;
  const std::int64_t total = task_->bytesTotal;
  const auto seconds = model_.remaining.secondsLeft(total - done);
  model_.downloadLine = seconds ? formatTimeLeft(*seconds) : std::wstring();
  if (!seconds || model_.downloadLine == loggedTimeLeft_ ||
      (timeLeftLoggedMs_ && now - *timeLeftLoggedMs_ < kTimeLeftLogMs)) {
    return;
  }
  timeLeftLoggedMs_ = now;
  loggedTimeLeft_ = model_.downloadLine;
  log_.noteEvent("time left", toUtf8(model_.downloadLine) + " at " +
                                  twoDecimals(model_.remaining.bytesPerSecond() / kMegabyte) +
                                  " MB/s (smoothed), " + std::to_string(done) + " of " +
                                  std::to_string(total) + " bytes done");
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
