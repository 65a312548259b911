#include "update/patch_download.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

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
constexpr std::size_t kSmallestArchiveBuffer = std::size_t{4} << 10;
// Unpacked files of this size and more are sent on their way to the disk
// right away; smaller ones go with the flush at the end of the pass, which
// costs one call for all of them instead of one each.
constexpr std::uint64_t kWriteOutFrom = std::uint64_t{1} << 20;
// While the transfers go on, verified archives are unpacked on threads of
// their own, at most this many waiting for one: a thread receives, decrypts
// and hashes, the others inflate and write.
constexpr std::size_t kInstallThreads = 2;
constexpr std::size_t kWaitingInstalls = 16;
// Archives held in memory take no room on the disk: they wait beside those,
// up to this many and this many bytes, so that a folder of small files handed
// to one thread does not hold the transfers back while the other thread
// unpacks.
constexpr std::size_t kWaitingMemoryArchives = 256;
constexpr std::size_t kWaitingMemoryBytes = std::size_t{2} << 20;
// Archives up to this size that no earlier pass left are received into
// memory and unpacked from there: writing such an archive to the disk, reading
// it back and removing it costs more than the transfer itself, and there is
// nothing worth continuing after a failure. As many as the transfers in
// flight and the installs waiting hold a few MiB at most.
constexpr std::int64_t kMemoryArchiveBytes = std::int64_t{64} << 10;
// Small files installed by the install threads start their way to the disk
// in a flush of the file system on a thread of its own, each time this many
// more are waiting: the flush the pass ends with then finds little left, and
// the disk writes while the transfers go on. Fewer files than this are left
// for that last flush alone.
constexpr std::size_t kFlushEveryFiles = 8192;

enum class FileOutcome { Installed, NetworkFailed, DigestMismatch, LocalFailed };

// The counts, and the causes of the first failures in list order.
struct Tally {
  DownloadResult result;
  std::size_t firstOrder = std::numeric_limits<std::size_t>::max();
  std::size_t firstLocalOrder = std::numeric_limits<std::size_t>::max();

  // Files end on several threads; the counts and causes are taken in turn.
  std::mutex mutex;

  void add(const Outcome<FileOutcome>& file, std::size_t order) {
    const FileOutcome outcome = file.value;
    const FailureCause& cause = file.cause;
    if (outcome == FileOutcome::Installed) return;
    const std::lock_guard<std::mutex> hold(mutex);
    ++result.failedCount;
    if (order < firstOrder) {
      firstOrder = order;
      result.firstFailure = cause;
    }
    if (outcome != FileOutcome::LocalFailed) return;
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
  std::unique_ptr<char[]> buffer;
  std::size_t bufferSize = 0;
  platform::FilePtr file;
  // A small archive is held here instead of in `file` (see kMemoryArchiveBytes).
  bool inMemory = false;
  std::string memory;
  // Of every byte in the archive file, fed as they are written, or (with
  // `hashLater`) read back by the thread that unpacks it, before it unpacks.
  Sha256Stream digest;
  bool hashLater = false;
  // Bytes an earlier pass left that this one continues; 0 for a whole fetch.
  std::int64_t reused = 0;
  FileTransfer transfer;
};

class Installers;

// The state of one download pass.
struct Download {
  Download(UpdateTask& task, HttpClient& http, const platform::HeldRoot& root,
           std::string remoteBase)
      : task(task),
        http(http),
        gameFolder(root.path()),
        remoteBase(std::move(remoteBase)),
        folders(root) {}

