#include "update/update_worker.h"

#include <algorithm>
#include <memory>

#include "build_settings.h"
#include "config/launcher_state.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "game/install_locations.h"
#include "game/installed_files.h"
#include "net/digests.h"
#include "net/signed_document.h"
#include "platform/contained_files.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "update/checksum_list.h"
#include "update/chunk_index.h"
#include "update/installation_scan.h"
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
  // The fixed result lets an attempt report a failure and leave in one statement.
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

// A failed fetch counts as an empty body, with the cause of the failure.
Outcome<std::string> fetchOrEmpty(HttpClient& http, const std::string& url, std::int64_t maxBytes) {
  Outcome<std::string> body;
  body.cause = http.fetchToMemory(url, body.value, maxBytes);
  if (!body.ok()) body.value.clear();
  return body;
}

// The fetched document, or `orElse` as the cause of an empty one when the
// fetch itself succeeded.
FailureCause emptyCause(const Outcome<std::string>& fetched, FailureCause orElse) {
  return fetched.ok() ? orElse : fetched.cause;
}

// The checksum list of a version, and why its gzip form was not taken when
// the patch info named the list by digest (empty when it was, or when none
// was named).
struct LoadedChecksumList {
  std::vector<ChecksumEntry> entries;
  std::string gzipUnusedBecause;
};

// The list from its gzip form, which needs neither opening nor a signature:
// the signed patch info names its digest. Why not, when it is absent, too
// large, not gzip or not that list.
Outcome<std::vector<ChecksumEntry>> loadGzipChecksumList(HttpClient& http,
                                                         const std::string& versionBaseUrl,
                                                         const std::string& digest) {
  const std::string url = versionBaseUrl + std::string(TextTable::ChecksumsGzPath);
  // Read as it arrives: the archive is never held beside the entries.
  auto reader = std::make_unique<GzipChecksumListReader>();
  FailureCause refused;
  const DocumentSink sink{[&](std::string_view piece) {
                            refused = reader->feed(piece);
                            return refused.empty();
                          },
                          [&] {
                            reader = std::make_unique<GzipChecksumListReader>();
                            refused = {};
                          }};
  const FailureCause transfer = http.fetchInPieces(url, sink, kMaxChecksumListGzipBytes);
  if (!refused.empty()) {
    refused.target = url;
    return {{}, std::move(refused)};
  }
  if (!transfer.empty()) return {{}, transfer};
  return reader->finish(digest, url);
}

