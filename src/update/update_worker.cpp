#include "update/update_worker.h"

#include <algorithm>
#include <thread>

#include "build_settings.h"
#include "config/launcher_state.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "game/game_start.h"
#include "game/install_locations.h"
#include "game/installed_files.h"
#include "net/digests.h"
#include "net/signed_document.h"
#include "platform/contained_files.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "update/checksum_list.h"
#include "update/chunk_index.h"
#include "update/patch_download.h"
#include "update/patch_info.h"

namespace solvane {

namespace {

constexpr std::chrono::milliseconds kPause{1000};
// Passes of the wait for the game client that show the first, gentler text.
constexpr int kGentleWaitPasses = 16;

// The launcher this process is: launcher.ini names the last self-update, the
// build names the executable itself (a first run has no launcher_version yet,
// and an installer may have put a newer executable in place). Either way a
// launcher never downloads the version it already is.
std::int32_t runningLauncherVersion(const InstalledVersions& installed) {
  return std::max<std::int32_t>(installed.launcherVersion, build::kLauncherVersion);
}

// Failure codes come first, their text right after. The cause goes ahead of
// both, so whoever sees the code also finds why.
bool fail(UpdateTask& task, UpdateState code, std::wstring_view text, const FailureCause& cause) {
  task.setFailureCause(describeCause(cause));
  task.state = code;
  task.setStatusText(text);
  return false;
}

void pause(const WorkerEnvironment& environment) {
  if (environment.pause) environment.pause(kPause);
}

// The final text stays on screen for a moment before the UI acts on the code.
bool succeed(UpdateTask& task, const WorkerEnvironment& environment, UpdateState code) {
  pause(environment);
  task.state = code;
  return true;
}

// A failed fetch counts as an empty body; `cause` then says why.
std::string fetchOrEmpty(HttpClient& http, const std::string& url, std::int64_t maxBytes,
                         FailureCause& cause) {
  std::string body;
  if (!http.fetchToMemory(url, body, maxBytes)) {
    body.clear();
    cause = http.lastFailure();
  }
  return body;
}

// Fetches, opens and verifies the checksum list, and holds it against the
// digest the patch info names for it; empty after a failure, which it has
// reported with code 11.
std::vector<ChecksumEntry> loadChecksumList(UpdateTask& task, HttpClient& http,
                                            const std::string& versionBaseUrl,
                                            const PatchInfo& info, const PublicKeySet& keys) {
  const std::string textUrl = versionBaseUrl + std::string(TextTable::ChecksumsTxtPath);
  const std::string signatureUrl = versionBaseUrl + std::string(TextTable::ChecksumsSigPath);
  FailureCause textFailure = contentFailure(kCauseUnsealFailed, textUrl, keySetDescription(keys));
  FailureCause signatureFailure = contentFailure(kCauseSignatureMissing, signatureUrl);
  task.state = UpdateState::FetchingChecksums;
  task.setStatusText(TextTable::MsgDownloadingPatchInfo);
  const std::string text = recoverDocumentWithKeys(
      fetchOrEmpty(http, textUrl, kMaxChecksumListBytes, textFailure), keys);
  task.state = UpdateState::FetchingChecksums;
  task.setStatusText(TextTable::MsgDownloadingPatchInfo);
  const std::string signature =
      fetchOrEmpty(http, signatureUrl, kDefaultBodyLimit, signatureFailure);
  if (text.empty()) {
    fail(task, UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoLoadFailed, textFailure);
    return {};
  }
  if (signature.empty()) {
    fail(task, UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoCertLoadFailed,
         signatureFailure);
    return {};
  }
  if (!verifyDocumentWithKeys(text, signature, keys)) {
    fail(task, UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoCertInvalid,
         contentFailure(kCauseSignatureInvalid, signatureUrl, keySetDescription(keys)));
    return {};
  }
  if (info.checksumsSha256) {
    // Signed, but perhaps the list of another version: the list names none.
    const std::string digest = sha256Hex(text);
    if (digest != *info.checksumsSha256) {
      fail(task, UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoCertInvalid,
           contentFailure(kCauseDigestMismatch, textUrl,
                          "the patch info names SHA-256 " + *info.checksumsSha256 +
                              ", the list has " + digest));
      return {};
    }
  }
  std::vector<ChecksumEntry> entries = parseChecksumList(task, text);
  if (entries.empty()) {
    fail(task, UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoCorrupted,
         contentFailure(kCauseNoUsableLine, textUrl));
  }
  return entries;
}

// The version's chunk index, when the patch info names one by digest and
// the published one opens, verifies under the keys and has that digest;
// otherwise nothing, and `why` says why not (files then come whole).
std::optional<ChunkIndex> loadChunkIndex(HttpClient& http, const std::string& versionBaseUrl,
                                         const PatchInfo& info, const PublicKeySet& keys,
                                         std::string& why) {
  if (!info.chunksSha256) return std::nullopt;
  const std::string textUrl = versionBaseUrl + std::string(kChunkIndexTxtPath);
  FailureCause failure;
  // An index lists a file's chunks as the checksum list lists its files.
  const std::string text =
      recoverDocumentWithKeys(fetchOrEmpty(http, textUrl, kMaxChecksumListBytes, failure), keys);
  const std::string signature = fetchOrEmpty(http, versionBaseUrl + std::string(kChunkIndexSigPath),
                                             kDefaultBodyLimit, failure);
  std::string problem;
  std::optional<ChunkIndex> index;
  if (text.empty() || signature.empty()) {
    why = textUrl + ": missing or does not open";
  } else if (!verifyDocumentWithKeys(text, signature, keys)) {
    why = textUrl + ": signature invalid";
  } else if (sha256Hex(text) != *info.chunksSha256) {
    why = textUrl + ": not the index the patch info names";
  } else if (!(index = parseChunkIndex(text, &problem))) {
    why = textUrl + ": " + problem;
  }
  return index;
}

std::int64_t secondsNow(const WorkerEnvironment& environment) {
  if (environment.now) return environment.now();
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The channel of this attempt: the player's choice in launcher.ini, else
// the environment's.
std::string followedChannel(const platform::HeldRoot& folder,
                            const WorkerEnvironment& environment) {
  const std::optional<std::string> choice = readChannelChoice(folder);
  if (!choice) return environment.channel;
  return *choice == kDefaultChannelName ? std::string() : *choice;
}

// Loads the patch info of the channel's folder, takes the release of it
// meant for this launcher and holds that against what was accepted before.
// A refused document counts as no patch info: `info` is left empty and
// `cause` says why. An accepted one raises the accepted serial and version.
void loadTrustedPatchInfo(UpdateTask& task, HttpClient& http, const std::string& patchBaseUrl,
                          const WorkerEnvironment& environment, const PublicKeySet& keys,
                          const std::string& channel, std::int32_t installedGameVersion,
                          PatchInfo& info, FailureCause& cause) {
  if (!loadPatchInfo(task, http, patchBaseUrl, info, &cause, keys) || info.gameVersion <= 0) {
    return;
  }
  const platform::HeldRoot& folder = *environment.gameRoot;  // held: checked before
  const std::string url = patchBaseUrl + std::string(TextTable::LatestTxtPath);
  const AcceptedPublication accepted = readAcceptedPublication(folder, channel);
  FailureCause refusal = channelRefusal(info, channel, url);
  if (refusal.empty()) {
    // Only a staged release needs the launcher's place.
    info = releaseForLauncher(info, info.staged ? keptRolloutNumber(folder) : std::nullopt,
                              std::max(accepted.gameVersion, installedGameVersion));
    refusal = patchInfoRefusal(info, accepted, installedGameVersion, task.repair,
                               secondsNow(environment), url);
  }
  if (!refusal.empty()) {
    info = PatchInfo{};
    cause = refusal;
    return;
  }
  recordAcceptedPublication(folder, {info.serial.value_or(0), info.gameVersion}, channel);
}

void waitWhileGameRuns(UpdateTask& task, const WorkerEnvironment& environment) {
  if (!environment.gameRunning) return;
  for (int passes = 0; environment.gameRunning(); ++passes) {
    task.setStatusText(passes < kGentleWaitPasses ? TextTable::MsgGameRunning
                                                  : TextTable::MsgCloseGameManually);
    task.state = UpdateState::WaitingForGame;
    pause(environment);
  }
}

std::vector<std::string> pathsOf(const std::vector<ChecksumEntry>& entries) {
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const ChecksumEntry& entry : entries) paths.push_back(entry.path);
  return paths;
}

// True when the folder's volume has more than `neededBytes` free, which
// `available` then holds; `cause` says otherwise.
bool enoughFreeSpace(const WorkerEnvironment& environment, const std::wstring& folder,
                     std::int64_t neededBytes, std::uint64_t& available, FailureCause& cause) {
  available = 0;
  bool known = false;
  if (environment.freeBytes) {
    if (const std::optional<std::uint64_t> reported = environment.freeBytes(folder)) {
      available = *reported;
      known = true;
    }
  }
  if (known && available > static_cast<std::uint64_t>(neededBytes)) return true;
  cause = localFailure(kCauseDiskSpace, folder, 0);
  cause.detail = (known ? std::to_string(available) + " bytes free" : "free space unknown") +
                 ", more than " + std::to_string(neededBytes) + " bytes needed";
  return false;
}

// The game version is recorded only once the files it names are on the disk,
// not just in memory: a power cut must not leave a version over garbage.
bool flushGameFiles(const WorkerEnvironment& environment, const platform::HeldRoot& folder,
                    FailureCause& cause) {
  if (!environment.flushFiles || environment.flushFiles(folder)) return true;
  cause = localFailure(kCauseWrite, folder.path(), platform::lastSystemError());
  cause.detail = "the game files could not be flushed to the disk";
  return false;
}

bool gameClientPresent(const platform::HeldRoot& folder) {
  return platform::entryKindBelow(folder, TextTable::GameExeName) == platform::EntryKind::File;
}

// Why the game folder is not held: what stands on its way, and where.
FailureCause refusedGameFolder(const platform::HeldRoot* root) {
  if (!root) return localFailure(kCauseGameFolder, {}, 0);
  FailureCause cause = localFailure(kCauseGameFolder, root->refusedPath(), root->refusalError());
  cause.detail = root->refusal();
  return cause;
}

}  // namespace

bool runUpdateAttempt(UpdateTask& task, HttpClient& http, const std::string& serverBaseUrl,
                      const WorkerEnvironment& environment) {
  task.setFailureCause({});
  task.setDownloadSummary({});
  // Nothing below an unusable folder can be read or written; no other server
  // mends that.
  if (!environment.gameRoot || !environment.gameRoot->held()) {
    return fail(task, UpdateState::LocalWriteFailed, TextTable::MsgLocalIssues,
                refusedGameFolder(environment.gameRoot.get()));
  }
  const platform::HeldRoot& folder = *environment.gameRoot;
  const std::string channel = followedChannel(folder, environment);
  const std::string patchBaseUrl = serverBaseUrl + patchFolderOfChannel(channel);
  const InstalledVersions installed = readInstalledVersions(folder);

  const PublicKeySet keys =
      environment.publicKeys.empty() ? builtinPublicKeys() : environment.publicKeys;

  PatchInfo info;
  FailureCause patchInfoFailure =
      contentFailure(kCauseNoGameVersion, patchBaseUrl + std::string(TextTable::LatestTxtPath));
  loadTrustedPatchInfo(task, http, patchBaseUrl, environment, keys, channel, installed.gameVersion,
                       info, patchInfoFailure);

  if (info.launcherVersion > 0 && info.launcherVersion > runningLauncherVersion(installed)) {
    // Returns only after a failure, or in tests whose endProcess returns.
    FailureCause selfUpdateFailure = contentFailure(kCauseSelfUpdate, {});
    if (updateLauncher(task, http, folder, patchBaseUrl, info.launcherVersion,
                       info.launcherChecksum, info.launcherSize, environment.selfUpdate,
                       &selfUpdateFailure)) {
      return true;
    }
    fail(task, UpdateState::LauncherUpdateFailed, TextTable::MsgLauncherUpdateFailed,
         selfUpdateFailure);
    pause(environment);
    return false;
  }

  if (info.gameVersion <= 0) {
    fail(task, UpdateState::ConnectFailed, TextTable::MsgConnectFailed, patchInfoFailure);
    task.setVersionText(installed.gameVersion, 0);
    return false;
  }

  // A missing game client (an uninstall or a player took it) sends even an
  // up-to-date version through the whole check, which puts it back.
  if (!task.repair && installed.gameVersion >= info.gameVersion && gameClientPresent(folder)) {
    task.setStatusText(TextTable::MsgAlreadyLatest);
    task.setVersionText(installed.gameVersion, installed.gameVersion);
    return succeed(task, environment, UpdateState::UpToDate);
  }

  task.setVersionText(installed.gameVersion, info.gameVersion);
  const std::string versionBaseUrl = patchBaseUrl + "/" + decimal(info.gameVersion);
  std::vector<ChecksumEntry> entries = loadChecksumList(task, http, versionBaseUrl, info, keys);
  if (entries.empty()) return false;

  waitWhileGameRuns(task, environment);
  recordInstalledFiles(folder, pathsOf(entries));

  const ScanResult scan = scanInstallation(task, folder, entries);
  if (scan.unreadableCount != 0) {
    return fail(task, UpdateState::LocalCheckFailed, TextTable::MsgSomeFilesUnchecked,
                scan.firstUnreadable);
  }
  FailureCause flushFailure;
  if (scan.staleCount == 0) {
    // An earlier pass may have installed the files without making them durable.
    if (!flushGameFiles(environment, folder, flushFailure)) {
      return fail(task, UpdateState::LocalWriteFailed, TextTable::MsgLocalIssues, flushFailure);
    }
    task.setStatusText(TextTable::MsgCheckedUpToDate);
    writeGameVersion(folder, info.gameVersion);
    return succeed(task, environment, UpdateState::UpToDate);
  }
  FailureCause spaceFailure;
  std::uint64_t freeBytes = 0;
  if (!enoughFreeSpace(environment, folder.path(), scan.spaceNeeded, freeBytes, spaceFailure)) {
    return fail(task, UpdateState::LocalCheckFailed, TextTable::MsgDiskSpaceLow, spaceFailure);
  }

  std::string indexUnused;
  const std::optional<ChunkIndex> index =
      loadChunkIndex(http, versionBaseUrl, info, keys, indexUnused);
  const ChunkSource chunks{index ? &*index : nullptr, patchBaseUrl + std::string(kChunkStorePath)};
  const DownloadResult download =
      downloadChangedFiles(task, http, folder, versionBaseUrl, entries, scan.staleCount,
                           scan.staleBytes, freeBytes, chunks);
  task.setDownloadSummary(index                 ? describeChunkPatch(download.chunks)
                          : indexUnused.empty() ? std::string()
                                                : "chunk index not used: " + indexUnused);
  if (download.localFailedCount != 0) {
    return fail(task, UpdateState::LocalWriteFailed, TextTable::MsgLocalIssues,
                download.firstLocalFailure);
  }
  if (download.failedCount != 0) {
    return fail(task, UpdateState::DownloadFailed, TextTable::MsgDownloadIssues,
                download.firstFailure);
  }

  if (!flushGameFiles(environment, folder, flushFailure)) {
    return fail(task, UpdateState::LocalWriteFailed, TextTable::MsgLocalIssues, flushFailure);
  }
  task.setStatusText(TextTable::MsgGameUpdated);
  writeGameVersion(folder, info.gameVersion);
  task.setVersionText(info.gameVersion, info.gameVersion);
  return succeed(task, environment, UpdateState::GameUpdated);
}

void runUpdateWorker(UpdateTask& task, HttpClient& http, const WorkerEnvironment& environment) {
  for (const std::string& server : environment.servers) {
    // Every server starts on a new connection.
    http.reset();
    if (runUpdateAttempt(task, http, server, environment)) return;
    if (task.state == UpdateState::LocalWriteFailed) return;
  }
}

WorkerEnvironment productWorkerEnvironment(std::shared_ptr<const platform::HeldRoot> gameRoot,
                                           std::function<void(int exitCode)> endProcess) {
  const auto sleep = [](std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
  };
  WorkerEnvironment environment;
  environment.servers.assign(TextTable::UpdateServers.begin(), TextTable::UpdateServers.end());
  environment.gameRoot = std::move(gameRoot);
  environment.pause = sleep;
  environment.freeBytes = platform::freeBytesForUser;
  environment.flushFiles = platform::flushFileSystemOf;
  environment.gameRunning = isGameRunning;
  environment.selfUpdate.launcherPath = modulePath();
  environment.selfUpdate.pause = sleep;
  environment.selfUpdate.startProcess = shellExecuteIn;
  environment.selfUpdate.endProcess = std::move(endProcess);
  environment.channel = build::kUpdateChannel;
  return environment;
}

}  // namespace solvane