  UpdateTask& task;
  HttpClient& http;
  const std::wstring& gameFolder;
  std::string remoteBase;
  // Every file of the pass lies below the game folder, most in a few folders.
  platform::FolderCache folders;
  Tally tally;
  // Where the worker thread unpacks and hashes when it does so itself.
  GunzipWorkspace unpacking;
  Sha256Stream hashing;
  // Null: every archive is unpacked on the worker thread, right after its
  // transfer.
  Installers* installers = nullptr;
  // Verified jobs not handed over to the installers yet.
  std::vector<std::unique_ptr<ArchiveJob>> verified;
};

Outcome<FileOutcome> localFailed(FailureCause cause) {
  return {FileOutcome::LocalFailed, std::move(cause)};
}

// A local failure below the game folder, named by its path there.
FailureCause failureBelow(std::string_view what, const std::wstring& gameFolder,
                          const std::wstring& relative) {
  return localFailure(what, gameFolder + L"\\" + relative, platform::currentSystemError());
}

bool digestMatches(const std::string& digest, const ChecksumEntry& entry) {
  return archiveSha256Matches(entry, digest);
}

// Unpacks into a replacement of the target and puts it in place only when it
// is complete, so an interrupted or failed unpack never leaves a truncated
// game file. The unpack stops at the listed size.
FailureCause installArchive(platform::FolderCache& folders, GunzipWorkspace& workspace,
                            const ArchiveJob& job) {
  const ChecksumEntry& entry = *job.entry;
  const std::wstring& gameFolder = folders.root();
  const std::wstring target = toWide(entry.path);
  // Archives carry no file modes.
  platform::Replacement unpacked =
      platform::createReplacementBelow(folders, target, kUnpackSuffix, newFileModeFor(entry));
  if (!unpacked.file) return failureBelow(kCauseCreateFile, gameFolder, unpacked.pending);
  // The unpack writes pieces of a few hundred KiB: through the stream's small
  // buffer each would cost a write of a few KiB more, and a copy.
  std::setvbuf(unpacked.file.get(), nullptr, _IONBF, 0);
  const auto listedSize = static_cast<std::uint64_t>(std::max<std::int64_t>(entry.size, 0));
  FailureCause cause =
      job.inMemory ? gunzipMemory(job.memory, unpacked.file.get(), listedSize, &workspace)
                   : gunzipFile(job.file.get(), unpacked.file.get(), listedSize, &workspace);
  if (!cause.empty() && cause.target.empty()) {
    const std::wstring named =
        cause.what == kCauseWrite ? unpacked.pending : target + std::wstring(kArchiveSuffix);
    cause.target = causeTarget(gameFolder + L"\\" + named);
  }
  if (cause.empty()) {
    // On its way to the disk while the next files arrive, not all at the end
    // of the pass, when the file system is flushed.
    if (listedSize >= kWriteOutFrom) platform::startWritingOut(unpacked.file.get());
    switch (platform::placeReplacementBelow(folders, unpacked)) {
      case platform::Placement::Placed:
        return cause;
      case platform::Placement::WriteFailed:
        cause = failureBelow(kCauseWrite, gameFolder, unpacked.pending);
        break;
      case platform::Placement::PlaceFailed:
        cause = failureBelow(kCauseRename, gameFolder, target);
        break;
    }
  }
  platform::discardReplacement(folders, unpacked);
  return cause;
}

// The outcome of an archive whose digest does not match: it is removed, no
// later pass could use it.
Outcome<FileOutcome> digestMismatch(platform::FolderCache& folders, ArchiveJob& job,
                                    const std::string& digest) {
  Outcome<FileOutcome> result{
      FileOutcome::DigestMismatch,
      contentFailure(kCauseDigestMismatch, causeTarget(folders.root() + L"\\" + job.archive),
                     "expected " + archiveSha256Hex(*job.entry) + ", got " + digest)};
  if (!job.inMemory) {
    job.file.reset();
    platform::removeFileBelow(folders, job.archive);
  }
  return result;
}

// Checks (when that was left for now) and installs an archive, and removes
// it, below `folders` (the calling thread's own).
// The archive is hashed by `hashing`, the calling thread's own (its read
// piece is kept from one archive to the next).
Outcome<FileOutcome> installVerified(UpdateTask& task, platform::FolderCache& folders,
                                     GunzipWorkspace& workspace, Sha256Stream& hashing,
                                     ArchiveJob& job) {
  if (job.hashLater) {
    hashing.reset();
    std::rewind(job.file.get());
    const bool read = hashing.updateFromFile(job.file.get());
    const std::string digest = hashing.hex();
    if (!read || digest.size() != kSha256HexLength) {
      return localFailed(failureBelow(kCauseRead, folders.root(), job.archive));
    }
    if (!digestMatches(digest, *job.entry)) return digestMismatch(folders, job, digest);
  }
  if (FailureCause cause = installArchive(folders, workspace, job); !cause.empty()) {
    return localFailed(std::move(cause));
  }
  if (!job.inMemory) {
    job.file.reset();
    platform::removeFileBelow(folders, job.archive);
  }
  ++task.filesDone;
  return {FileOutcome::Installed};
}

// A thread that flushes the file system of the game folder each time
// kFlushEveryFiles more small files were installed. It never flushes on its
// own at the end: the pass's last flush is the worker's, before it records
// anything.
class EarlyFlush {
 public:
  explicit EarlyFlush(const platform::HeldRoot& root) : root_(root) {
    try {
      thread_ = std::thread([this] { work(); });
    } catch (const std::system_error&) {
      // Without the thread, everything waits for the last flush.
    }
  }
  ~EarlyFlush() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      closing_ = true;
    }
    due_.notify_one();
    if (thread_.joinable()) thread_.join();
  }
  EarlyFlush(const EarlyFlush&) = delete;
  EarlyFlush& operator=(const EarlyFlush&) = delete;

  // One more small file is installed (any thread).
  void installed() {
    bool due = false;
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      due = ++waiting_ == kFlushEveryFiles;
    }
    if (due) due_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      {
        std::unique_lock<std::mutex> hold(mutex_);
        due_.wait(hold, [this] { return closing_ || waiting_ >= kFlushEveryFiles; });
        if (closing_) return;
        waiting_ = 0;
      }
      // A failure here changes nothing: the last flush reports its own.
      platform::flushFileSystemOf(root_);
    }
  }

  const platform::HeldRoot& root_;
  std::mutex mutex_;
  std::condition_variable due_;
  std::size_t waiting_ = 0;
  bool closing_ = false;
  std::thread thread_;
};

