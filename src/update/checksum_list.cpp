#include "update/checksum_list.h"

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>

#include "core/ascii.h"
#include "core/tokens.h"
#include "game/relative_path.h"
#include "net/digests.h"

namespace solvane {

namespace {

constexpr std::size_t kColumns = 5;

// The line's columns as splitTokens cuts them at TABs (a run of TABs is one
// separator, none at either end), as views; at most kColumns + 1 are cut, all
// a line with more columns needs to be refused.
struct Columns {
  std::array<std::string_view, kColumns + 1> views;
  std::size_t count = 0;
};

Columns tabColumns(std::string_view line) {
  Columns columns;
  std::size_t pos = line.find_first_not_of('\t');
  while (pos != std::string_view::npos && columns.count < columns.views.size()) {
    const std::size_t end = line.find('\t', pos);
    columns.views[columns.count++] =
        line.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = line.find_first_not_of('\t', end);
  }
  return columns;
}

}  // namespace

std::int64_t addSizes(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  return b > 0 && a > kMost - b ? kMost : a + b;
}

std::vector<ChecksumEntry> parseChecksumLines(std::string_view text) {
  std::vector<ChecksumEntry> entries;
  // The entries so far by a hash of their sameFileKey: a list of many files
  // takes a fraction of the memory a set of the keys themselves would.
  std::unordered_multimap<std::size_t, std::size_t> files;
  const auto seen = [&](const std::string& key, std::size_t hash) {
    const auto [first, last] = files.equal_range(hash);
    return std::any_of(first, last, [&](const auto& file) {
      return sameFileKey(entries[file.second].path) == key;
    });
  };
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  entries.reserve(lines);
  files.reserve(lines);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const Columns found = tabColumns(text.substr(start, end - start));
    start = end + 1;
    if (found.count != kColumns || !isInstallablePath(found.views[0])) continue;
    const auto& columns = found.views;
    // A later line for a file an earlier one names already (on Windows: in
    // any letter case, with either separator) would fight it on every
    // update; the first line counts, on every system alike.
    const std::string key = sameFileKey(columns[0]);
    const std::size_t hash = std::hash<std::string>{}(key);
    if (seen(key, hash)) continue;
    files.emplace(hash, entries.size());
    ChecksumEntry entry;
    entry.path = columns[0];
    entry.size = parseSizeOrZero(columns[1]);
    entry.downloadSize = parseSizeOrZero(columns[2]);
    entry.crc32 = upperAscii(std::string(columns[3]));
    entry.archiveSha256 = columns[4].substr(0, kSha256HexLength);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::int64_t listedBytes(const std::vector<ChecksumEntry>& entries) {
  std::int64_t total = 0;
  for (const ChecksumEntry& entry : entries) total = addSizes(total, entry.size);
  return total;
}

}  // namespace solvane
