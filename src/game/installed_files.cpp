#include "game/installed_files.h"

#include <cstdio>
#include <string_view>
#include <unordered_set>

#include "core/text_table.h"
#include "platform/contained_files.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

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

// Whether the list's first lines are `paths`, in their order: so it is when
// the list was recorded from the same checksum list before, the usual case,
// which then needs no set of its lines to tell that nothing is new.
bool beginsWithPaths(std::string_view text, const std::vector<std::string_view>& paths) {
  std::size_t start = 0;
  for (const std::string_view path : paths) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) return false;
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line != path) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::optional<std::vector<std::string>> readInstalledFiles(const platform::HeldRoot& gameFolder) {
  const std::optional<std::string> text = listText(gameFolder);
  if (!text) return std::nullopt;
  return completeLines<std::string>(*text);
}

void recordInstalledFiles(const platform::HeldRoot& gameFolder,
                          const std::vector<std::string_view>& paths) {
  const std::optional<std::string> text = listText(gameFolder);
  if (!text || beginsWithPaths(*text, paths)) return;
  // The lines are views of the list's text, and the paths views of the
  // caller's: a list of many files is held once.
  std::vector<std::string_view> lines = completeLines<std::string_view>(*text);
  const std::size_t before = lines.size();
  std::unordered_set<std::string_view> known(lines.begin(), lines.end());
  for (const std::string_view path : paths) {
    if (known.insert(path).second) lines.push_back(path);
  }
  if (lines.size() == before) return;
  // The whole list is written anew and renamed over the old one, so a crash
  // leaves the old list or the new one, never a part of a line.
  platform::replaceFileContentBelow(gameFolder, TextTable::UninsIniName,
                                    platform::textOfLines(lines));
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
