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
std::vector<std::string> completeLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
  }
  return lines;
}

}  // namespace

std::optional<std::vector<std::string>> readInstalledFiles(const platform::HeldRoot& gameFolder) {
  const platform::ReadableFile list =
      platform::openForReadingBelow(gameFolder, TextTable::UninsIniName);
  if (list.kind == platform::EntryKind::Missing) return std::vector<std::string>{};
  if (!list.file) return std::nullopt;
  return completeLines(readRest(list.file.get()));
}

void recordInstalledFiles(const platform::HeldRoot& gameFolder,
                          const std::vector<std::string>& paths) {
  std::optional<std::vector<std::string>> listed = readInstalledFiles(gameFolder);
  if (!listed) return;
  // Views of the lines, which stay where they are: the list has room for
  // every path before the first is added.
  listed->reserve(listed->size() + paths.size());
  std::unordered_set<std::string_view> known(listed->begin(), listed->end());
  const std::size_t before = listed->size();
  for (const std::string& path : paths) {
    if (known.contains(path)) continue;
    listed->push_back(path);
    known.insert(listed->back());
  }
  if (listed->size() == before) return;
  // The whole list is written anew and renamed over the old one, so a crash
  // leaves the old list or the new one, never a part of a line.
  platform::replaceFileContentBelow(gameFolder, TextTable::UninsIniName,
                                    platform::textOfLines(*listed));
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
