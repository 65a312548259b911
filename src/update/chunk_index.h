#pragma once

// The chunk index of one game version (chunks.txt, sealed and signed like the
// checksum list, its digest in the patch info): for every file its path and
// size and, in order, each of its chunks (content_chunks.h) with its length,
// the size of its stored gzip file and its SHA-256. Chunks lie in the chunk
// store beside the versions, once each, under their digest:
// patch/chunks/<first two hex digits>/<digest>.gz. Any thread.
//
//   cut<TAB>gear64<TAB>min<TAB>average<TAB>max       (the rule, first line)
//   file<TAB>path<TAB>size
//   chunk<TAB>length<TAB>stored size<TAB>sha256      (one line per chunk)
//
// The first line names the cutting rule (content_chunks.h) the publisher
// used. An index cut by any other rule is refused whole: its chunks would
// not line up with the ones this build cuts from the installed files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane {

// Below a version's folder, and the store's folder below the patch folder.
inline constexpr std::string_view kChunkIndexTxtPath = "/chunks.txt";
inline constexpr std::string_view kChunkIndexSigPath = "/chunks.sig";
inline constexpr std::string_view kChunkStorePath = "/chunks/";

struct ChunkRef {
  std::int64_t length = 0;
  std::int64_t storedSize = 0;  // of its .gz in the store
  std::string sha256;           // of the chunk's bytes, 64 lowercase hex digits
};

struct ChunkedFile {
  std::string path;  // as the checksum list writes it
  std::int64_t size = 0;
  std::vector<ChunkRef> chunks;
};

struct ChunkIndex {
  std::vector<ChunkedFile> files;
  std::map<std::string, std::size_t, std::less<>> byPath;

  const ChunkedFile* find(std::string_view path) const;
};

// The largest stored (gzip) size the index may list for a chunk: gzip's
// stored blocks add a few bytes per 16 KiB to incompressible content.
std::int64_t maxStoredChunkSize();

// The first line of every index cut by this build's rule.
std::string chunkRuleLine();

// The whole index, or nothing when any line breaks the format: a first line
// other than chunkRuleLine(), an unknown line, a chunk before any file, a number that is not plain
// decimal, a chunk length outside 1 to the maximum chunk length, a stored size outside 1 to
// maxStoredChunkSize(), a digest that is not 64 lowercase hex digits, chunk
// lengths that do not add up to the file's size, or a path listed twice.
// `problem` (if given) then names the line.
std::optional<ChunkIndex> parseChunkIndex(std::string_view text, std::string* problem = nullptr);

std::string chunkIndexText(const std::vector<ChunkedFile>& files);

// "<first two hex digits>/<digest>.gz": the chunk's place below the store.
std::string chunkStorePath(std::string_view sha256);

}  // namespace solvane