// Verified archives waiting for their unpack, and the threads that unpack
// them, each below a folder cache of its own. Every job is installed exactly
// as on the worker thread, and its outcome counted as there; only the order
// in which files end differs, and the counts and first causes do not depend
// on it (they are taken in list order).
//
// Small files of one folder all go to the same thread: the system changes a
// folder's entries one at a time, and two threads creating and renaming in
// one folder mostly wait for each other. Large files go to whichever thread
// is free first, since inflating them is most of their cost.
class Installers {
 public:
  explicit Installers(Download& download)
      : download_(download), flush_(download.folders.heldRoot()) {
    lanes_.resize(kInstallThreads);
    try {
      for (std::size_t i = 0; i < kInstallThreads; ++i)
        threads_.emplace_back([this, i] { work(i); });
    } catch (const std::system_error&) {
      // The threads there are do the work; with none, the worker does.
    }
    const std::lock_guard<std::mutex> hold(mutex_);
    lanes_.resize(threads_.size());
  }
  ~Installers() { finish(); }
  Installers(const Installers&) = delete;
  Installers& operator=(const Installers&) = delete;

  bool running() const { return !threads_.empty(); }

  // Hands verified jobs over, all at once (one wake-up for many small files);
  // waits until the archives on the disk among them fit beside the
  // kWaitingInstalls that may wait there, and those in memory within
  // kWaitingMemoryArchives and kWaitingMemoryBytes (always when nothing of
  // that kind waits).
  void add(std::vector<std::unique_ptr<ArchiveJob>>& jobs) {
    if (jobs.empty()) return;
    const Backlog incoming = backlogOf(jobs);
    std::unique_lock<std::mutex> hold(mutex_);
    adding_ = &incoming;
    room_.wait(hold, [&] { return hasRoomFor(incoming); });
    adding_ = nullptr;
    for (auto& job : jobs) {
      const std::size_t size =
          static_cast<std::size_t>(std::max<std::int64_t>(job->entry->size, 0));
      if (size >= kWriteOutFrom) {
        shared_.push_back(std::move(job));
      } else {
        lanes_[laneOf(job->entry->path)].push_back(std::move(job));
      }
    }
    waiting_.onDisk += incoming.onDisk;
    waiting_.inMemory += incoming.inMemory;
    waiting_.memoryBytes += incoming.memoryBytes;
    jobs.clear();
    hold.unlock();
    work_.notify_all();
  }

