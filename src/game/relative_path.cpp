/*
 * Judges paths by their text alone, without looking at the disk. isInstallablePath() joins two
 * checks: one tests each component for containment and portability, the other compares the top
 * component with the launcher's own file names. Both skip "." components, so "./unins.ini" is
 * treated like "unins.ini".
 */
#include "game/relative_path.h"

#include <array>
#include <string>

#include "core/text_table.h"
#include "core/tokens.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

// C0, DEL and C1 controls, NUL included.
bool isControlCharacter(wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Independent of the locale; the bytes of multi-byte UTF-8 characters are all above 'Z' or
// negative and pass unchanged.
char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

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
  // Without a dot the whole component stays. "nul .txt" is cut to "nul " and then trimmed to
  // "nul", a device.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (equalIgnoringAsciiCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view prefix = base.substr(0, 3);
  // "COM1.log" splits into "COM" and "1" and is a device; "COM10" leaves "10", which is no single
  // digit, so it passes.
  return (equalIgnoringAsciiCase(prefix, "COM") || equalIgnoringAsciiCase(prefix, "LPT")) &&
         isDeviceDigit(base.substr(3));
}

}  // namespace

bool isPortableName(std::string_view component) {
  if (component.empty()) return false;
  if (component.find_first_of(":<>\"|?*") != std::string_view::npos) return false;
  if (component.back() == '.' || component.back() == ' ') return false;
  return !isDeviceName(component);
}

bool isContainedRelativePath(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  // Tested on wide characters because the byte values 0x80 to 0x9F also occur inside ordinary
  // UTF-8 letters.
  for (wchar_t c : toWide(path)) {
    if (isControlCharacter(c)) return false;
  }
  for (const std::string& component : splitTokens(path, "/\\")) {
    if (component == ".") continue;  // the same folder everywhere
    if (component == ".." || !isPortableName(component)) return false;
  }
  return true;
}

bool namesLauncherFile(std::string_view path) {
  for (const std::string& component : splitTokens(path, "/\\")) {
    if (component == ".") continue;
    for (std::wstring_view name :
         {TextTable::LauncherIniName, TextTable::UninsIniName, TextTable::LauncherDownloadName,
          TextTable::LauncherBackupName}) {
      // Each name is stored with its leading separator.
      if (equalIgnoringAsciiCase(component, toUtf8(name.substr(1)))) return true;
    }
    // The first component other than "." decides, so "data/unins.ini" is not a launcher file.
    return false;
  }
  return false;
}

bool isInstallablePath(std::string_view path) {
  return isContainedRelativePath(path) && !namesLauncherFile(path);
}

}  // namespace solvane
