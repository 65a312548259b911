#include "update/patch_download.h"

#include <algorithm>

#include "core/text_table.h"
#include "game/installed_files.h"
#include "net/digests.h"
#include "platform/contained_files.h"
#include "platform/last_error.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

constexpr std::size_t kSha256HexLength = 64;

enum class FileOutcome { Installed, NetworkFailed, DigestMismatch, LocalFailed };

// A local failure below the game folder, named by its path there.
FailureCause failureBelow(std::string_view what, const std::wstring& gameFolder,
                          const std::wstring& relative) {
  return localFailure(what, gameFolder + L"\\" + relative, platform::lastSystemError());
}

// Unpacks beside the target and swaps the result in only when it is complete,
// so an interrupted or failed unpack never leaves a truncated game file. The
// unpack stops at the listed size.
bool installArchive(const std::wstring& gameFolder, const ChecksumEntry& entry, std::FILE* archive,
                    FailureCause& cause) {
  const std::wstring target = toWide(entry.path);
  const std::wstring unpack = target + std::wstring(kUnpackSuffix);
  // Archives carry no file modes; the game client must stay startable.
  const auto mode = entry.path == toUtf8(TextTable::GameExeName) ? platform::NewFileMode::Executable
                                                                 : platform::NewFileMode::Regular;
  platform::FilePtr unpacked = platform::createFileBelow(gameFolder, unpack, mode);
  if (!unpacked) {
    cause = failureBelow(kCauseCreateFile, gameFolder, unpack);
    return false;
  }
  const auto listedSize = static_cast<std::uint64_t>(std::max(entry.size, 0));
  bool installed = gunzipFile(archive, unpacked.get(), listedSize, &cause);
  if (!installed && cause.target.empty()) {
    const std::wstring named =
        cause.what == kCauseWrite ? unpack : target + std::wstring(kArchiveSuffix);
    cause.target = causeTarget(gameFolder + L"\\" + named);
  }
  if (std::fclose(unpacked.release()) != 0 && installed) {
    cause = failureBelow(kCauseWrite, gameFolder, unpack);
    installed = false;
  }
  if (installed && !platform::replaceBelow(gameFolder, unpack, target)) {
    cause = failureBelow(kCauseRename, gameFolder, target);
    installed = false;
  }
  if (!installed) platform::removeFileBelow(gameFolder, unpack);
  return installed;
}

// `cause` says why when the outcome is not Installed.
FileOutcome installEntry(UpdateTask& task, HttpClient& http, const std::wstring& gameFolder,
                         const std::string& remoteBase, const ChecksumEntry& entry,
                         FailureCause& cause) {
  const std::wstring archive = toWide(entry.path) + std::wstring(kArchiveSuffix);
  // Created before the request, so a file that cannot be created costs no
  // transfer; and kept open from the download to the unpack, so nothing put
  // in its place meanwhile is checked or unpacked.
  platform::FilePtr archiveFile = platform::createFileBelow(gameFolder, archive);
  if (!archiveFile) {
    cause = failureBelow(kCauseCreateFile, gameFolder, archive);
    return FileOutcome::LocalFailed;
  }
  if (!http.fetchToFile(remoteBase, entry.path + toUtf8(kArchiveSuffix), archiveFile.get(),
                        &task.transferBytes, &task.bytesDone)) {
    cause = http.lastFailure();
    if (cause.local) cause.target = causeTarget(gameFolder + L"\\" + archive);
    // A full disk or a refused write during the transfer is this machine's
    // failure: another server would meet the same disk.
    return cause.local ? FileOutcome::LocalFailed : FileOutcome::NetworkFailed;
  }
  std::rewind(archiveFile.get());
  const std::string digest = sha256FileHex(archiveFile.get());
  if (digest.size() != kSha256HexLength) {
    cause = failureBelow(kCauseRead, gameFolder, archive);
    return FileOutcome::LocalFailed;
  }
  if (entry.archiveSha256.size() != kSha256HexLength || entry.archiveSha256 != digest) {
    cause = contentFailure(kCauseDigestMismatch, causeTarget(gameFolder + L"\\" + archive),
                           "expected " + entry.archiveSha256 + ", got " + digest);
    return FileOutcome::DigestMismatch;
  }
  if (!installArchive(gameFolder, entry, archiveFile.get(), cause)) return FileOutcome::LocalFailed;
  archiveFile.reset();
  platform::removeFileBelow(gameFolder, archive);
  return FileOutcome::Installed;
}

}  // namespace

DownloadResult downloadChangedFiles(UpdateTask& task, HttpClient& http,
                                    const std::wstring& gameFolder, std::string_view versionBaseUrl,
                                    const std::vector<ChecksumEntry>& entries,
                                    std::int32_t staleCount, std::int64_t staleBytes) {
  task.filesDone = 0;
  task.filesTotal = staleCount;
  task.bytesDone = 0;
  task.bytesTotal = staleBytes;
  task.state = UpdateState::Downloading;
  task.setStatusText(L"");
  DownloadResult result;
  const std::string remoteBase = std::string(versionBaseUrl) + "/files/";
  for (const ChecksumEntry& entry : entries) {
    if (!entry.needsDownload) continue;
    task.transferBytes = 0;
    FailureCause cause;
    switch (installEntry(task, http, gameFolder, remoteBase, entry, cause)) {
      case FileOutcome::Installed:
        ++task.filesDone;
        break;
      case FileOutcome::NetworkFailed:
      case FileOutcome::DigestMismatch:
        ++result.failedCount;
        if (result.firstFailure.empty()) result.firstFailure = cause;
        break;
      case FileOutcome::LocalFailed:
        ++result.failedCount;
        ++result.localFailedCount;
        if (result.firstFailure.empty()) result.firstFailure = cause;
        if (result.firstLocalFailure.empty()) result.firstLocalFailure = cause;
        break;
    }
  }
  return result;
}

}  // namespace solvane
