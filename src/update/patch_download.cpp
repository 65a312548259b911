#include "update/patch_download.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

#include "core/text_table.h"
#include "game/installed_files.h"
#include "net/digests.h"
#include "platform/contained_files.h"
#include "platform/last_error.h"
#include "platform/read_advice.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

// Archives go to the disk through a stream buffer of this size (the transfer
// hands over 16 KiB at a time); small ones through a small buffer, so that
// many at once cost little memory.
constexpr std::size_t kLargeArchiveBuffer = std::size_t{256} << 10;
constexpr std::size_t kSmallArchiveBuffer = std::size_t{64} << 10;

enum class FileOutcome { Installed, NetworkFailed, DigestMismatch, LocalFailed };

Outcome<FileOutcome> localFailed(FailureCause cause) {
  return {FileOutcome::LocalFailed, std::move(cause)};
}

// The counts, and the causes of the first failures in list order.
struct Tally {
  DownloadResult result;
  std::size_t firstOrder = std::numeric_limits<std::size_t>::max();
  std::size_t firstLocalOrder = std::numeric_limits<std::size_t>::max();

  void add(const Outcome<FileOutcome>& file, std::size_t order) {
    const FailureCause& cause = file.cause;
    if (file.value == FileOutcome::Installed) return;
    ++result.failedCount;
    if (order < firstOrder) {
      firstOrder = order;
      result.firstFailure = cause;
    }
    if (file.value != FileOutcome::LocalFailed) return;
    ++result.localFailedCount;
    if (order < firstLocalOrder) {
      firstLocalOrder = order;
      result.firstLocalFailure = cause;
    }
  }
};

// One stale entry's archive, from its first request to its install.
struct ArchiveJob {
  std::size_t order = 0;  // the entry's place in the list
  const ChecksumEntry* entry = nullptr;
  std::wstring archive;  // relative to the game folder
  // The stream's buffer; declared before the stream, so it outlives it.
  std::vector<char> buffer;
  platform::FilePtr file;
  // Of every byte in the archive file, fed as they are written.
  Sha256Stream digest;
  // Bytes an earlier pass left that this one continues; 0 for a whole fetch.
  std::int64_t reused = 0;
  FileTransfer transfer;
};

// The state of one download pass.
struct Download {
  UpdateTask& task;
  HttpClient& http;
  const std::wstring& gameFolder;
  std::string remoteBase;
  // Every file of the pass lies below the game folder, most in a few folders.
  platform::FolderCache folders;
  Tally tally;
};

// A local failure below the game folder, named by its path there.
FailureCause failureBelow(std::string_view what, const std::wstring& gameFolder,
                          const std::wstring& relative) {
  return localFailure(what, gameFolder + L"\\" + relative, platform::currentSystemError());
}

bool digestMatches(const std::string& digest, const ChecksumEntry& entry) {
  return digest.size() == kSha256HexLength && entry.archiveSha256 == digest;
}

// Unpacks beside the target and swaps the result in only when it is complete,
// so an interrupted or failed unpack never leaves a truncated game file. The
// unpack stops at the listed size.
FailureCause installArchive(platform::FolderCache& folders, const ChecksumEntry& entry,
                            std::FILE* archive) {
  const std::wstring& gameFolder = folders.root();
  const std::wstring target = toWide(entry.path);
  const std::wstring unpack = target + std::wstring(kUnpackSuffix);
  // Archives carry no file modes.
  platform::FilePtr unpacked = platform::createFileBelow(folders, unpack, newFileModeFor(entry));
  if (!unpacked) return failureBelow(kCauseCreateFile, gameFolder, unpack);
  const auto listedSize = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
  FailureCause cause = gunzipFile(archive, unpacked.get(), listedSize);
  bool installed = cause.empty();
  if (!installed && cause.target.empty()) {
    const std::wstring named =
        cause.what == kCauseWrite ? unpack : target + std::wstring(kArchiveSuffix);
    cause.target = causeTarget(gameFolder + L"\\" + named);
  }
  // On its way to the disk while the next files arrive, not all at the end
  // of the pass, when the file system is flushed.
  if (installed) platform::startWritingOut(unpacked.get());
  if (std::fclose(unpacked.release()) != 0 && installed) {
    cause = failureBelow(kCauseWrite, gameFolder, unpack);
    installed = false;
  }
  if (installed && !platform::replaceBelow(folders, unpack, target)) {
    cause = failureBelow(kCauseRename, gameFolder, target);
    installed = false;
  }
  if (!installed) platform::removeFileBelow(folders, unpack);
  return cause;
}

// Installs a verified archive and removes it.
Outcome<FileOutcome> installJob(Download& download, ArchiveJob& job) {
  FailureCause cause = installArchive(download.folders, *job.entry, job.file.get());
  if (!cause.empty()) return localFailed(std::move(cause));
  job.file.reset();
  platform::removeFileBelow(download.folders, job.archive);
  ++download.task.filesDone;
  return {FileOutcome::Installed};
}

