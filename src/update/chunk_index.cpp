/*
 * Reads and writes the two TAB-separated texts that describe files cut into chunks: an index with
 * one line per file, and for each file a list of its chunks. parseChunkIndex yields files without
 * chunks, find picks one by path, and parseChunkList returns a copy of it with the chunks filled
 * in. Both parsers stop at the first bad line and report its number with the reason. The size
 * limits are computed from the chunk bounds, which the index must also name in its first line.
 */
#include "update/chunk_index.h"

#include <algorithm>
#include <limits>

#include "core/tokens.h"
#include "update/content_chunks.h"

namespace solvane {

namespace {

// Digits only, within the signed 64-bit range.
std::optional<std::int64_t> plainNumber(std::string_view text) {
  // Eighteen digits reach at most 999,999,999,999,999,999, below the signed 64-bit maximum, so the
  // multiplication cannot overflow. Signs and spaces are refused, leading zeros are not.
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

Outcome<ChunkIndex> refuse(std::size_t line, std::string_view why) {
  return {{},
          contentFailure(kCauseUnreadableDocument, {},
                         "line " + std::to_string(line) + ": " + std::string(why))};
}

// Calls `each(line, number)` for every line that is not empty, in place
// (an index or list may run to megabytes); stops at the first false.
template <typename Each>
bool forEachLine(std::string_view text, Each each) {
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    // Without a final line end, find gives npos and the minimum turns it into the text's end, so
    // the last line is still seen.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    // Only lines with content are counted: in "a\n\nb" the line "b" is number 2.
    if (!line.empty() && !each(line, ++number)) return false;
  }
  return true;
}

}  // namespace

const ChunkedFile* ChunkIndex::find(std::string_view path) const {
  // The map holds positions, not pointers, so it stays right when the vector grows. The pointer
  // returned here is good only while files is left unchanged.
  const auto found = byPath.find(path);
  return found == byPath.end() ? nullptr : &files[found->second];
}

std::int64_t maxStoredChunkSize() {
  const std::int64_t longest = kChunkBounds.maxBytes;
  // Gzip makes data that does not compress slightly longer, so the limit lies above the raw
  // length: 1,048,576 bytes would allow 1,050,624.
  return longest + longest / 1024 + 1024;
}

// Every chunk but the last is at least the minimum long; a line is at most
// "chunk", two numbers of 7 digits and a digest with their separators.
std::int64_t maxChunkListBytes(std::int64_t size) {
  constexpr std::int64_t kLongestLine = 96;
  // The added 1 is for a short last chunk. With a minimum of 65,536, a size of 1,000,000 gives 15
  // + 1 lines, or 1,536 bytes.
  return (std::max<std::int64_t>(size, 0) / kChunkBounds.minBytes + 1) * kLongestLine;
}

std::int64_t maxStoredChunkListSize(std::int64_t size) {
  const std::int64_t longest = maxChunkListBytes(size);
  return longest + longest / 1024 + 1024;
}

std::string chunkRuleLine() {
  return "cut\tgear64\t" + std::to_string(kChunkBounds.minBytes) + "\t" +
         std::to_string(kChunkBounds.averageBytes) + "\t" + std::to_string(kChunkBounds.maxBytes);
}

Outcome<ChunkIndex> parseChunkIndex(std::string_view text) {
  ChunkIndex index;
  std::optional<std::string> why;
  std::size_t failedLine = 1;
  bool ruleNamed = false;
  const bool whole = forEachLine(text, [&](std::string_view line, std::size_t number) {
    failedLine = number;
    const std::vector<std::string> columns = splitTokens(line, "\t");
    if (number == 1) {
      // The whole line must match, so an index made with any other bounds is refused before a file
      // line is read.
      ruleNamed = line == chunkRuleLine();
      if (ruleNamed) return true;
      why = !columns.empty() && columns.front() == "cut"
                ? "cut by another rule than this launcher's"
                : "no cutting rule named first";
      return false;
    }
    if (columns.size() != 5 || columns[0] != "file") {
      why = "not a file line";
      return false;
    }
    const std::optional<std::int64_t> size = plainNumber(columns[2]);
    const std::optional<std::int64_t> stored = plainNumber(columns[4]);
    if (!size) {
      why = "the size is no plain number";
    } else if (!isDigest(columns[3])) {
      why = "the chunk list is not named by a SHA-256 digest";
    } else if (!stored || *stored < 1 || *stored > maxStoredChunkListSize(*size)) {
      why = "the chunk list's stored size is out of bounds";
    } else if (!index.byPath.emplace(columns[1], index.files.size()).second) {
      why = "the path is listed twice";
    } else {
      index.files.push_back({columns[1], *size, columns[3], *stored, {}});
      return true;
    }
    return false;
  });
  if (!whole) return refuse(failedLine, *why);
  // Reached when the text has no line with content: the loop then succeeds without having seen a
  // rule.
  if (!ruleNamed) return refuse(1, "no cutting rule named first");
  return {std::move(index), {}};
}

Outcome<ChunkedFile> parseChunkList(std::string_view text, const ChunkedFile& listed) {
  Outcome<ChunkedFile> parsed{listed, {}};
  ChunkedFile& file = parsed.value;
  file.chunks.clear();
  std::int64_t total = 0;
  std::string_view why;
  std::size_t failedLine = 0;
  const bool whole = forEachLine(text, [&](std::string_view line, std::size_t number) {
    failedLine = number;
    const std::vector<std::string> columns = splitTokens(line, "\t");
    if (columns.size() != 4 || columns[0] != "chunk") {
      why = "not a chunk line";
      return false;
    }
    const std::optional<std::int64_t> length = plainNumber(columns[1]);
    const std::optional<std::int64_t> stored = plainNumber(columns[2]);
    if (!length || *length < 1 || *length > kChunkBounds.maxBytes) {
      why = "the chunk length is out of bounds";
    } else if (!stored || *stored < 1 || *stored > maxStoredChunkSize()) {
      why = "the stored size is out of bounds";
    } else if (!isDigest(columns[3])) {
      why = "not a SHA-256 digest";
    } else if (*length > file.size - total) {
      why = "the chunks run past the file's size";
    } else {
      total += *length;
      file.chunks.push_back({*length, *stored, columns[3]});
      return true;
    }
    return false;
  });
  // Catches a list that ends early. The number reported is one past the last line, where the next
  // chunk was expected; an empty list passes only for size 0.
  if (whole && total != file.size) {
    why = "the chunks do not add up to the file's size";
    ++failedLine;
  }
  if (!why.empty()) {
    // The listed path, size and digest stay in the value, so callers must go by the cause to tell
    // a refusal.
    file.chunks.clear();
    parsed.cause = contentFailure(kCauseUnreadableDocument, {},
                                  "line " + std::to_string(failedLine) + ": " + std::string(why));
  }
  return parsed;
}

std::string chunkIndexText(const std::vector<ChunkedFile>& files) {
  std::string text = chunkRuleLine() + "\n";
  for (const ChunkedFile& file : files) {
    // The path is written as it is, so it must hold no TAB or line end, or the line would not
    // parse back.
    text += "file\t" + file.path + "\t" + std::to_string(file.size) + "\t" + file.listSha256 +
            "\t" + std::to_string(file.listStoredSize) + "\n";
  }
  return text;
}

std::string chunkListText(const ChunkedFile& file) {
  std::string text;
  for (const ChunkRef& chunk : file.chunks) {
    text += "chunk\t" + std::to_string(chunk.length) + "\t" + std::to_string(chunk.storedSize) +
            "\t" + chunk.sha256 + "\n";
  }
  return text;
}

std::string chunkStorePath(std::string_view sha256) {
  // A digest starting "ab12" goes to "ab/ab12….gz"; two hex digits spread the chunks over at most
  // 256 directories.
  return std::string(sha256.substr(0, 2)) + "/" + std::string(sha256) + ".gz";
}

}  // namespace solvane
