#include "update/patch_download.h"

#include "core/text_table.h"
#include "game/install_locations.h"
#include "net/digests.h"
#include "platform/files.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

constexpr std::size_t kSha256HexLength = 64;

enum class FileOutcome { Installed, NetworkFailed, DigestMismatch, LocalFailed };

// fetchToFile reports every failure alike; creating the archive beforehand
// tells a local failure apart from one on the network. A leftover is removed
// rather than written through, in case something else was put in its place.
bool canCreateArchive(const std::wstring& archivePath) {
  createDirectories(archivePath);
  platform::removeFile(archivePath);
  return platform::openFile(archivePath, "wb") != nullptr;
}

// Unpacks beside the target and swaps the result in only when it is complete,
// so an interrupted or failed unpack never leaves a truncated game file.
bool installArchive(const std::wstring& archivePath, const std::wstring& targetPath) {
  const std::wstring unpackPath = targetPath + std::wstring(kUnpackSuffix);
  platform::removeFile(unpackPath);
  if (!gunzipFile(archivePath, unpackPath) || !platform::replaceFile(unpackPath, targetPath)) {
    platform::removeFile(unpackPath);
    return false;
  }
  return true;
}

FileOutcome installEntry(UpdateTask& task, HttpClient& http, const std::wstring& gameFolder,
                         const std::string& remoteBase, const ChecksumEntry& entry) {
  const std::wstring targetPath = localPathOf(gameFolder, entry);
  const std::wstring archivePath = targetPath + L".gz";
  if (!canCreateArchive(archivePath)) return FileOutcome::LocalFailed;
  if (!http.fetchToFile(remoteBase, entry.path + ".gz", archivePath, &task.transferBytes,
                        &task.bytesDone)) {
    return FileOutcome::NetworkFailed;
  }
  const std::string digest = sha256FileHex(archivePath);
  if (digest.size() != kSha256HexLength) return FileOutcome::LocalFailed;
  if (entry.archiveSha256.size() != kSha256HexLength || entry.archiveSha256 != digest) {
    return FileOutcome::DigestMismatch;
  }
  if (!installArchive(archivePath, targetPath)) return FileOutcome::LocalFailed;
  // Archives carry no file modes; the game client must stay startable.
  if (entry.path == toUtf8(TextTable::GameExeName)) platform::makeExecutable(targetPath);
  platform::removeFile(archivePath);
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
    switch (installEntry(task, http, gameFolder, remoteBase, entry)) {
      case FileOutcome::Installed:
        ++task.filesDone;
        break;
      case FileOutcome::NetworkFailed:
      case FileOutcome::DigestMismatch:
        ++result.failedCount;
        break;
      case FileOutcome::LocalFailed:
        ++result.failedCount;
        ++result.localFailedCount;
        break;
    }
  }
  return result;
}

}  // namespace solvane