void useBuffer(ArchiveJob& job) {
  std::setvbuf(job.file.get(), job.buffer.data(), _IOFBF, job.buffer.size());
}

// A new, empty archive file in place of whatever stood there. The old stream
// is closed first: some systems refuse to remove a file that is open.
FailureCause createArchive(Download& download, ArchiveJob& job) {
  job.file.reset();
  job.digest.reset();
  job.reused = 0;
  job.file = platform::createFileBelow(download.folders, job.archive);
  if (!job.file) return failureBelow(kCauseCreateFile, download.gameFolder, job.archive);
  useBuffer(job);
  return {};
}

// Takes over an archive an earlier pass left: only the launcher's own kind of
// file (a regular file of one link) with fewer bytes than the listed archive
// size, or exactly the listed archive. Its bytes are hashed on the way.
void takeLeftover(Download& download, ArchiveJob& job) {
  job.file = platform::openForResumingBelow(download.folders, job.archive);
  if (!job.file) return;
  useBuffer(job);
  std::rewind(job.file.get());
  const bool read = job.digest.updateFromFile(job.file.get());
  const std::uint64_t length = job.digest.size();
  const bool complete = read && digestMatches(job.digest.hex(), *job.entry);
  const bool partial =
      read && length > 0 &&
      length < static_cast<std::uint64_t>(std::max<std::int64_t>(job.entry->downloadSize, 0));
  if (!complete && !partial) {
    job.file.reset();
    job.digest.reset();
    return;
  }
  job.reused = static_cast<std::int64_t>(length);
  // Bytes an earlier pass received are done for the progress display too.
  download.task.bytesDone += job.reused;
}

// Starts, or starts again, the transfer of the rest of the archive, which
// may have no byte more than the listed archive size.
void startTransfer(Download& download, ArchiveJob& job) {
  job.transfer.resumeFrom = job.reused;
  job.transfer.maxBytes = std::max<std::int64_t>(job.entry->downloadSize - job.reused, 0);
  download.http.startTransfer(job.transfer);
}

// The file must be fetched whole: what it held is void.
FailureCause startOver(Download& download, ArchiveJob& job) {
  download.task.bytesDone -= job.reused;
  FailureCause cause = createArchive(download, job);
  if (cause.empty()) startTransfer(download, job);
  return cause;
}

// Nullopt when the transfer started again; else its local failure.
std::optional<Outcome<FileOutcome>> startedOver(Download& download, ArchiveJob& job) {
  FailureCause cause = startOver(download, job);
  if (cause.empty()) return std::nullopt;
  return localFailed(std::move(cause));
}

std::unique_ptr<ArchiveJob> newJob(const Download& download, const ChecksumEntry& entry,
                                   std::size_t order) {
  auto job = std::make_unique<ArchiveJob>();
  job->order = order;
  job->entry = &entry;
  job->archive = toWide(entry.path) + std::wstring(kArchiveSuffix);
  const bool large = entry.downloadSize >= static_cast<std::int64_t>(kLargeArchiveBuffer);
  job->buffer.resize(large ? kLargeArchiveBuffer : kSmallArchiveBuffer);
  ArchiveJob& self = *job;
  job->transfer.baseUrl = download.remoteBase;
  job->transfer.remotePath = entry.path + toUtf8(kArchiveSuffix);
  job->transfer.write = [&self](const char* data, std::size_t size) {
    self.digest.update(data, size);
    return std::fwrite(data, 1, size, self.file.get()) == size;
  };
  job->transfer.transferTarget = &download.task.transferBytes;
  job->transfer.accumulator = &download.task.bytesDone;
  return job;
}

// Opens the entry's archive and starts its transfer. Null when the file is
// done already: installed from a complete leftover, or failed locally.
std::unique_ptr<ArchiveJob> beginEntry(Download& download, const ChecksumEntry& entry,
                                       std::size_t order) {
  std::unique_ptr<ArchiveJob> job = newJob(download, entry, order);
  takeLeftover(download, *job);
  if (job->file && job->reused > 0 && digestMatches(job->digest.hex(), entry)) {
    // Verified as it lies: only the unpack was missing.
    download.tally.add(installJob(download, *job), order);
    return nullptr;
  }
  // Created before the request, so a file that cannot be created costs no
  // transfer; and kept open from the download to the unpack, so nothing put
  // in its place meanwhile is checked or unpacked.
  if (!job->file) {
    if (FailureCause cause = createArchive(download, *job); !cause.empty()) {
      download.tally.add(localFailed(std::move(cause)), order);
      return nullptr;
    }
  }
  startTransfer(download, *job);
  return job;
}

