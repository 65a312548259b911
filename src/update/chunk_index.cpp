#include "update/chunk_index.h"

#include <algorithm>
#include <limits>

#include "core/tokens.h"
#include "update/content_chunks.h"

namespace solvane {

namespace {

// Digits only, within the signed 64-bit range.
std::optional<std::int64_t> plainNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool isDigest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Chunk lengths add up to the file's size.
bool filled(const ChunkedFile& file) {
  std::int64_t total = 0;
  for (const ChunkRef& chunk : file.chunks) total += chunk.length;
  return total == file.size;
}

std::optional<ChunkIndex> refuse(std::string* problem, std::size_t line, std::string_view why) {
  if (problem) *problem = "line " + std::to_string(line) + ": " + std::string(why);
  return std::nullopt;
}

}  // namespace

const ChunkedFile* ChunkIndex::find(std::string_view path) const {
  const auto found = byPath.find(path);
  return found == byPath.end() ? nullptr : &files[found->second];
}

std::int64_t maxStoredChunkSize() {
  const std::int64_t longest = kChunkBounds.maxBytes;
  return longest + longest / 1024 + 1024;
}

std::string chunkRuleLine() {
  return "cut\tgear64\t" + std::to_string(kChunkBounds.minBytes) + "\t" +
         std::to_string(kChunkBounds.averageBytes) + "\t" + std::to_string(kChunkBounds.maxBytes);
}

std::optional<ChunkIndex> parseChunkIndex(std::string_view text, std::string* problem) {
  ChunkIndex index;
  std::size_t lineNumber = 0;
  // Line by line in place: the index of a large game runs to megabytes.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.empty()) continue;
    ++lineNumber;
    const std::vector<std::string> columns = splitTokens(line, "\t");
    if (lineNumber == 1) {
      if (line == chunkRuleLine()) continue;
      return refuse(problem, lineNumber,
                    !columns.empty() && columns.front() == "cut"
                        ? "cut by another rule than this launcher's"
                        : "no cutting rule named first");
    }
    if (columns.size() == 3 && columns[0] == "file") {
      if (!index.files.empty() && !filled(index.files.back())) {
        return refuse(problem, lineNumber, "the chunks before do not add up to their file");
      }
      const std::optional<std::int64_t> size = plainNumber(columns[2]);
      if (!size) return refuse(problem, lineNumber, "the size is no plain number");
      if (!index.byPath.emplace(columns[1], index.files.size()).second) {
        return refuse(problem, lineNumber, "the path is listed twice");
      }
      index.files.push_back({columns[1], *size, {}});
    } else if (columns.size() == 4 && columns[0] == "chunk") {
      if (index.files.empty()) return refuse(problem, lineNumber, "a chunk before any file");
      const std::optional<std::int64_t> length = plainNumber(columns[1]);
      const std::optional<std::int64_t> stored = plainNumber(columns[2]);
      if (!length || *length < 1 || *length > kChunkBounds.maxBytes) {
        return refuse(problem, lineNumber, "the chunk length is out of bounds");
      }
      if (!stored || *stored < 1 || *stored > maxStoredChunkSize()) {
        return refuse(problem, lineNumber, "the stored size is out of bounds");
      }
      if (!isDigest(columns[3])) return refuse(problem, lineNumber, "not a SHA-256 digest");
      ChunkedFile& file = index.files.back();
      if (*length > file.size) return refuse(problem, lineNumber, "longer than its file");
      file.chunks.push_back({*length, *stored, columns[3]});
    } else {
      return refuse(problem, lineNumber, "not a file or chunk line");
    }
  }
  if (lineNumber == 0) return refuse(problem, 1, "no cutting rule named first");
  if (!index.files.empty() && !filled(index.files.back())) {
    return refuse(problem, lineNumber, "the chunks do not add up to their file");
  }
  return index;
}

std::string chunkIndexText(const std::vector<ChunkedFile>& files) {
  std::string text = chunkRuleLine() + "\n";
  for (const ChunkedFile& file : files) {
    text += "file\t" + file.path + "\t" + std::to_string(file.size) + "\n";
    for (const ChunkRef& chunk : file.chunks) {
      text += "chunk\t" + std::to_string(chunk.length) + "\t" + std::to_string(chunk.storedSize) +
              "\t" + chunk.sha256 + "\n";
    }
  }
  return text;
}

std::string chunkStorePath(std::string_view sha256) {
  return std::string(sha256.substr(0, 2)) + "/" + std::string(sha256) + ".gz";
}

}  // namespace solvane
