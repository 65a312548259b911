#include "update/installation_scan.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "core/text_table.h"
#include "game/installed_files.h"
#include "game/relative_path.h"
#include "net/digests.h"
#include "platform/contained_files.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/read_advice.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

// The disk space the download of the stale files needs, taken in list order
// as the download goes: every file installed so far has grown by what its
// new content is larger than the old (space a smaller file frees is not
// counted on), and the file being installed needs the rest of its archive
// (what an earlier pass left of it is on the disk already) and its whole
// unpacked content at once, beside its old content.
struct SpaceNeed {
  std::int64_t grown = 0;
  std::int64_t peak = 0;
  // The largest archive and content of one file beyond its own growth.
  std::int64_t worstStep = 0;

  void add(const ChecksumEntry& entry, std::int64_t oldSize, std::int64_t keptArchive) {
    const std::int64_t size = std::max<std::int64_t>(entry.size, 0);
    const std::int64_t rest = std::max<std::int64_t>(entry.downloadSize - keptArchive, 0);
    const std::int64_t growth = std::max<std::int64_t>(size - oldSize, 0);
    peak = std::max(peak, addSizes(addSizes(grown, rest), size));
    grown = addSizes(grown, growth);
    worstStep = std::max(worstStep, addSizes(rest, size) - growth);
  }
};

// `oldSize`: the length of the file the download will replace, 0 if none;
// `keptArchive`: the bytes of its archive an earlier pass left.
void markStale(ChecksumEntry& entry, ScanResult& result, SpaceNeed& space, std::int64_t oldSize,
               std::int64_t keptArchive) {
  entry.needsDownload = true;
  ++result.staleCount;
  if (oldSize > 0) ++result.staleWithContent;
  result.staleBytes = addSizes(result.staleBytes, entry.downloadSize);
  space.add(entry, oldSize, keptArchive);
}

std::set<std::string> listedNames(const std::vector<ChecksumEntry>& entries) {
  std::set<std::string> names;
  for (const ChecksumEntry& entry : entries) names.insert(sameFileKey(entry.path));
  return names;
}

// The launcher's own leftover beside a listed file (an archive or an unpack
// an earlier pass did not finish) takes disk space the download needs; it
// goes, unless the list itself names a file of that name (compared as
// Windows compares names, so on Windows the leftover of data/Big.pak is not
// taken for a listed data/big.pak.gz). Nothing else is touched.
void removeLeftover(platform::FolderCache& folders, const ChecksumEntry& entry,
                    std::wstring_view suffix, const std::set<std::string>& listed) {
  const std::string leftover = entry.path + toUtf8(suffix);
  if (!listed.contains(sameFileKey(leftover))) {
    platform::removeFileBelow(folders, toWide(leftover));
  }
}

// The length of the archive an earlier pass left beside the entry's file if
// the download can continue it: the launcher's own kind of file (what
// openForResumingBelow opens) holding at most the listed archive size. Any
// other archive leftover goes, and 0 is returned.
std::int64_t continuableArchive(platform::FolderCache& folders, const ChecksumEntry& entry,
                                const std::set<std::string>& listed) {
  const std::string name = entry.path + toUtf8(kArchiveSuffix);
  if (listed.contains(sameFileKey(name))) return 0;
  platform::FilePtr archive = platform::openForResumingBelow(folders, toWide(name));
  const std::optional<std::uint64_t> length =
      archive ? platform::openFileSize(archive.get()) : std::nullopt;
  if (length && *length > 0 &&
      *length <= static_cast<std::uint64_t>(std::max<std::int64_t>(entry.downloadSize, 0))) {
    return static_cast<std::int64_t>(*length);
  }
  archive.reset();
  platform::removeFileBelow(folders, toWide(name));
  return 0;
}

// What the scan found of one listed file.
struct FileCheck {
  enum Finding : std::uint8_t { Intact, Stale, Unreadable } finding = Stale;
  // The launcher's leftovers its folder's reading showed beside the file.
  bool unpackLeftover = false;
  bool archiveLeftover = false;
  std::int64_t oldSize = 0;      // the length of the file a download replaces
  std::int64_t keptArchive = 0;  // bytes of its archive an earlier pass left
};

// The first unreadable file in list order, of those one thread saw.
struct FirstUnreadable {
  std::size_t index = std::numeric_limits<std::size_t>::max();
  FailureCause cause;

  void note(std::size_t at, FailureCause why) {
    if (at < index) {
      index = at;
      cause = std::move(why);
    }
  }
};

