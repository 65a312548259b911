// The chunk index reader on arbitrary text: an index whose every file is
// filled by chunks within the bounds, which writes back to the same text's
// meaning, or a refusal that says why.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/chunk_index.h"
#include "update/content_chunks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string problem;
  const std::optional<solvane::ChunkIndex> index = solvane::parseChunkIndex(text, &problem);
  if (!index) {
    if (problem.empty()) std::abort();
    return 0;
  }
  for (const solvane::ChunkedFile& file : index->files) {
    std::int64_t total = 0;
    for (const solvane::ChunkRef& chunk : file.chunks) {
      if (chunk.length < 1 || chunk.length > solvane::kChunkBounds.maxBytes ||
          chunk.storedSize < 1 || chunk.storedSize > solvane::maxStoredChunkSize() ||
          chunk.sha256.size() != 64) {
        std::abort();
      }
      total += chunk.length;
    }
    if (total != file.size || index->find(file.path) != &file) std::abort();
  }
  const std::optional<solvane::ChunkIndex> again =
      solvane::parseChunkIndex(solvane::chunkIndexText(index->files));
  if (!again || again->files.size() != index->files.size()) std::abort();
  return 0;
}
