#include "game/installed_files.h"

#include <cstdio>
#include <set>

#include "core/text_table.h"
#include "platform/contained_files.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

namespace solvane {

namespace {

// True when the last line has no line end (a crash while appending).
bool endsInsideALine(std::FILE* file) {
  if (std::fseek(file, -1, SEEK_END) != 0) return false;  // an empty file
  return std::fgetc(file) != '\n';
}

}  // namespace

void recordInstalledFiles(const platform::HeldRoot& gameFolder,
                          const std::vector<std::string>& paths) {
  const platform::FilePtr list =
      platform::openForAppendingBelow(gameFolder, TextTable::UninsIniName);
  if (!list) return;
  std::rewind(list.get());
  const std::vector<std::string> listed = platform::readTextLines(list.get());
  std::set<std::string> known(listed.begin(), listed.end());
  std::string added;
  for (const std::string& path : paths) {
    if (known.insert(path).second) added += path + "\r\n";
  }
  if (added.empty()) return;
  // A new path glued onto a cut-off last line would name neither file.
  if (endsInsideALine(list.get())) added.insert(0, "\r\n");
  std::fseek(list.get(), 0, SEEK_END);
  std::fwrite(added.data(), 1, added.size(), list.get());
}

bool installedFilesPresent(const platform::HeldRoot& gameFolder) {
  const platform::ReadableFile list =
      platform::openForReadingBelow(gameFolder, TextTable::UninsIniName);
  if (!list.file) return true;
  for (const std::string& line : platform::readTextLines(list.file.get())) {
    // A link counts as missing: it is a stale entry the next update replaces.
    if (platform::entryKindBelow(gameFolder, toWide(line)) != platform::EntryKind::File) {
      return false;
    }
  }
  return true;
}

}  // namespace solvane