// What one scan thread works with: the folders it has reached, what it has
// read of them, its buffers, and the leftovers' suffixes as the list's paths
// are written (UTF-8).
struct ScanWorker {
  explicit ScanWorker(const platform::HeldRoot& gameFolder)
      : folders(gameFolder), listings(folders) {}
  platform::FolderCache folders;
  platform::FolderListings listings;
  Crc32Reader crc;
  // A file that fits in it is read at once, with a byte to spare for
  // telling a longer one.
  std::vector<unsigned char> small = std::vector<unsigned char>(kSmallFileBytes + 1);
  std::string leftover;  // the path of a leftover asked about, its memory reused
  const std::string unpackSuffix = toUtf8(kUnpackSuffix);
  const std::string archiveSuffix = toUtf8(kArchiveSuffix);
  FirstUnreadable unreadable;

  static constexpr std::size_t kSmallFileBytes = Crc32Reader::kPieceBytes;
};

// Notes the entry's leftovers that its folder's reading shows and compares
// the installed file by length, then CRC-32. Every call goes through the
// worker's folders, so the files of one folder are reached from it held
// open, and a name the reading shows absent is not looked up again.
FileCheck checkFile(ScanWorker& worker, const ChecksumEntry& entry, std::size_t index) {
  FileCheck check;
  const auto present = [&](const std::string& suffix) {
    worker.leftover.assign(entry.path).append(suffix);
    return worker.listings.kindBelow(std::string_view(worker.leftover)) !=
           platform::EntryKind::Missing;
  };
  check.unpackLeftover = present(worker.unpackSuffix);
  check.archiveLeftover = present(worker.archiveSuffix);
  // Read without following a link: a link where a listed file or folder
  // belongs is stale, and the download puts the real one in its place.
  // Lengths are compared in 64 bits, so a file of 4 GiB plus a few bytes
  // never passes as small (a C long holds 32 bits on Windows); a negative
  // listed size is no file's length.
  const std::uint64_t listed = entry.size < 0 ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(entry.size);
  const platform::ListedFile file = worker.listings.openIfLength(entry.path, listed, worker.small);
  if (file.kind != platform::EntryKind::File) return check;
  if (!file.opened) {
    check.finding = FileCheck::Unreadable;
    worker.unreadable.note(index,
                           localFailure(kCauseOpen, localPathOf(worker.folders.root(), entry),
                                        platform::currentSystemError()));
    return check;
  }
  check.oldSize = static_cast<std::int64_t>(
      std::min<std::uint64_t>(file.length, std::numeric_limits<std::int64_t>::max()));
  if (file.length != listed) return check;
  if (file.inBuffer) {
    const std::span<const unsigned char> content(worker.small.data(), file.length);
    if (crc32Matches(entry, crc32Hex(content))) check.finding = FileCheck::Intact;
    return check;
  }
  // The pieces go straight into the reader's buffer: the stream needs none
  // of its own (whose allocation would cost a look at the file per file).
  std::setvbuf(file.file.get(), nullptr, _IONBF, 0);
  // Read-ahead pays for a file of more than one read.
  if (entry.size > static_cast<std::int64_t>(Crc32Reader::kPieceBytes)) {
    platform::adviseSequentialReading(file.file.get());
  }
  if (crc32Matches(entry, worker.crc.fileHex(file.file.get()))) check.finding = FileCheck::Intact;
  return check;
}

// Where the runs of entries the scan threads take begin: a run is a folder's
// neighbouring entries, so that a folder of small files is read by one
// thread only, and at most kMaxRun of them or about kMaxRunBytes, so that
// neither a large folder nor a few large files leave one thread alone at
// the end (a folder split between the threads costs only a second reading
// of it). The folder is the path up to its last separator as the list
// writes it.
std::vector<std::size_t> runStarts(const std::vector<ChecksumEntry>& entries) {
  constexpr std::size_t kMaxRun = 128;
  constexpr std::int64_t kMaxRunBytes = std::int64_t{1} << 20;
  std::vector<std::size_t> starts;
  std::string_view folder;
  std::int64_t runBytes = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view path = entries[i].path;
    const std::size_t separator = path.find_last_of("/\\");
    const std::string_view here =
        separator == std::string_view::npos ? std::string_view() : path.substr(0, separator);
    if (starts.empty() || here != folder || i - starts.back() >= kMaxRun ||
        runBytes >= kMaxRunBytes) {
      starts.push_back(i);
      runBytes = 0;
    }
    folder = here;
    runBytes = addSizes(runBytes, std::max<std::int64_t>(entries[i].size, 0));
  }
  starts.push_back(entries.size());
  return starts;
}

