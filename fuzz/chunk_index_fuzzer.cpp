// The chunk index and chunk list readers on arbitrary text: an index whose
// every file names its list within the bounds, a list whose chunks are within
// the bounds and fill its file, each of which writes back to the same text's
// meaning, or a refusal that says why.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "update/chunk_index.h"
#include "update/content_chunks.h"

namespace {

void checkIndex(const std::string& text) {
  const solvane::Outcome<solvane::ChunkIndex> parsed = solvane::parseChunkIndex(text);
  if (!parsed.ok()) {
    if (parsed.cause.detail.empty() || !parsed.value.files.empty()) std::abort();
    return;
  }
  const solvane::ChunkIndex* index = &parsed.value;
  for (const solvane::ChunkedFile& file : index->files) {
    if (file.listSha256.size() != 64 || file.listStoredSize < 1 ||
        file.listStoredSize > solvane::maxStoredChunkListSize(file.size) ||
        index->find(file.path) != &file) {
      std::abort();
    }
  }
  const solvane::Outcome<solvane::ChunkIndex> again =
      solvane::parseChunkIndex(solvane::chunkIndexText(index->files));
  if (!again.ok() || again.value.files.size() != index->files.size()) std::abort();
}

// The list read as the list of a file of `size` bytes.
void checkList(const std::string& text, std::int64_t size) {
  const solvane::Outcome<solvane::ChunkedFile> parsed =
      solvane::parseChunkList(text, {"f", size, std::string(64, 'a'), 1, {}});
  if (!parsed.ok()) {
    if (parsed.cause.detail.empty() || !parsed.value.chunks.empty()) std::abort();
    return;
  }
  const solvane::ChunkedFile& file = parsed.value;
  std::int64_t total = 0;
  for (const solvane::ChunkRef& chunk : file.chunks) {
    if (chunk.length < 1 || chunk.length > solvane::kChunkBounds.maxBytes || chunk.storedSize < 1 ||
        chunk.storedSize > solvane::maxStoredChunkSize() || chunk.sha256.size() != 64) {
      std::abort();
    }
    total += chunk.length;
  }
  if (total != file.size) std::abort();
  const solvane::Outcome<solvane::ChunkedFile> again =
      solvane::parseChunkList(solvane::chunkListText(file), file);
  if (!again.ok() || again.value.chunks.size() != file.chunks.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the file size a list is read for.
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  checkIndex(text);
  checkList(text, std::int64_t{data[0]} * 10);
  return 0;
}
