#pragma once

// Downloads, checks and installs every file the scan marked. Worker thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_cause.h"
#include "core/update_task.h"
#include "game/installed_files.h"
#include "net/http_client.h"
#include "update/checksum_list.h"
#include "update/chunk_patch.h"

namespace solvane {

struct DownloadResult {
  // Files that were not installed, for any reason.
  std::int32_t failedCount = 0;
  // Of those, the ones that failed on this machine: the archive could not be
  // created, written (a full disk) or read again, or the unpack or the swap
  // into place failed.
  std::int32_t localFailedCount = 0;
  // Why the first failed file (in list order) failed, and the first of those
  // counted in localFailedCount; empty when there was none.
  FailureCause firstFailure;
  FailureCause firstLocalFailure;
  // What the chunks did, when a chunk index was given.
  ChunkPatchSummary chunks;
};

// Sets code 7 and an empty status text, then fetches every marked entry's
// archive from versionBaseUrl + "/files/" and writes it beside the target
// (an archive of at most 64 KiB that no earlier pass left is held in memory
// instead); once the whole archive is there and its SHA-256 matches, unpacks
// it beside the target (kUnpackSuffix, at most the listed size) and swaps it
// in. A failed file keeps its old content.
//
// While transfers overlap (below), the worker thread receives and the
// archives are checked and unpacked on two threads of their own, at most a
// few waiting for them; the counts, causes and files left are those of one
// file after another.
//
// An archive an earlier pass left unfinished (the launcher's own regular
// file) is continued with a range request after hashing what is there; a
// server that sends the whole file instead starts it over, and a digest
// mismatch after continuing fetches it whole once more before the file
// counts as failed. An archive that failed its digest is removed; one on the
// disk whose transfer or unpack failed stays for the next pass to continue
// or unpack (one held in memory leaves nothing).
//
// Several transfers run at once (as many as the client's window) when
// `freeBytes`, the space free before the download, holds every stale file's
// content plus that many of the largest archives and those waiting to be
// unpacked; otherwise, and when `freeBytes` is 0, one file after another in
// list order, each unpacked before the next transfer, the case the worker's
// space check is made for. The task's `transferBytes` counts the
// bytes received by all transfers of the pass.
//
// With a chunk index in `chunks`, the files it lists are first patched from
// their chunks (chunk_patch.h); those it cannot patch are downloaded whole.
//
// Every write stays below the game folder without following a link; a link
// in a listed file's or folder's place is replaced by the real thing.
DownloadResult downloadChangedFiles(UpdateTask& task, HttpClient& http,
                                    const platform::HeldRoot& gameFolder,
                                    std::string_view versionBaseUrl,
                                    const std::vector<ChecksumEntry>& entries,
                                    std::int32_t staleCount, std::int64_t staleBytes,
                                    std::uint64_t freeBytes = 0, const ChunkSource& chunks = {});

}  // namespace solvane
