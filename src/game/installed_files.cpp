#include "game/installed_files.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string_view>

#include "core/text_table.h"
#include "platform/contained_files.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

std::string readRest(std::FILE* file) {
  std::string text;
  char buffer[65536];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
    text.append(buffer, got);
  }
  return text;
}

// Every line that ends in a line feed, without it and a CR before it.
template <typename Line>
std::vector<Line> completeLines(std::string_view text) {
  std::vector<Line> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

// The list's text, empty when there is no list; nothing when a list stands
// there that cannot be read. The list is closed again before this returns,
// so that it can be replaced (Windows refuses to replace an open file).
std::optional<std::string> listText(const platform::HeldRoot& gameFolder) {
  const platform::ReadableFile list =
      platform::openForReadingBelow(gameFolder, TextTable::UninsIniName);
  if (list.kind == platform::EntryKind::Missing) return std::string();
  if (!list.file) return std::nullopt;
  return readRest(list.file.get());
}

// Whether the list's first lines are `paths`, in their order, read piece by
// piece: so it is when the list was recorded from the same checksum list
// before, the usual case, which then needs neither the list's text in memory
// nor a set of its lines. Nothing when a list stands there that cannot be
// read. Closed again before this returns, as listText.
std::optional<bool> listBeginsWithPaths(const platform::HeldRoot& gameFolder,
                                        const std::vector<std::string_view>& paths) {
  const platform::ReadableFile list =
      platform::openForReadingBelow(gameFolder, TextTable::UninsIniName);
  if (list.kind == platform::EntryKind::Missing) return paths.empty();
  if (!list.file) return std::nullopt;
  std::string line;      // of the path `next`, as far as it has been read
  std::size_t next = 0;  // the path the next complete line must be
  char buffer[65536];
  for (std::size_t got;
       next < paths.size() && (got = std::fread(buffer, 1, sizeof buffer, list.file.get())) > 0;) {
    std::string_view piece(buffer, got);
    while (next < paths.size()) {
      const std::size_t end = piece.find('\n');
      line.append(piece.substr(0, end));
      // Longer than the path and its CR: not that path, whatever follows.
      if (line.size() > paths[next].size() + 1) return false;
      if (end == std::string_view::npos) break;
      piece.remove_prefix(end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line != paths[next]) return false;
      line.clear();
      ++next;
    }
  }
  return next == paths.size();
}

}  // namespace

std::optional<std::vector<std::string>> readInstalledFiles(const platform::HeldRoot& gameFolder) {
  const std::optional<std::string> text = listText(gameFolder);
  if (!text) return std::nullopt;
  return completeLines<std::string>(*text);
}

namespace {

// A line or a path with its hash, so that a long list is searched without
// a set of its strings.
struct Hashed {
  std::size_t hash = 0;
  std::size_t index = 0;  // in its own list
};

std::vector<Hashed> hashedSorted(const std::vector<std::string_view>& texts) {
  std::vector<Hashed> hashed(texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    hashed[i] = {std::hash<std::string_view>{}(texts[i]), i};
  }
  // Equal hashes stay in list order, the earliest first.
  std::stable_sort(hashed.begin(), hashed.end(),
                   [](const Hashed& a, const Hashed& b) { return a.hash < b.hash; });
  return hashed;
}

bool listedAmong(std::string_view text, std::size_t hash, const std::vector<Hashed>& hashed,
                 const std::vector<std::string_view>& texts) {
  auto it = std::lower_bound(hashed.begin(), hashed.end(), hash,
                             [](const Hashed& a, std::size_t h) { return a.hash < h; });
  for (; it != hashed.end() && it->hash == hash; ++it) {
    if (texts[it->index] == text) return true;
  }
  return false;
}

// Which paths the list does not hold yet, each path's first occurrence only.
std::vector<bool> newPaths(const std::vector<std::string_view>& lines,
                           const std::vector<std::string_view>& paths) {
  const std::vector<Hashed> known = hashedSorted(lines);
  const std::vector<Hashed> given = hashedSorted(paths);
  std::vector<bool> fresh(paths.size(), false);
  for (std::size_t group = 0; group < given.size();) {
    std::size_t end = group + 1;
    while (end < given.size() && given[end].hash == given[group].hash) ++end;
    for (std::size_t i = group; i < end; ++i) {
      const std::string_view path = paths[given[i].index];
      bool earlier = false;
      for (std::size_t j = group; j < i && !earlier; ++j) earlier = paths[given[j].index] == path;
      fresh[given[i].index] = !earlier && !listedAmong(path, given[i].hash, known, lines);
    }
    group = end;
  }
  return fresh;
}

}  // namespace

void recordInstalledFiles(const platform::HeldRoot& gameFolder,
                          const std::vector<std::string_view>& paths) {
  const std::optional<bool> holdsThemAll = listBeginsWithPaths(gameFolder, paths);
  if (!holdsThemAll || *holdsThemAll) return;
  const std::optional<std::string> text = listText(gameFolder);
  if (!text) return;
  // The lines are views of the list's text, and the paths views of the
  // caller's; what is looked up are their hashes: a list of many files is
  // held once.
  const std::vector<std::string_view> lines = completeLines<std::string_view>(*text);
  const std::vector<bool> fresh = newPaths(lines, paths);
  if (std::find(fresh.begin(), fresh.end(), true) == fresh.end()) return;
  std::size_t size = 0;
  for (const std::string_view line : lines) size += line.size() + 2;
  for (std::size_t i = 0; i < paths.size(); ++i) size += fresh[i] ? paths[i].size() + 2 : 0;
  std::string list;
  list.reserve(size);
  for (const std::string_view line : lines) list.append(line).append("\r\n");
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (fresh[i]) list.append(paths[i]).append("\r\n");
  }
  // The whole list is written anew and renamed over the old one, so a crash
  // leaves the old list or the new one, never a part of a line.
  platform::replaceFileContentBelow(gameFolder, TextTable::UninsIniName, list);
}

bool installedFilesPresent(const platform::HeldRoot& gameFolder) {
  const std::optional<std::vector<std::string>> listed = readInstalledFiles(gameFolder);
  if (!listed) return true;
  for (const std::string& line : *listed) {
    // A link counts as missing: it is a stale entry the next update replaces.
    if (platform::entryKindBelow(gameFolder, toWide(line)) != platform::EntryKind::File) {
      return false;
    }
  }
  return true;
}

}  // namespace solvane
