#include "game/uninstall.h"

#include <string>
#include <string_view>

#include "core/text_table.h"
#include "platform/contained_files.h"
#include "platform/files.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

namespace solvane {

namespace {

constexpr std::wstring_view kSeparators = L"\\/";

bool isControlCharacter(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool hasParentComponent(std::wstring_view name) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = name.find_first_of(kSeparators, start);
    if (name.substr(start, end == std::wstring_view::npos ? end : end - start) == L"..") {
      return true;
    }
    if (end == std::wstring_view::npos) return false;
    start = end + 1;
  }
}

// unins.ini lies in the player's writable folder while the launcher may run
// with more rights, so a line is only trusted to name something inside the
// game folder.
bool staysInGameFolder(const std::string& line, std::wstring_view name) {
  if (name.empty() || line.find('\0') != std::string::npos) return false;
  if (kSeparators.find(name.front()) != std::wstring_view::npos) return false;
  if (name.size() >= 2 && name[1] == L':') return false;  // drive letter
  for (wchar_t c : name) {
    if (isControlCharacter(c)) return false;
  }
  return !hasParentComponent(name);
}

void removeListedPath(const std::wstring& gameFolder, const std::wstring& name) {
  platform::removeFileBelow(gameFolder, name);
  // Leftovers of a download that never got unpacked, or of an unpack cut short.
  platform::removeFileBelow(gameFolder, name + L".gz");
  platform::removeFileBelow(gameFolder, name + L".part");
  // Deepest folder first; each goes only once it is empty.
  for (std::size_t end = name.size(); end > 0;) {
    const std::size_t separator = name.find_last_of(kSeparators, end - 1);
    if (separator == std::wstring::npos || separator == 0) break;
    platform::removeEmptyDirectoryBelow(gameFolder, std::wstring_view(name).substr(0, separator));
    end = separator;
  }
}

}  // namespace

void runUninstall(const std::wstring& gameFolder) {
  const std::wstring listPath = gameFolder + std::wstring(TextTable::UninsIniName);
  for (const std::string& line : platform::readTextLines(listPath)) {
    const std::wstring name = toWide(line);
    if (staysInGameFolder(line, name)) removeListedPath(gameFolder, name);
  }
  platform::removeFile(gameFolder + std::wstring(TextTable::LauncherIniName));
  platform::removeFile(listPath);
}

}  // namespace solvane
