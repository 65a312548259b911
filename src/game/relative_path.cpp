#include "game/relative_path.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/ascii.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "game/name_case.h"
#include "platform/contained_files.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

// C0, DEL and C1 controls, NUL included.
bool isControlCharacter(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool isDeviceDigit(std::string_view text) {
  static constexpr std::array<std::string_view, 3> kSuperscripts = {"\xc2\xb9", "\xc2\xb2",
                                                                    "\xc2\xb3"};
  if (text.size() == 1) return text[0] >= '0' && text[0] <= '9';
  // Superscript one, two and three take two bytes each in UTF-8, so the single-byte test above
  // cannot catch them.
  for (std::string_view superscript : kSuperscripts) {
    if (text == superscript) return true;
  }
  return false;
}

// Windows opens the device for these names in every folder, whatever follows
// the first dot, and ignores blanks before that dot.
bool isDeviceName(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"}) {
    if (equalIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  return (equalIgnoringAsciiCase(prefix, "COM") || equalIgnoringAsciiCase(prefix, "LPT")) &&
         isDeviceDigit(base.substr(3));
}

std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

bool isDecimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

bool looksLikeShortName(std::string_view component) {
  const std::size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  if (extension.find('.') != std::string_view::npos) return false;
  if (characterCount(base) < 2 || characterCount(base) > 8 || characterCount(extension) > 3) {
    return false;
  }
  const std::size_t tilde = base.rfind('~');
  return tilde != std::string_view::npos && isDecimal(base.substr(tilde + 1));
}

bool isPortableName(std::string_view component) {
  if (component.empty()) return false;
  if (component.find_first_of(":<>\"|?*") != std::string_view::npos) return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  return !isDeviceName(component) && !looksLikeShortName(component);
}

bool isContainedRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  for (wchar_t c : toWide(path)) {
    if (isControlCharacter(c)) return false;
  }
  bool namesAnEntry = false;
  for (const std::string& component : splitTokens(path, "/\\")) {
    if (component == ".") continue;  // the same folder everywhere
    if (component == ".." || !isPortableName(component)) return false;
    namesAnEntry = true;
  }
  // Only "." parts: the folder itself.
  return namesAnEntry;
}

bool namesLauncherFile(std::string_view path) {
  for (const std::string& component : splitTokens(path, "/\\")) {
    if (component == ".") continue;
    const auto names = [&](std::wstring_view name) {
      // Each name is stored with its leading separator.
      return equalIgnoringAsciiCase(component, toUtf8(name.substr(1)));
    };
    const auto namesStateFile = [&](std::wstring_view name) {
      // A state file is rewritten through a temporary file beside it.
      return names(name) ||
             equalIgnoringAsciiCase(component,
                                    toUtf8(name.substr(1)) + toUtf8(platform::kReplacementSuffix));
    };
    return namesStateFile(TextTable::LauncherIniName) || namesStateFile(TextTable::UninsIniName) ||
           names(TextTable::LauncherDownloadName) || names(TextTable::LauncherBackupName);
  }
  return false;
}

bool isInstallablePath(std::string_view path) {
  return isContainedRelativePath(path) && !namesLauncherFile(path);
}

namespace {

// sameFileKey of a path of ASCII bytes only, without the round trip through
// wide text: the same components, and the case table changes no ASCII
// letter but 'a' to 'z'. A list of many files takes a key per line.
std::string asciiSameFileKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (!key.empty()) key += '/';
    for (const char c : component)
      key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return key;
}

}  // namespace

std::string sameFileKey(std::string_view path) {
  if (std::all_of(path.begin(), path.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return asciiSameFileKey(path);
  }
  std::wstring key;
  for (const std::string& component : splitTokens(path, "/\\")) {
    if (component == ".") continue;
    if (!key.empty()) key += L'/';
    key += toWide(component);
  }
  for (wchar_t& c : key) c = upperCaseOf(c);
  return toUtf8(key);
}

}  // namespace solvane
