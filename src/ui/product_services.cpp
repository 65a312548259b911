/*
 * Connects LauncherApp's callbacks to the real game folder, the stored speed limit and the update
 * worker. The game folder is taken hold of once, while the services are built; callbacks that need
 * it capture the shared pointer, so the hold lasts as long as one of them does. Nothing else is
 * done at that point: the work happens when LauncherApp, its tick or the worker thread calls a
 * callback.
 */
#include "ui/product_services.h"

#include <chrono>
#include <memory>

#include "build_settings.h"
#include "config/launcher_state.h"
#include "core/failure_cause.h"
#include "core/text_table.h"
#include "game/game_start.h"
#include "game/install_locations.h"
#include "game/installed_files.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "update/self_update.h"
#include "update/update_worker.h"

namespace solvane::ui {

namespace {

std::int64_t millisecondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

LaunchSettings builtInSettings() {
  LaunchSettings settings;
  settings.servers.assign(TextTable::UpdateServers.begin(), TextTable::UpdateServers.end());
  settings.caBundle = build::kCaBundle;
  return settings;
}

AppServices productServices(const LaunchSettings& settings,
                            std::function<void(int exitCode)> endProcess) {
  AppServices services;
  services.caBundle = settings.caBundle;
  // The one hold of the game folder for the run: everything below uses it.
  const std::shared_ptr<const platform::HeldRoot> root = gameFolderOfThisRun();
  services.tick.gameExecutableExists = [root] {
    return platform::entryKindBelow(*root, TextTable::GameExeName) == platform::EntryKind::File;
  };
  services.tick.installedFilesPresent = [root] { return installedFilesPresent(*root); };
  services.tick.startGame = [root] { return startGameAsUser(*root); };
  // The error is read when this is called, not when the start failed, so it has to be called
  // straight after a failed startGame, before another system call replaces it.
  services.tick.startFailureCause = [] {
    return describeCause(localFailure(kCauseStart, gameExecutablePath(), platform::lastError()));
  };
  services.tick.recordLauncherPath = [root] { recordLauncherPath(*root, modulePath()); };
  services.loadSpeedLimit = [root] { return readSpeedLimit(*root); };
  services.saveSpeedLimit = [root](std::int32_t limit) { writeSpeedLimit(*root, limit); };
  services.tick.nowMs = millisecondsSinceEpoch;
  // Copies the server list and takes over endProcess, since this runs after productServices has
  // returned and `settings` is only a reference.
  services.runWorker = [root, servers = settings.servers, endProcess = std::move(endProcess)](
                           UpdateTask& task, HttpClient& http) {
    // Built anew for each run; endProcess is passed without being moved, so a repair later finds
    // it intact.
    WorkerEnvironment environment = productWorkerEnvironment(root, endProcess);
    environment.servers = servers;
    runUpdateWorker(task, http, environment);
  };
  services.removeOldLauncherBackups = [root] { removeOldLauncherBackups(modulePath(), *root); };
  // Where the self-update downloads the new launcher: beside the running one.
  services.removeLauncherDownload = [] {
    platform::removeFile(launcherFolder() + std::wstring(TextTable::LauncherDownloadName));
  };
  return services;
}

}  // namespace solvane::ui
