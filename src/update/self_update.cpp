#include "update/self_update.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "config/launcher_state.h"
#include "core/text_table.h"
#include "game/install_locations.h"
#include "game/relative_path.h"
#include "net/digests.h"
#include "platform/files.h"
#include "platform/held_file.h"
#include "platform/last_error.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

using namespace std::chrono_literals;

struct LauncherFiles {
  std::wstring launcher;
  std::wstring folder;
  // The launcher file's own name in its folder, under which it is restarted.
  std::wstring name;
  std::wstring download;
  std::wstring backup;
};

LauncherFiles launcherFilesOf(const std::wstring& launcherPath) {
  LauncherFiles files;
  files.launcher = launcherPath;
  files.folder = folderOf(launcherPath);
  files.name = launcherPath.substr(std::min(files.folder.size() + 1, launcherPath.size()));
  files.download = files.folder + std::wstring(TextTable::LauncherDownloadName);
  files.backup = files.folder + std::wstring(TextTable::LauncherBackupName);
  return files;
}

// Hundredths shown with two decimals: 116 gives "1.16".
std::wstring versionInHundredths(std::int32_t version) {
  char text[16];
  std::snprintf(text, sizeof text, "%.2f",
                static_cast<double>(static_cast<float>(version) / 100.0f));
  return toWide(text);
}

// The new launcher into the file held for it.
FailureCause download(HttpClient& http, const std::string& patchBaseUrl, std::int64_t maxBytes,
                      platform::HeldFile& held, UpdateTask& task) {
  const platform::FilePtr file = held.stream("wb");
  if (!file) return localFailure(kCauseWrite, held.path(), platform::currentSystemError());
  const std::string remotePath = "/" + toUtf8(TextTable::GameExeName);
  FailureCause cause = http.fetchToFile(patchBaseUrl, remotePath, file.get(), &task.transferBytes,
                                        nullptr, maxBytes);
  if (cause.local && cause.target.empty()) cause.target = causeTarget(held.path());
  return cause;
}

// Read through the held handle: what is checked is what will be swapped in.
FailureCause downloadMismatch(platform::HeldFile& held, const std::string& expectedDigest) {
  const platform::FilePtr file = held.stream("rb");
  const std::string digest = file ? sha256FileHex(file.get()) : std::string();
  if (digest.empty()) return localFailure(kCauseRead, held.path(), platform::currentSystemError());
  if (digest != expectedDigest) {
    return contentFailure(kCauseDigestMismatch, causeTarget(held.path()),
                          "expected " + expectedDigest + ", got " + digest);
  }
  return {};
}

FailureCause withDetail(FailureCause cause, std::string detail) {
  cause.detail = std::move(detail);
  return cause;
}

// The running file becomes the backup and the download takes its name, with
// the running file's access rights, so that every user who could start the
// old launcher can start the new one. The download's data is on the disk
// before the rename, and the rename before the new version is recorded.
FailureCause swapIn(const LauncherFiles& files, platform::HeldFile held) {
  platform::removeFile(files.backup);
  if (!held.copyAccessRightsFrom(files.launcher)) {
    return withDetail(localFailure(kCauseWrite, files.download, platform::currentSystemError()),
                      "access rights not copied");
  }
  if (!held.flush()) {
    return withDetail(localFailure(kCauseWrite, files.download, platform::currentSystemError()),
                      "not flushed");
  }
  if (!std::move(held).replaceKeepingBackup(files.launcher, files.backup)) {
    return localFailure(kCauseRename, files.launcher, platform::currentSystemError());
  }
  return {};
}

// Starts the file just swapped in, under whatever name the launcher carries:
// never another program that happens to lie in its folder.
FailureCause restart(const LauncherFiles& files, const SelfUpdateContext& context) {
  platform::saveError(0);
  if (context.startProcess(files.folder, files.name, L"-ignoreinstances")) return {};
  return localFailure(kCauseStart, files.launcher, platform::savedError());
}

// An update that could not end the way it must is not begun.
FailureCause missingHook(const SelfUpdateContext& context) {
  const char* missing = !context.pause          ? "pause"
                        : !context.startProcess ? "start"
                        : !context.endProcess   ? "end process"
                                                : nullptr;
  if (!missing) return {};
  return withDetail(localFailure(kCauseSelfUpdate, context.launcherPath, 0),
                    std::string("no ") + missing + " hook");
}

