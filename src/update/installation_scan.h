#pragma once

// The local integrity scan that compares the installation with a checksum
// list. Worker thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure_cause.h"
#include "core/update_task.h"
#include "platform/contained_files.h"
#include "update/checksum_list.h"

namespace solvane {

struct ScanResult {
  std::int32_t unreadableCount = 0;
  std::int32_t staleCount = 0;
  std::int64_t staleBytes = 0;
  // Disk space the download of the stale files needs at its peak, in list
  // order: what the files installed before have grown by, plus the archive
  // and the whole unpacked content of the one being installed, which stand
  // beside its old content until the swap.
  std::int64_t spaceNeeded = 0;
  // The same in any order of the files, as when the chunk path patches some
  // and leaves the others to their archives after: all the stale files'
  // growth but the installed one's, plus its archive and content.
  std::int64_t spaceNeededAnyOrder = 0;
  // Stale files that are there with some content: only those can be patched
  // from chunks.
  std::int32_t staleWithContent = 0;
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
