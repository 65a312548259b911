#pragma once

// The chunk store beside the versions (patch/chunks/, update/chunk_index.h):
// every release cuts its files into content-defined chunks and stores each
// chunk once, compressed, under its SHA-256; the version's chunk index lists
// them per file. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "publication.h"
#include "update/chunk_index.h"

namespace solvane::publisher {

// Cuts the file into chunks and writes each chunk not yet stored below
// `storeFolder` (through a temporary name, so a reader never sees a part),
// then its chunk list the same way.
// Throws PublishError naming the file when it cannot be read or a chunk
// cannot be written.
ChunkedFile storeChunks(const std::filesystem::path& source, const std::string& path,
                        const std::filesystem::path& storeFolder);

// The file's chunk list as the store holds it under the name the index
// gives: `file` with its chunks; refused, the cause naming the stored list
// and why, when the list is missing, not of its listed size, not the list its
// digest names or not a chunk list of the file.
Outcome<ChunkedFile> readStoredChunkList(const std::filesystem::path& storeFolder,
                                         const ChunkedFile& file);

// The published version's chunk index, opened and verified with the opening
// keys; nothing when the version has none or it does not open and verify.
std::optional<ChunkIndex> openChunkIndex(const std::filesystem::path& versionFolder,
                                         const Publication& publication);

// What a player who has `fromVersion` installed downloads for the new
// version: through the chunks (the chunks of each changed file that its old
// content lacks; a file new at its path comes whole) and, for comparison,
// as whole files. Without an index of the old version only the whole-file
// figure is known.
struct DownloadEstimate {
  std::int32_t fromVersion = 0;
  std::optional<std::int64_t> chunkBytes;
  std::int64_t wholeFileBytes = 0;
};

// For up to `count` published versions below `newVersion`, newest first.
std::vector<DownloadEstimate> estimateDownloads(const Publication& publication,
                                                std::int32_t newVersion, const std::string& newList,
                                                const ChunkIndex& newIndex, std::size_t count);

}  // namespace solvane::publisher
