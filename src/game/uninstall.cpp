#include "game/uninstall.h"

#include <string>
#include <string_view>

#include "core/text_table.h"
#include "game/installed_files.h"
#include "game/relative_path.h"
#include "platform/contained_files.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

namespace solvane {

namespace {

constexpr std::wstring_view kSeparators = L"\\/";

void removeListedPath(const platform::HeldRoot& gameFolder, const std::wstring& name) {
  platform::removeFileBelow(gameFolder, name);
  // Leftovers of a download that never got unpacked, or of an unpack cut short.
  platform::removeFileBelow(gameFolder, name + std::wstring(kArchiveSuffix));
  platform::removeFileBelow(gameFolder, name + std::wstring(kUnpackSuffix));
  // Deepest folder first; each goes only once it is empty.
  for (std::size_t end = name.size(); end > 0;) {
    const std::size_t separator = name.find_last_of(kSeparators, end - 1);
    if (separator == std::wstring::npos || separator == 0) break;
    platform::removeEmptyDirectoryBelow(gameFolder, std::wstring_view(name).substr(0, separator));
    end = separator;
  }
}

}  // namespace

void runUninstall(const platform::HeldRoot& gameFolder) {
  const platform::ReadableFile list =
      platform::openForReadingBelow(gameFolder, TextTable::UninsIniName);
  if (list.file) {
    for (const std::string& line : platform::readTextLines(list.file.get())) {
      // unins.ini lies in the player's writable folder while the launcher may run
      // with more rights: a line is only trusted to name something inside the game folder.
      if (isContainedRelativePath(line)) removeListedPath(gameFolder, toWide(line));
    }
  }
  const std::wstring stateFile(TextTable::LauncherIniName);
  platform::removeFileBelow(gameFolder, stateFile);
  // Left by a write of the state file that was cut short.
  platform::removeFileBelow(gameFolder, stateFile + std::wstring(platform::kReplacementSuffix));
  platform::removeFileBelow(gameFolder, TextTable::UninsIniName);
}

}  // namespace solvane
