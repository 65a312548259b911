#pragma once

// The chunk index of one game version (chunks.txt, sealed and signed like the
// checksum list, its digest in the patch info): for every file its path, its
// size and its chunk list, named by the SHA-256 and stored size of the list.
// A chunk list holds, in order, each of the file's chunks (content_chunks.h)
// with its length, the size of its stored gzip file and its SHA-256. Chunks
// and chunk lists lie in the chunk store beside the versions, once each, as
// gzip files under the digest of their content:
// patch/chunks/<first two hex digits>/<digest>.gz. Any thread.
//
//   chunks.txt:
//   cut<TAB>gear64<TAB>min<TAB>average<TAB>max       (the rule, first line)
//   file<TAB>path<TAB>size<TAB>list sha256<TAB>list stored size
//
//   a chunk list:
//   chunk<TAB>length<TAB>stored size<TAB>sha256      (one line per chunk)
//
// The index stays small whatever the game's size, and a launcher fetches the
// lists of the files it patches only. The first line names the cutting rule
// the publisher used. An index cut by any other rule is refused whole: its
// chunks would not line up with the ones this build cuts from the installed
// files.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_cause.h"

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
  std::string listSha256;  // of the chunk list's text
  std::int64_t listStoredSize = 0;
  std::vector<ChunkRef> chunks;  // once the list is read
};

struct ChunkIndex {
  std::vector<ChunkedFile> files;
  std::map<std::string, std::size_t, std::less<>> byPath;

  const ChunkedFile* find(std::string_view path) const;
};

// The largest stored (gzip) size the index may list for a chunk: gzip's
// stored blocks add a few bytes per 16 KiB to incompressible content.
std::int64_t maxStoredChunkSize();
// The longest chunk list a file of `size` bytes may have, and the largest
// stored size the index may name for it.
std::int64_t maxChunkListBytes(std::int64_t size);
std::int64_t maxStoredChunkListSize(std::int64_t size);

// The first line of every index cut by this build's rule.
std::string chunkRuleLine();

// The whole index, or nothing when any line breaks the format: a first line
// other than chunkRuleLine(), an unknown line, a number that is not plain
// decimal, a digest that is not 64 lowercase hex digits, a list stored size
// outside 1 to maxStoredChunkListSize(), or a path listed twice; the cause's
// detail then names the line. The files come without their chunks.
Outcome<ChunkIndex> parseChunkIndex(std::string_view text);

// `file` with the chunks of its chunk list's text; refused, the cause's detail
// naming the line, when a line is no chunk line, a chunk length lies outside
// 1 to the maximum chunk length, a stored size outside 1 to
// maxStoredChunkSize(), a digest is not 64 lowercase hex digits, or the
// lengths do not add up to the file's size.
Outcome<ChunkedFile> parseChunkList(std::string_view text, const ChunkedFile& file);

// The index's text, the files' chunk lists named as they are given.
std::string chunkIndexText(const std::vector<ChunkedFile>& files);
// The text of one file's chunk list.
std::string chunkListText(const ChunkedFile& file);

// "<first two hex digits>/<digest>.gz": the chunk's place below the store.
std::string chunkStorePath(std::string_view sha256);

}  // namespace solvane
