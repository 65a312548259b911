#include "update/checksum_list.h"

#include <cstdio>

#include <algorithm>
#include <atomic>
#include <limits>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/ascii.h"
#include "core/text_table.h"
#include "core/tokens.h"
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

constexpr std::size_t kColumns = 5;

// Sums of listed sizes stop at the largest value: a list may name any 64-bit
// size, and no disk holds that much.
std::int64_t addSizes(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  return b > 0 && a > kMost - b ? kMost : a + b;
}

// The disk space the download of the stale files needs, taken in list order
// as the download goes: every file installed so far has grown by what its
// new content is larger than the old (space a smaller file frees is not
// counted on), and the file being installed needs the rest of its archive
// (what an earlier pass left of it is on the disk already) and its whole
// unpacked content at once, beside its old content.
struct SpaceNeed {
  std::int64_t grown = 0;
  std::int64_t peak = 0;

  void add(const ChecksumEntry& entry, std::int64_t oldSize, std::int64_t keptArchive) {
    const std::int64_t size = std::max<std::int64_t>(entry.size, 0);
    const std::int64_t rest = std::max<std::int64_t>(entry.downloadSize - keptArchive, 0);
    peak = std::max(peak, addSizes(addSizes(grown, rest), size));
    grown = addSizes(grown, std::max<std::int64_t>(size - oldSize, 0));
  }
};

// `oldSize`: the length of the file the download will replace, 0 if none;
// `keptArchive`: the bytes of its archive an earlier pass left.
void markStale(ChecksumEntry& entry, ScanResult& result, SpaceNeed& space, std::int64_t oldSize,
               std::int64_t keptArchive) {
  entry.needsDownload = true;
  ++result.staleCount;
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
  enum Finding { Intact, Stale, Unreadable } finding = Stale;
  std::int64_t oldSize = 0;      // the length of the file a download replaces
  std::int64_t keptArchive = 0;  // bytes of its archive an earlier pass left
  FailureCause unreadable;       // why it could not be read
};

// Removes the entry's ".part" leftover, looks for an archive to continue and
// compares the installed file by length, then CRC-32. Every call goes through
// `folders`, so the files of one folder are reached from it held open.
FileCheck checkFile(platform::FolderCache& folders, Crc32Reader& crc, const ChecksumEntry& entry,
                    const std::set<std::string>& listed) {
  FileCheck check;
  removeLeftover(folders, entry, kUnpackSuffix, listed);
  check.keptArchive = continuableArchive(folders, entry, listed);
  // Read without following a link: a link where a listed file or folder
  // belongs is stale, and the download puts the real one in its place.
  const platform::ReadableFile file = platform::openForReadingBelow(folders, toWide(entry.path));
  if (file.kind != platform::EntryKind::File) return check;
  if (!file.file) {
    check.finding = FileCheck::Unreadable;
    check.unreadable = localFailure(kCauseOpen, localPathOf(folders.root(), entry),
                                    platform::currentSystemError());
    return check;
  }
  // Compared in 64 bits, so a file of 4 GiB plus a few bytes never passes
  // as small (a C long, and with it ftell, holds 32 bits on Windows).
  const std::optional<std::uint64_t> length = platform::openFileSize(file.file.get());
  check.oldSize = static_cast<std::int64_t>(
      std::min<std::uint64_t>(length.value_or(0), std::numeric_limits<std::int64_t>::max()));
  if (!length || entry.size < 0 || *length != static_cast<std::uint64_t>(entry.size)) return check;
  platform::adviseSequentialReading(file.file.get());
  if (crc.fileHex(file.file.get()) == entry.crc32) check.finding = FileCheck::Intact;
  return check;
}

// Checks every entry's file on two threads, each taking the next entry in
// list order: reading a file and computing its CRC-32 on one core costs about
// as much as the copy out of the system's file cache alone, so a second core
// keeps the scan at the pace of a plain read. Each thread has its own folder
// cache and buffer. Without a second thread the caller checks every file.
std::vector<FileCheck> checkAll(UpdateTask& task, const platform::HeldRoot& gameFolder,
                                const std::vector<ChecksumEntry>& entries,
                                const std::set<std::string>& listed) {
  std::vector<FileCheck> checks(entries.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    platform::FolderCache folders(gameFolder);
    Crc32Reader crc;
    for (std::size_t i = next++; i < entries.size(); i = next++) {
      checks[i] = checkFile(folders, crc, entries[i], listed);
      if (checks[i].finding == FileCheck::Intact) {
        ++task.filesDone;
        task.bytesDone += entries[i].downloadSize;
      }
    }
  };
  std::thread helper;
  try {
    helper = std::thread(work);
  } catch (const std::system_error&) {
    // No thread to be had: the caller checks every file.
  }
  work();
  if (helper.joinable()) helper.join();
  return checks;
}

}  // namespace

std::vector<ChecksumEntry> parseChecksumLines(std::string_view text) {
  std::vector<ChecksumEntry> entries;
  std::unordered_set<std::string> files;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string> columns = splitTokens(text.substr(start, end - start), "\t");
    start = end + 1;
    if (columns.size() != kColumns || !isInstallablePath(columns[0])) continue;
    // A later line for a file an earlier one names already (on Windows: in
    // any letter case, with either separator) would fight it on every
    // update; the first line counts, on every system alike.
    if (!files.insert(sameFileKey(columns[0])).second) continue;
    ChecksumEntry entry;
    entry.path = columns[0];
    entry.size = parseSizeOrZero(columns[1]);
    entry.downloadSize = parseSizeOrZero(columns[2]);
    entry.crc32 = upperAscii(columns[3]);
    entry.archiveSha256 = columns[4].substr(0, kSha256HexLength);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::int64_t listedBytes(const std::vector<ChecksumEntry>& entries) {
  std::int64_t total = 0;
  for (const ChecksumEntry& entry : entries) total = addSizes(total, entry.size);
  return total;
}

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
  const std::set<std::string> listed = listedNames(entries);
  const std::vector<FileCheck> checks = checkAll(task, gameFolder, entries, listed);
  // The findings are taken in list order, as the download goes.
  ScanResult result;
  SpaceNeed space;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    ChecksumEntry& entry = entries[i];
    const FileCheck& check = checks[i];
    switch (check.finding) {
      case FileCheck::Intact:
        entry.needsDownload = false;
        break;
      case FileCheck::Stale:
        markStale(entry, result, space, check.oldSize, check.keptArchive);
        break;
      case FileCheck::Unreadable:
        if (result.unreadableCount == 0) result.firstUnreadable = check.unreadable;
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
      removeLeftover(folders, entries[i], kArchiveSuffix, listed);
    }
  }
  result.spaceNeeded = space.peak;
  return result;
}

}  // namespace solvane
