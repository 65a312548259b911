/*
 * Fills the callbacks through which the window side reaches the game folder, the game start,
 * launcher.ini and the update worker. The held folder and the launcher's path are obtained once
 * per assembly and captured by value, so the callbacks stay valid after the assembling function
 * returns. The worker's callback carries a ready-built environment that shares the same hold of
 * the folder.
 */
#include "desktop/product.h"

#include <chrono>
#include <memory>
#include <thread>

#include "build_settings.h"
#include "config/launcher_state.h"
#include "core/failure_cause.h"
#include "core/text_table.h"
#include "game/game_start.h"
#include "game/install_locations.h"
#include "game/installed_files.h"
#include "platform/contained_files.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "update/self_update.h"
#include "update/update_worker.h"

namespace solvane::desktop {

namespace {

// Wall-clock time: a later value can be smaller than an earlier one when the system clock is set
// back.
std::int64_t millisecondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

WorkerEnvironment workerEnvironment(const LaunchSettings& settings,
                                    std::shared_ptr<const platform::HeldRoot> gameRoot,
                                    const std::wstring& launcherPath,
                                    std::function<void(int exitCode)> endProcess) {
  WorkerEnvironment environment;
  environment.servers = settings.servers;
  environment.gameRoot = std::move(gameRoot);
  environment.pause = sleepFor;
  environment.freeBytes = platform::freeBytesForUser;
  environment.flushFiles = platform::flushFileSystemOf;
  environment.gameRunning = isGameRunning;
  environment.selfUpdate.launcherPath = launcherPath;
  environment.selfUpdate.pause = sleepFor;
  environment.selfUpdate.startProcess = shellExecuteIn;
  environment.selfUpdate.endProcess = std::move(endProcess);
  environment.channel = settings.channel;
  return environment;
}

}  // namespace

LaunchSettings builtInSettings() {
  LaunchSettings settings;
  settings.servers.assign(TextTable::UpdateServers.begin(), TextTable::UpdateServers.end());
  settings.caBundle = build::kCaBundle;
  settings.channel = build::kUpdateChannel;
  return settings;
}

ui::AppServices productServices(const LaunchSettings& settings,
                                std::function<void(int exitCode)> endProcess) {
  ui::AppServices services;
  services.caBundle = settings.caBundle;
  // The one hold of the game folder for the run: everything below uses it.
  const std::shared_ptr<const platform::HeldRoot> root = gameFolderOfThisRun();
  const std::wstring launcherPath = modulePath();
  // True only for a plain file: a folder with the game's name does not count. The disk is asked
  // again on each call.
  services.tick.gameExecutableExists = [root] {
    return platform::entryKindBelow(*root, TextTable::GameExeName) == platform::EntryKind::File;
  };
  services.tick.installedFilesPresent = [root] { return installedFilesPresent(*root); };
  services.tick.startGame = [root] { return startGameAsUser(*root); };
  // Reads the saved error when called, not when assembled, so it belongs directly after a failed
  // startGame, before another failure can replace that error.
  services.tick.startFailureCause = [] {
    return describeCause(localFailure(kCauseStart, gameExecutablePath(), platform::savedError()));
  };
  services.tick.recordLauncherPath = [root, launcherPath] {
    recordLauncherPath(*root, launcherPath);
  };
  services.tick.nowMs = millisecondsSinceEpoch;
  services.loadSpeedLimit = [root] { return readSpeedLimit(*root); };
  services.saveSpeedLimit = [root](std::int32_t limit) { writeSpeedLimit(*root, limit); };
  // The environment is built here, once, and takes over endProcess. The lambda is not mutable, so
  // a run sees its environment as const and cannot change it for a later run.
  services.runWorker =
      [environment = workerEnvironment(settings, root, launcherPath, std::move(endProcess))](
          UpdateTask& task, HttpClient& http) { runUpdateWorker(task, http, environment); };
  services.removeOldLauncherBackups = [root, launcherPath] {
    removeOldLauncherBackups(launcherPath, *root);
  };
  // Where the self-update downloads the new launcher: beside the running one.
  services.removeLauncherDownload = [launcherPath] {
    // The name is appended without a separator, so folderOf has to return the folder with its
    // trailing one.
    platform::removeFile(folderOf(launcherPath) + std::wstring(TextTable::LauncherDownloadName));
  };
  return services;
}

}  // namespace solvane::desktop