// Checks every entry's file on two threads, each taking the next run of
// entries in list order: reading a file and computing its CRC-32 on one core
// costs about as much as the copy out of the system's file cache alone, so a
// second core keeps the scan at the pace of a plain read. Each thread has its
// own folder cache, readings and buffers, and counts a run's intact files
// into the task once. Without a second thread the caller checks every file.
struct Checks {
  std::vector<FileCheck> files;  // in list order
  FailureCause firstUnreadable;  // why the first unreadable file could not be read
};
Checks checkAll(UpdateTask& task, const platform::HeldRoot& gameFolder,
                const std::vector<ChecksumEntry>& entries) {
  Checks result;
  std::vector<FileCheck>& checks = result.files;
  checks.resize(entries.size());
  const std::vector<std::size_t> starts = runStarts(entries);
  const std::size_t runs = starts.size() - 1;
  std::atomic<std::size_t> next{0};
  FirstUnreadable unreadable[2];
  const auto work = [&](FirstUnreadable& found) {
    ScanWorker worker(gameFolder);
    for (std::size_t run = next.fetch_add(1); run < runs; run = next.fetch_add(1)) {
      std::int32_t files = 0;
      std::int64_t bytes = 0;
      for (std::size_t i = starts[run]; i < starts[run + 1]; ++i) {
        checks[i] = checkFile(worker, entries[i], i);
        if (checks[i].finding == FileCheck::Intact) {
          ++files;
          bytes += entries[i].downloadSize;
        }
      }
      task.filesDone += files;
      task.bytesDone += bytes;
    }
    found = std::move(worker.unreadable);
  };
  std::thread helper;
  try {
    helper = std::thread(work, std::ref(unreadable[1]));
  } catch (const std::system_error&) {
    // No thread to be had: the caller checks every file.
  }
  work(unreadable[0]);
  if (helper.joinable()) helper.join();
  result.firstUnreadable = std::move(
      unreadable[0].index < unreadable[1].index ? unreadable[0].cause : unreadable[1].cause);
  return result;
}

// Removes the ".part" leftovers the scan saw and finds the archives a
// download can continue (removing the others), in list order. The list's
// names are gathered only when there is a leftover to act on.
void handleLeftovers(const platform::HeldRoot& gameFolder,
                     const std::vector<ChecksumEntry>& entries, std::vector<FileCheck>& checks,
                     std::optional<std::set<std::string>>& listed) {
  platform::FolderCache folders(gameFolder);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    FileCheck& check = checks[i];
    if (!check.unpackLeftover && !check.archiveLeftover) continue;
    if (!listed) listed = listedNames(entries);
    if (check.unpackLeftover) removeLeftover(folders, entries[i], kUnpackSuffix, *listed);
    if (check.archiveLeftover) {
      check.keptArchive = continuableArchive(folders, entries[i], *listed);
    }
  }
}

}  // namespace

std::wstring localPathOf(const std::wstring& gameFolder, const ChecksumEntry& entry) {
  return gameFolder + L"\\" + toWide(entry.path);
}

ScanResult scanInstallation(UpdateTask& task, const platform::HeldRoot& gameFolder,
                            std::vector<ChecksumEntry>& entries) {
  task.state = UpdateState::CheckingIntegrity;
  task.setStatusText(TextTable::MsgCheckingGame);
  task.filesDone = 0;
  task.bytesDone = 0;
  task.filesTotal = static_cast<std::int32_t>(entries.size());
  Checks found = checkAll(task, gameFolder, entries);
  std::vector<FileCheck>& checks = found.files;
  ScanResult result;
  result.firstUnreadable = std::move(found.firstUnreadable);
  std::optional<std::set<std::string>> listed;
  handleLeftovers(gameFolder, entries, checks, listed);
  // The findings are taken in list order, as the download goes.
  SpaceNeed space;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ChecksumEntry& entry = entries[i];
    const FileCheck& check = checks[i];
    entry.noArchiveLeft = check.keptArchive == 0;
    switch (check.finding) {
      case FileCheck::Intact:
        entry.needsDownload = false;
        break;
      case FileCheck::Stale:
        markStale(entry, result, space, check.oldSize, check.keptArchive);
        break;
      case FileCheck::Unreadable:
        entry.needsDownload = false;
        ++result.unreadableCount;
        break;
    }
  }
  // An archive stays only beside a file that is to be downloaded (any other
  // archive leftover is gone already).
  platform::FolderCache folders(gameFolder);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].needsDownload && checks[i].keptArchive > 0) {
      removeLeftover(folders, entries[i], kArchiveSuffix, *listed);
    }
  }
  result.spaceNeeded = space.peak;
  result.spaceNeededAnyOrder = std::max(space.peak, addSizes(space.grown, space.worstStep));
  return result;
}

}  // namespace solvane