// What an ended transfer with its cause comes to; nullopt when the transfer
// started again.
std::optional<Outcome<FileOutcome>> finishTransfer(Download& download, ArchiveJob& job,
                                                   FailureCause transferCause) {
  if (job.transfer.rangeRefused) return startedOver(download, job);
  if (!transferCause.empty()) {
    FailureCause cause = std::move(transferCause);
    if (cause.local) cause.target = causeTarget(download.gameFolder + L"\\" + job.archive);
    // A full disk or a refused write during the transfer is this machine's
    // failure: another server would meet the same disk. After any failure the
    // archive stays for the next pass to continue.
    const FileOutcome outcome = cause.local ? FileOutcome::LocalFailed : FileOutcome::NetworkFailed;
    return Outcome<FileOutcome>{outcome, std::move(cause)};
  }
  if (std::fflush(job.file.get()) != 0) {
    return localFailed(failureBelow(kCauseWrite, download.gameFolder, job.archive));
  }
  const std::string digest = job.digest.hex();
  if (digest.size() != kSha256HexLength) {
    return localFailed(failureBelow(kCauseRead, download.gameFolder, job.archive));
  }
  if (!digestMatches(digest, *job.entry)) {
    // A continued archive may have been spoilt before this pass: once more whole.
    if (job.reused > 0) return startedOver(download, job);
    FailureCause cause =
        contentFailure(kCauseDigestMismatch, causeTarget(download.gameFolder + L"\\" + job.archive),
                       "expected " + job.entry->archiveSha256 + ", got " + digest);
    // No later pass could use it.
    job.file.reset();
    platform::removeFileBelow(download.folders, job.archive);
    return Outcome<FileOutcome>{FileOutcome::DigestMismatch, std::move(cause)};
  }
  return installJob(download, job);
}

// How many transfers may run at once. While they overlap, the disk holds
// beside the files installed so far one archive per transfer and one unpack:
// at most every stale file's content plus the `window` largest archives. One
// transfer at a time is the case the worker's own space check is made for.
int overlapWindow(int clientWindow, const std::vector<ChecksumEntry>& entries,
                  std::uint64_t freeBytes) {
  std::vector<std::uint64_t> archives;
  std::uint64_t needed = 0;
  for (const ChecksumEntry& entry : entries) {
    if (!entry.needsDownload) continue;
    archives.push_back(static_cast<std::uint64_t>(std::max<std::int64_t>(entry.downloadSize, 0)));
    needed += static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
  }
  std::sort(archives.begin(), archives.end(), std::greater<>());
  const std::size_t most = std::min(archives.size(), static_cast<std::size_t>(clientWindow));
  std::size_t window = 1;
  for (std::size_t count = 1; count <= most; ++count) {
    needed += archives[count - 1];
    if (count > 1 && needed >= freeBytes) break;
    window = count;
  }
  return static_cast<int>(window);
}

}  // namespace

DownloadResult downloadChangedFiles(UpdateTask& task, HttpClient& http,
                                    const platform::HeldRoot& gameFolder,
                                    std::string_view versionBaseUrl,
                                    const std::vector<ChecksumEntry>& entries,
                                    std::int32_t staleCount, std::int64_t staleBytes,
                                    std::uint64_t freeBytes, const ChunkSource& chunks) {
  task.filesDone = 0;
  task.filesTotal = staleCount;
  task.bytesDone = 0;
  task.bytesTotal = staleBytes;
  task.transferBytes = 0;
  task.state = UpdateState::Downloading;
  task.setStatusText(L"");
  Download download{task,
                    http,
                    gameFolder.path(),
                    std::string(versionBaseUrl) + "/files/",
                    platform::FolderCache(gameFolder),
                    {}};

  std::vector<bool> patched;
  download.tally.result.chunks =
      patchByChunks(task, http, download.folders, chunks, entries, patched);
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].needsDownload && !patched[i]) waiting.push_back(i);
  }
  const auto window =
      static_cast<std::size_t>(overlapWindow(http.transferWindow(), entries, freeBytes));
  std::vector<std::unique_ptr<ArchiveJob>> running;
  while (!waiting.empty() || !running.empty()) {
    while (!waiting.empty() && running.size() < window) {
      const std::size_t index = waiting.front();
      waiting.pop_front();
      if (auto job = beginEntry(download, entries[index], index)) running.push_back(std::move(job));
    }
    for (Outcome<FileTransfer*>& ended : http.waitForFinished()) {
      const auto owner = std::find_if(running.begin(), running.end(), [&](const auto& job) {
        return &job->transfer == ended.value;
      });
      if (owner == running.end()) continue;
      const std::optional<Outcome<FileOutcome>> outcome =
          finishTransfer(download, **owner, std::move(ended.cause));
      if (!outcome) continue;
      download.tally.add(*outcome, (*owner)->order);
      running.erase(owner);
    }
  }
  return download.tally.result;
}

}  // namespace solvane
