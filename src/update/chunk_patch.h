#pragma once

// Installs changed files from the chunks their new content lacks: the old
// file is cut with the publisher's rule, the chunks it already holds are
// copied, only the others are fetched from the chunk store (each checked
// against its length and SHA-256 before use), and the new file is assembled
// beside the old one, checked against the checksum list and swapped in. A
// file this cannot install is left to the whole-file download. Worker thread
// only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/update_task.h"
#include "net/http_client.h"
#include "platform/contained_files.h"
#include "update/checksum_list.h"
#include "update/chunk_index.h"

namespace solvane {

// Where a version's chunks come from.
struct ChunkSource {
  const ChunkIndex* index = nullptr;
  std::string storeBaseUrl;  // ends in "/": the chunk store's URL
};

struct ChunkPatchSummary {
  std::int32_t patchedFiles = 0;
  std::int64_t fetchedBytes = 0;  // stored (compressed) bytes downloaded
  std::int64_t reusedBytes = 0;   // bytes copied from the old files
  // Files tried through chunks and left to the whole-file download, each
  // with why; in list order.
  std::vector<std::string> fellBack;
};

// How a new file of this entry is created: the game client must stay startable.
platform::NewFileMode newFileModeFor(const ChecksumEntry& entry);

// One line for the status log: the bytes fetched and reused, and the files
// that fell back (the first few by name).
std::string describeChunkPatch(const ChunkPatchSummary& summary);

// For every entry marked for download whose file the index lists with the
// listed size and which is present: patches it as above and sets
// `installed[i]`. The task's file counter grows with every file patched, its
// byte counter with the bytes fetched, and its byte total is set to what the
// pass downloads: the missing chunks of the files planned here and the
// archives of all others (a file that falls back adds its archive).
ChunkPatchSummary patchByChunks(UpdateTask& task, HttpClient& http, platform::FolderCache& folders,
                                const ChunkSource& source,
                                const std::vector<ChecksumEntry>& entries,
                                std::vector<bool>& installed);

}  // namespace solvane