  // Returns once every job handed over is installed.
  void finish() {
    {
      const std::lock_guard<std::mutex> hold(mutex_);
      closing_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  using Queue = std::deque<std::unique_ptr<ArchiveJob>>;

  // What waits for an install thread.
  struct Backlog {
    std::size_t onDisk = 0;  // archives
    std::size_t inMemory = 0;
    std::size_t memoryBytes = 0;  // of the archives held in memory
  };

  static Backlog backlogOf(const ArchiveJob& job) {
    if (job.inMemory) return {0, 1, job.memory.size()};
    return {1, 0, 0};
  }

  static Backlog backlogOf(const std::vector<std::unique_ptr<ArchiveJob>>& jobs) {
    Backlog total;
    for (const auto& job : jobs) {
      const Backlog one = backlogOf(*job);
      total.onDisk += one.onDisk;
      total.inMemory += one.inMemory;
      total.memoryBytes += one.memoryBytes;
    }
    return total;
  }

  bool hasRoomFor(const Backlog& incoming) const {
    const bool disk = incoming.onDisk == 0 || waiting_.onDisk == 0 ||
                      waiting_.onDisk + incoming.onDisk <= kWaitingInstalls;
    const bool memory = incoming.inMemory == 0 || waiting_.inMemory == 0 ||
                        (waiting_.inMemory + incoming.inMemory <= kWaitingMemoryArchives &&
                         waiting_.memoryBytes + incoming.memoryBytes <= kWaitingMemoryBytes);
    return disk && memory;
  }

  std::size_t laneOf(std::string_view path) const {
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view folder = slash == std::string_view::npos ? "" : path.substr(0, slash);
    return std::hash<std::string_view>{}(folder) % lanes_.size();
  }

  void work(std::size_t lane) {
    platform::FolderCache folders(download_.folders.heldRoot());
    GunzipWorkspace workspace;
    Sha256Stream hashing;
    for (;;) {
      std::unique_ptr<ArchiveJob> job;
      bool wake = false;
      {
        std::unique_lock<std::mutex> hold(mutex_);
        Queue* from = nullptr;
        work_.wait(hold, [&] {
          from = !lanes_[lane].empty() ? &lanes_[lane] : !shared_.empty() ? &shared_ : nullptr;
          return closing_ || from;
        });
        if (!from) return;
        job = std::move(from->front());
        from->pop_front();
        const Backlog taken = backlogOf(*job);
        waiting_.onDisk -= taken.onDisk;
        waiting_.inMemory -= taken.inMemory;
        waiting_.memoryBytes -= taken.memoryBytes;
        // The worker is woken only once there is room for what it waits to
        // hand over, and after the lock is free, so that it does not wake
        // just to wait for the lock.
        wake = adding_ && hasRoomFor(*adding_);
      }
      if (wake) room_.notify_one();
      const Outcome<FileOutcome> outcome =
          installVerified(download_.task, folders, workspace, hashing, *job);
      if (outcome.value == FileOutcome::Installed &&
          static_cast<std::uint64_t>(std::max<std::int64_t>(job->entry->size, 0)) < kWriteOutFrom) {
        flush_.installed();
      }
      download_.tally.add(outcome, job->order);
    }
  }

  Download& download_;
  EarlyFlush flush_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::vector<Queue> lanes_;  // small files, by folder
  Queue shared_;              // large files, for any thread
  Backlog waiting_;
  const Backlog* adding_ = nullptr;  // what the worker waits to hand over
  bool closing_ = false;
  std::vector<std::thread> threads_;
};

// Installs a verified job: on an installer thread when there is one (handed
// over with the others that ended in the same wait), or right here.
void install(Download& download, std::unique_ptr<ArchiveJob> job) {
  if (download.installers && download.installers->running()) {
    download.verified.push_back(std::move(job));
    return;
  }
  download.tally.add(
      installVerified(download.task, download.folders, download.unpacking, download.hashing, *job),
      job->order);
}

// The stream buffer, made when the archive gets a file.
void useBuffer(ArchiveJob& job) {
  if (!job.buffer) job.buffer = std::make_unique_for_overwrite<char[]>(job.bufferSize);
  std::setvbuf(job.file.get(), job.buffer.get(), _IOFBF, job.bufferSize);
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
  // The scan looked already and found none: no second look.
  if (job.entry->noArchiveLeft) return;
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
  // A buffer of the archive's size at most (plus the byte that tells the
  // stream it is full), so that small files cost little to set up.
  const auto listed = static_cast<std::size_t>(std::clamp<std::int64_t>(
      entry.downloadSize + 1, kSmallestArchiveBuffer, kSmallArchiveBuffer));
  const bool large = entry.downloadSize >= static_cast<std::int64_t>(kLargeArchiveBuffer);
  job->bufferSize = large ? kLargeArchiveBuffer : listed;
  ArchiveJob& self = *job;
  job->transfer.baseUrl = download.remoteBase;
  job->transfer.remotePath = entry.path + toUtf8(kArchiveSuffix);
  job->transfer.write = [&self](const char* data, std::size_t size) {
    if (!self.hashLater) self.digest.update(data, size);
    if (self.inMemory) {
      self.memory.append(data, size);
      return true;
    }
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
  if (entry.noArchiveLeft && entry.downloadSize > 0 && entry.downloadSize <= kMemoryArchiveBytes) {
    job->inMemory = true;
    job->memory.reserve(static_cast<std::size_t>(entry.downloadSize));
    startTransfer(download, *job);
    return job;
  }
  takeLeftover(download, *job);
  if (job->file && job->reused > 0 && digestMatches(job->digest.hex(), entry)) {
    // Verified as it lies: only the unpack was missing.
    install(download, std::move(job));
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
  // A whole fetch onto the disk is hashed by the thread that unpacks it, which
  // reads it back anyway: the worker thread, which decrypts every byte,
  // is the busiest. A continued one is hashed here, as the next step
  // depends on its digest.
  job->hashLater = job->reused == 0 && download.installers && download.installers->running();
  startTransfer(download, *job);
  return job;
}

// What an ended transfer with its cause comes to; nullopt when the transfer
// started again or the archive is handed over to be installed.
std::optional<Outcome<FileOutcome>> finishTransfer(Download& download,
                                                   std::unique_ptr<ArchiveJob>& owned,
                                                   FailureCause transferCause) {
  ArchiveJob& job = *owned;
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
  if (!job.inMemory && std::fflush(job.file.get()) != 0) {
    return localFailed(failureBelow(kCauseWrite, download.gameFolder, job.archive));
  }
  if (job.hashLater) {
    install(download, std::move(owned));
    return std::nullopt;
  }
  const std::string digest = job.digest.hex();
  if (digest.size() != kSha256HexLength) {
    return localFailed(failureBelow(kCauseRead, download.gameFolder, job.archive));
  }
  if (!digestMatches(digest, *job.entry)) {
    // A continued archive may have been spoilt before this pass: once more whole.
    if (job.reused > 0) return startedOver(download, job);
    return digestMismatch(download.folders, job, digest);
  }
  install(download, std::move(owned));
  return std::nullopt;
}

// How many transfers may run at once. While they overlap, the disk holds
// beside the files installed so far one archive per transfer, those waiting
// for their unpack and being unpacked (`extraArchives` more), and the
// unpacks: at most every stale file's content plus the `window` +
// `extraArchives` largest archives. One transfer at a time, each archive
// unpacked before the next transfer, is the case the worker's own space check
// is made for.
int overlapWindow(int clientWindow, const std::vector<ChecksumEntry>& entries,
                  std::uint64_t freeBytes, std::size_t extraArchives) {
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
  std::size_t counted = 0;  // archives added to `needed`
  for (std::size_t count = 1; count <= most; ++count) {
    const std::size_t onDisk = std::min(archives.size(), count == 1 ? 1 : count + extraArchives);
    for (; counted < onDisk; ++counted) needed += archives[counted];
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
  Download download(task, http, gameFolder, std::string(versionBaseUrl) + "/files/");

  std::vector<bool> patched;
  download.tally.result.chunks =
      patchByChunks(task, http, download.folders, chunks, entries, patched);
  std::deque<std::size_t> waiting;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].needsDownload && !patched[i]) waiting.push_back(i);
  }
  const auto window = static_cast<std::size_t>(
      overlapWindow(http.transferWindow(), entries, freeBytes, kWaitingInstalls + kInstallThreads));
  std::optional<Installers> installers;
  if (window > 1) download.installers = &installers.emplace(download);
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
      const std::size_t order = (*owner)->order;
      const std::optional<Outcome<FileOutcome>> outcome =
          finishTransfer(download, *owner, std::move(ended.cause));
      if (!*owner) {
        running.erase(owner);  // handed over to be installed
        continue;
      }
      if (!outcome) continue;
      download.tally.add(*outcome, order);
      running.erase(owner);
    }
    if (installers) installers->add(download.verified);
  }
  if (installers) installers->finish();
  return std::move(download.tally.result);
}

}  // namespace solvane
