#include "update/self_update.h"

#include <cstdio>
#include <string>

#include "config/launcher_state.h"
#include "core/text_table.h"
#include "game/install_locations.h"
#include "net/digests.h"
#include "platform/files.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

using namespace std::chrono_literals;

struct LauncherFiles {
  std::wstring launcher;
  std::wstring folder;
  std::wstring download;
  std::wstring backup;
  // What the restart starts: the launcher folder's GameExeName.
  std::wstring restart;
};

LauncherFiles launcherFilesOf(const std::wstring& launcherPath) {
  LauncherFiles files;
  files.launcher = launcherPath;
  files.folder = folderOf(launcherPath);
  files.download = files.folder + L"\\latest_launcher.download";
  files.backup = files.folder + L"\\old_launcher.bak";
  files.restart = files.folder + L"\\" + std::wstring(TextTable::GameExeName);
  return files;
}

// Hundredths shown with two decimals: 116 gives "1.16".
std::wstring versionInHundredths(std::int32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f",
                static_cast<double>(static_cast<float>(version) / 100.0f));
  return toWide(text);
}

bool downloadMatches(const std::wstring& download, const std::string& expectedDigest) {
  const std::string digest = sha256FileHex(download);
  return !digest.empty() && digest == expectedDigest;
}

// The running file becomes the backup and the download takes its name.
bool swapIn(const LauncherFiles& files) {
  platform::removeFile(files.backup);
  if (!platform::renameFile(files.launcher, files.backup)) {
    platform::removeFile(files.download);
    return false;
  }
  if (!platform::renameFile(files.download, files.launcher)) {
    platform::removeFile(files.download);
    platform::renameFile(files.backup, files.launcher);
    return false;
  }
  return true;
}

// Starts the swapped-in launcher. Only the launcher's own file may be started:
// a launcher kept under another name would otherwise start whatever else
// carries GameExeName in its folder (the game client, say) with its rights.
bool restart(const LauncherFiles& files, const SelfUpdateContext& context) {
  if (platform::systemPath(files.restart) != platform::systemPath(files.launcher)) return false;
  return context.startProcess(files.folder, std::wstring(TextTable::GameExeName),
                              L"-ignoreinstances");
}

}  // namespace

bool updateLauncher(UpdateTask& task, HttpClient& http, const std::wstring& gameFolder,
                    const std::string& patchBaseUrl, std::int32_t launcherVersion,
                    const std::string& launcherChecksum, const SelfUpdateContext& context) {
  task.state = UpdateState::UpdatingLauncher;
  task.setStatusText(std::wstring(TextTable::MsgUpdatingLauncher) +
                     versionInHundredths(launcherVersion));
  const LauncherFiles files = launcherFilesOf(context.launcherPath);
  platform::removeFile(files.download);  // left by an earlier attempt

  const std::string remotePath = "/" + toUtf8(TextTable::GameExeName);
  if (!http.fetchToFile(patchBaseUrl, remotePath, files.download, &task.transferBytes, nullptr)) {
    return false;
  }
  task.setStatusText(TextTable::MsgCheckingLauncher);
  context.pause(1000ms);
  if (!downloadMatches(files.download, launcherChecksum)) {
    platform::removeFile(files.download);
    return false;
  }
  if (!swapIn(files)) return false;
  if (!restart(files, context)) {
    platform::removeFile(files.launcher);
    platform::renameFile(files.backup, files.launcher);
    return false;
  }

  platform::removeFile(files.backup);  // the old process still runs from it; may stay
  writeLauncherVersion(gameFolder, launcherVersion);
  task.setStatusText(TextTable::MsgLauncherUpdated);
  task.state = UpdateState::LauncherUpdated;
  context.pause(1000ms);
  context.endProcess(0);
  return true;
}

}  // namespace solvane