// Checks, swaps in and starts the download held in `held`; the old launcher
// is back in place after a failure.
FailureCause installDownload(const LauncherFiles& files, std::optional<platform::HeldFile>& held,
                             const std::string& launcherChecksum,
                             const SelfUpdateContext& context) {
  FailureCause cause = downloadMismatch(*held, launcherChecksum);
  if (cause.empty()) cause = swapIn(files, std::move(*held));
  if (!cause.empty()) {
    held.reset();
    platform::removeFile(files.download);
    return cause;
  }
  cause = restart(files, context);
  // One rename over the new file: the launcher's name never goes missing.
  if (!cause.empty()) platform::replaceFile(files.backup, files.launcher);
  return cause;
}

}  // namespace

FailureCause updateLauncher(UpdateTask& task, HttpClient& http,
                            const platform::HeldRoot& gameFolder, const std::string& patchBaseUrl,
                            std::int32_t launcherVersion, const std::string& launcherChecksum,
                            std::int64_t launcherSize, const SelfUpdateContext& context) {
  if (FailureCause missing = missingHook(context); !missing.empty()) return missing;
  task.selfUpdatePhase = SelfUpdatePhase::Downloading;
  task.state = UpdateState::UpdatingLauncher;
  task.setStatusText(std::wstring(TextTable::MsgUpdatingLauncher) +
                     versionInHundredths(launcherVersion));
  const LauncherFiles files = launcherFilesOf(context.launcherPath);
  // A swap cut short can leave the launcher running as its own backup; the
  // swap would remove the running file, its only copy.
  if (namesLauncherFile(toUtf8(files.name))) {
    return withDetail(localFailure(kCauseRename, files.launcher, 0),
                      "the launcher runs under the name of its own backup or download");
  }
  platform::removeFile(files.download);  // left by an earlier attempt
  // A launcher that cannot be replaced where it lies is not downloaded at all.
  if (!platform::canReplaceFile(files.launcher)) {
    return withDetail(localFailure(kCauseRename, files.launcher, platform::currentSystemError()),
                      "the launcher's folder does not let this user replace it");
  }

  // Held from its creation to the swap: nobody else writes or replaces it
  // between the check and the swap.
  std::optional<platform::HeldFile> held = platform::HeldFile::create(files.download);
  if (!held) return localFailure(kCauseCreateFile, files.download, platform::currentSystemError());
  const std::int64_t maxBytes = launcherSize > 0 ? launcherSize : context.maxLauncherBytes;
  if (FailureCause cause = download(http, patchBaseUrl, maxBytes, *held, task); !cause.empty()) {
    held.reset();
    platform::removeFile(files.download);
    return cause;
  }
  task.selfUpdatePhase = SelfUpdatePhase::Installing;
  task.setStatusText(TextTable::MsgCheckingLauncher);
  context.pause(1000ms);
  if (FailureCause cause = installDownload(files, held, launcherChecksum, context);
      !cause.empty()) {
    return cause;
  }

  platform::removeFile(files.backup);  // the old process still runs from it; may stay
  writeLauncherVersion(gameFolder, launcherVersion);
  task.setStatusText(TextTable::MsgLauncherUpdated);
  task.state = UpdateState::LauncherUpdated;
  context.pause(1000ms);
  context.endProcess(0);
  return {};
}

void removeOldLauncherBackups(const std::wstring& launcherPath,
                              const platform::HeldRoot& gameFolder) {
  const std::optional<platform::FileIdentity> running = platform::fileIdentity(launcherPath);
  if (!running) return;
  const std::wstring name(TextTable::LauncherBackupName);
  const std::wstring besideLauncher = folderOf(launcherPath) + name;
  if (platform::fileIdentity(besideLauncher) != running) platform::removeFile(besideLauncher);
  // In the game folder through the held root, never by the folder's path.
  if (platform::fileIdentity(gameFolder.path() + name) != running) {
    platform::removeFileBelow(gameFolder, name);
  }
}

}  // namespace solvane