// Fetches, opens and verifies the sealed checksum list, and holds it against
// the digest the patch info names for it; empty after a failure, which it
// has reported with code 11.
std::vector<ChecksumEntry> loadSealedChecksumList(UpdateTask& task, HttpClient& http,
                                                  const std::string& versionBaseUrl,
                                                  const PatchInfo& info, const PublicKeySet& keys) {
  const std::string textUrl = versionBaseUrl + std::string(TextTable::ChecksumsTxtPath);
  const std::string signatureUrl = versionBaseUrl + std::string(TextTable::ChecksumsSigPath);
  Outcome<std::string> sealed = fetchOrEmpty(http, textUrl, kMaxChecksumListBytes);
  const std::string text = recoverDocumentWithKeys(sealed.value, keys);
  // Opened, the body is let go: a list of many files is held once, not
  // three times, while it is parsed.
  std::string().swap(sealed.value);
  task.state = UpdateState::FetchingChecksums;
  task.setStatusText(TextTable::MsgDownloadingPatchInfo);
  const Outcome<std::string> signature = fetchOrEmpty(http, signatureUrl, kDefaultBodyLimit);
  if (text.empty()) {
    fail(task, UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoLoadFailed,
         emptyCause(sealed, contentFailure(kCauseUnsealFailed, textUrl, keySetDescription(keys))));
    return {};
  }
  if (signature.value.empty()) {
    fail(task, UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoCertLoadFailed,
         emptyCause(signature, contentFailure(kCauseSignatureMissing, signatureUrl)));
    return {};
  }
  if (!verifyDocumentWithKeys(text, signature.value, keys)) {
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
  std::vector<ChecksumEntry> entries = parseChecksumLines(text);
  if (entries.empty()) {
    fail(task, UpdateState::PatchInfoInvalid, TextTable::MsgPatchInfoCorrupted,
         contentFailure(kCauseNoUsableLine, textUrl));
  }
  return entries;
}

// The checksum list: its gzip form when the patch info names the list by
// digest and that form is the named list, else the sealed one (a server can
// only make the launcher slower). Empty after a failure, which it has
// reported with code 11.
LoadedChecksumList loadChecksumList(UpdateTask& task, HttpClient& http,
                                    const std::string& versionBaseUrl, const PatchInfo& info,
                                    const PublicKeySet& keys) {
  task.state = UpdateState::FetchingChecksums;
  task.setStatusText(TextTable::MsgDownloadingPatchInfo);
  LoadedChecksumList loaded;
  if (info.checksumsSha256) {
    Outcome<std::vector<ChecksumEntry>> gzip =
        loadGzipChecksumList(http, versionBaseUrl, *info.checksumsSha256);
    if (gzip.ok() && gzip.value.empty()) {
      gzip.cause = contentFailure(kCauseNoUsableLine,
                                  versionBaseUrl + std::string(TextTable::ChecksumsGzPath));
    }
    if (gzip.ok()) {
      loaded.entries = std::move(gzip.value);
    } else {
      loaded.gzipUnusedBecause = describeCause(gzip.cause);
    }
  }
  if (loaded.entries.empty()) {
    loaded.entries = loadSealedChecksumList(task, http, versionBaseUrl, info, keys);
  }
  task.bytesDone = 0;
  task.bytesTotal = listedBytes(loaded.entries);
  return loaded;
}

// The diagnostic notes of one attempt, in one line.
std::string joinedNotes(const std::string& first, const std::string& second) {
  if (first.empty() || second.empty()) return first + second;
  return first + "; " + second;
}

// The version's chunk index, when the patch info names one by digest and
// the published one opens, verifies under the keys and has that digest;
// otherwise no index, and why not when one was named (files then come whole).
struct LoadedChunkIndex {
  std::optional<ChunkIndex> index;
  std::string unusedBecause;
};

LoadedChunkIndex loadChunkIndex(HttpClient& http, const std::string& versionBaseUrl,
                                const PatchInfo& info, const PublicKeySet& keys) {
  if (!info.chunksSha256) return {};
  const std::string textUrl = versionBaseUrl + std::string(kChunkIndexTxtPath);
  // An index lists a file's chunks as the checksum list lists its files.
  const std::string text =
      recoverDocumentWithKeys(fetchOrEmpty(http, textUrl, kMaxChecksumListBytes).value, keys);
  const std::string signature =
      fetchOrEmpty(http, versionBaseUrl + std::string(kChunkIndexSigPath), kDefaultBodyLimit).value;
  if (text.empty() || signature.empty()) return {{}, textUrl + ": missing or does not open"};
  if (!verifyDocumentWithKeys(text, signature, keys)) return {{}, textUrl + ": signature invalid"};
  if (sha256Hex(text) != *info.chunksSha256) {
    return {{}, textUrl + ": not the index the patch info names"};
  }
  Outcome<ChunkIndex> parsed = parseChunkIndex(text);
  if (!parsed.ok()) return {{}, textUrl + ": " + parsed.cause.detail};
  return {std::move(parsed.value), {}};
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
// A refused document counts as no patch info: the info is left empty and
// the cause says why. One without a game version keeps its other values (a
// launcher update) with that as its cause. An accepted one raises the
// accepted serial and version.
Outcome<PatchInfo> loadTrustedPatchInfo(UpdateTask& task, HttpClient& http,
                                        const std::string& patchBaseUrl,
                                        const WorkerEnvironment& environment,
                                        const PublicKeySet& keys, const std::string& channel,
                                        std::int32_t installedGameVersion) {
  const std::string url = patchBaseUrl + std::string(TextTable::LatestTxtPath);
  Outcome<PatchInfo> info = loadPatchInfo(task, http, patchBaseUrl, keys);
  if (!info.ok()) return info;
  if (info.value.gameVersion <= 0) {
    info.cause = contentFailure(kCauseNoGameVersion, url);
    return info;
  }
  const platform::HeldRoot& folder = *environment.gameRoot;  // held: checked before
  const AcceptedPublication accepted = readAcceptedPublication(folder, channel);
  FailureCause refusal = channelRefusal(info.value, channel, url);
  if (refusal.empty()) {
    // Only a staged release needs the launcher's place.
    info.value =
        releaseForLauncher(info.value, info.value.staged ? keptRolloutNumber(folder) : std::nullopt,
                           std::max(accepted.gameVersion, installedGameVersion));
    refusal = patchInfoRefusal(info.value, accepted, installedGameVersion, task.repair,
                               secondsNow(environment), url);
  }
  if (!refusal.empty()) return {PatchInfo{}, std::move(refusal)};
  recordAcceptedPublication(folder, {info.value.serial.value_or(0), info.value.gameVersion},
                            channel);
  return info;
}

// There is no time limit: the wait ends only when gameRunning() gives false. Without that function
// there is no wait.
void waitWhileGameRuns(UpdateTask& task, const WorkerEnvironment& environment) {
  if (!environment.gameRunning) return;
  for (int passes = 0; environment.gameRunning(); ++passes) {
    // Passes 0 to 15 show the gentler text; with real pauses of one second the firmer one appears
    // after about 16 seconds.
    task.setStatusText(passes < kGentleWaitPasses ? TextTable::MsgGameRunning
                                                  : TextTable::MsgCloseGameManually);
    task.state = UpdateState::WaitingForGame;
    pause(environment);
  }
}

std::vector<std::string_view> pathsOf(const std::vector<ChecksumEntry>& entries) {
  std::vector<std::string_view> paths;
  paths.reserve(entries.size());
  for (const ChecksumEntry& entry : entries) paths.push_back(entry.path);
  return paths;
}

// The bytes free on the folder's volume, when more than `neededBytes`; the
// cause says otherwise (a missing query knows of no free space).
Outcome<std::uint64_t> enoughFreeSpace(const WorkerEnvironment& environment,
                                       const std::wstring& folder, std::int64_t neededBytes) {
  Outcome<std::uint64_t> space;
  bool known = false;
  if (environment.freeBytes) {
    if (const std::optional<std::uint64_t> reported = environment.freeBytes(folder)) {
      space.value = *reported;
      known = true;
    }
  }
  if (known && space.value > static_cast<std::uint64_t>(neededBytes)) return space;
  space.cause = localFailure(kCauseDiskSpace, folder, 0);
  space.cause.detail =
      (known ? std::to_string(space.value) + " bytes free" : "free space unknown") +
      ", more than " + std::to_string(neededBytes) + " bytes needed";
  return space;
}

// The game version is recorded only once the files it names are on the disk,
// not just in memory: a power cut must not leave a version over garbage. A
// missing flush makes nothing durable, so it fails as a failed one does.
FailureCause flushGameFiles(const WorkerEnvironment& environment,
                            const platform::HeldRoot& folder) {
  if (environment.flushFiles && environment.flushFiles(folder)) return {};
  FailureCause cause = localFailure(kCauseWrite, folder.path(),
                                    environment.flushFiles ? platform::currentSystemError() : 0);
  cause.detail = environment.flushFiles ? "the game files could not be flushed to the disk"
                                        : "no flush of the game files";
  return cause;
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

  const Outcome<PatchInfo> loaded = loadTrustedPatchInfo(task, http, patchBaseUrl, environment,
                                                         keys, channel, installed.gameVersion);
  const PatchInfo& info = loaded.value;

  if (info.launcherVersion > 0 && info.launcherVersion > runningLauncherVersion(installed)) {
    // Returns only after a failure, or in tests whose endProcess returns.
    const FailureCause selfUpdateFailure =
        updateLauncher(task, http, folder, patchBaseUrl, info.launcherVersion,
                       info.launcherChecksum, info.launcherSize, environment.selfUpdate);
    if (selfUpdateFailure.empty()) return true;
    fail(task, UpdateState::LauncherUpdateFailed, TextTable::MsgLauncherUpdateFailed,
         selfUpdateFailure);
    pause(environment);
    return false;
  }

  if (info.gameVersion <= 0) {
    fail(task, UpdateState::ConnectFailed, TextTable::MsgConnectFailed, loaded.cause);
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
  LoadedChecksumList list = loadChecksumList(task, http, versionBaseUrl, info, keys);
  if (list.entries.empty()) return false;
  std::vector<ChecksumEntry>& entries = list.entries;
  const std::string listNote = list.gzipUnusedBecause.empty()
                                   ? std::string()
                                   : "checksum list gzip form not used: " + list.gzipUnusedBecause;
  task.setDownloadSummary(listNote);

  waitWhileGameRuns(task, environment);
  recordInstalledFiles(folder, pathsOf(entries));

  const ScanResult scan = scanInstallation(task, folder, entries);
  if (scan.unreadableCount != 0) {
    return fail(task, UpdateState::LocalCheckFailed, TextTable::MsgSomeFilesUnchecked,
                scan.firstUnreadable);
  }
  if (scan.staleCount == 0) {
    // An earlier pass may have installed the files without making them
    // durable, and the version is recorded only over durable files. A version
    // that stands recorded already (a Repair of it) is not written again, so
    // a check that changed nothing ends without a flush.
    if (const FailureCause flushFailure = installed.gameVersion != info.gameVersion
                                              ? flushGameFiles(environment, folder)
                                              : FailureCause{};
        !flushFailure.empty()) {
      return fail(task, UpdateState::LocalWriteFailed, TextTable::MsgLocalIssues, flushFailure);
    }
    task.setStatusText(TextTable::MsgCheckedUpToDate);
    writeGameVersion(folder, info.gameVersion);
    return succeed(task, environment, UpdateState::UpToDate);
  }
  // Chunks only help a file whose old content is there; without one the
  // index is not even fetched (for many files it takes more memory than the
  // list itself).
  const bool chunksMayHelp = scan.staleWithContent > 0;
  const LoadedChunkIndex chunkIndex =
      chunksMayHelp ? loadChunkIndex(http, versionBaseUrl, info, keys) : LoadedChunkIndex{};
  const std::optional<ChunkIndex>& index = chunkIndex.index;
  const Outcome<std::uint64_t> space = enoughFreeSpace(
      environment, folder.path(), index ? scan.spaceNeededAnyOrder : scan.spaceNeeded);
  if (!space.ok()) {
    return fail(task, UpdateState::LocalCheckFailed, TextTable::MsgDiskSpaceLow, space.cause);
  }
  const ChunkSource chunks{index ? &*index : nullptr, patchBaseUrl + std::string(kChunkStorePath)};
  const DownloadResult download =
      downloadChangedFiles(task, http, folder, versionBaseUrl, entries, scan.staleCount,
                           scan.staleBytes, space.value, chunks);
  const bool indexNamed = info.chunksSha256.has_value();
  task.setDownloadSummary(joinedNotes(
      listNote, index || (indexNamed && !chunksMayHelp) ? describeChunkPatch(download.chunks)
                : chunkIndex.unusedBecause.empty()
                    ? std::string()
                    : "chunk index not used: " + chunkIndex.unusedBecause));
  if (download.localFailedCount != 0) {
    return fail(task, UpdateState::LocalWriteFailed, TextTable::MsgLocalIssues,
                download.firstLocalFailure);
  }
  if (download.failedCount != 0) {
    return fail(task, UpdateState::DownloadFailed, TextTable::MsgDownloadIssues,
                download.firstFailure);
  }

  if (const FailureCause flushFailure = flushGameFiles(environment, folder);
      !flushFailure.empty()) {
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
    // The failure code of the attempt just ended is read back from the task. When every server
    // fails, the last one's code and cause remain there for the UI.
    if (task.state == UpdateState::LocalWriteFailed) return;
  }
}

}  // namespace solvane
