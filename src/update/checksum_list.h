#pragma once

// The checksum list of one game version and the local integrity scan that
// compares the installation with it. Worker thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_cause.h"
#include "core/update_task.h"
#include "platform/contained_files.h"

namespace solvane {

// The most a checksum list's sealed body may hold: a list of 1,000,000 files
// with paths of about 90 bytes on average (a line is its path plus about 100
// bytes of columns; sealing adds 40%).
inline constexpr std::int64_t kMaxChecksumListBytes = std::int64_t{256} << 20;

struct ChecksumEntry {
  std::string path;  // relative, UTF-8 as written in the list
  // Bytes, 64-bit; a column that is negative or not a number reads as 0.
  std::int64_t size = 0;
  std::int64_t downloadSize = 0;
  std::string crc32;          // upper case
  std::string archiveSha256;  // first 64 characters of the column
  bool needsDownload = false;
};

// Lines of exactly five TAB-separated columns with a usable path, in order;
// every other line is skipped, and so is a line whose path names the same
// file as an earlier line's on Windows (sameFileKey). Empty if no line is
// usable.
std::vector<ChecksumEntry> parseChecksumLines(std::string_view text);

// The sum of the listed sizes, for the progress display; it stops at the
// largest value rather than overflow.
std::int64_t listedBytes(const std::vector<ChecksumEntry>& entries);

struct ScanResult {
  std::int32_t unreadableCount = 0;
  std::int32_t staleCount = 0;
  std::int64_t staleBytes = 0;
  // Disk space the download of the stale files needs at its peak, in list
  // order: what the files installed before have grown by, plus the archive
  // and the whole unpacked content of the one being installed, which stand
  // beside its old content until the swap.
  std::int64_t spaceNeeded = 0;
  // Why the first unreadable file could not be read; empty when none.
  FailureCause firstUnreadable;
};

// Game folder + "\" + the entry's path.
std::wstring localPathOf(const std::wstring& gameFolder, const ChecksumEntry& entry);

// Compares every listed file by length, then CRC-32, and marks the entries to
// download. Files of the wrong length are not read; a link in a listed file's
// or folder's place is stale and never followed. Removes the launcher's
// leftovers beside every listed file: its ".part", and its ".gz" unless the
// file is to be downloaded (the download continues it). Sets code 6 and
// its text, and keeps the task's file and byte counters. Cannot fail as a whole.
ScanResult scanInstallation(UpdateTask& task, const platform::HeldRoot& gameFolder,
                            std::vector<ChecksumEntry>& entries);

}  // namespace solvane
