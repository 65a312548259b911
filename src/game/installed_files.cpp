#include "game/installed_files.h"

#include <cstdio>
#include <set>

#include "core/text_table.h"
#include "game/install_locations.h"
#include "platform/files.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

namespace solvane {

namespace {

std::wstring listPath(const std::wstring& gameFolder) {
  return gameFolder + std::wstring(TextTable::UninsIniName);
}

}  // namespace

void recordInstalledFiles(const std::wstring& gameFolder, const std::vector<std::string>& paths) {
  const std::wstring list = listPath(gameFolder);
  const std::vector<std::string> listed = platform::readTextLines(list);
  std::set<std::string> known(listed.begin(), listed.end());
  const platform::FilePtr out = platform::openFile(list, "ab");
  if (!out) return;
  for (const std::string& path : paths) {
    if (!known.insert(path).second) continue;
    std::fwrite(path.data(), 1, path.size(), out.get());
    std::fputs("\r\n", out.get());
  }
}

bool installedFilesPresent(const std::wstring& gameFolder) {
  for (const std::string& line : platform::readTextLines(listPath(gameFolder))) {
    if (!fileExists(gameFolder + L"\\" + toWide(line))) return false;
  }
  return true;
}

}  // namespace solvane
