// Private-profile files kept the way the system's profile functions keep them:
// "[Section]" headers and "key=value" lines, names compared without regard to
// letter case, every other line left alone.

#include <cwctype>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/profile.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

namespace solvane::platform {

namespace {

constexpr std::string_view kBlanks = " \t";

// The result points into the argument's storage, so that text must outlive it. Text made only of
// blanks gives an empty view.
std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Both names are compared as wide text so that towlower sees whole characters instead of single
// UTF-8 bytes. Which letters it folds depends on the current C locale.
bool sameName(std::string_view utf8, const std::wstring& name) {
  const std::wstring wide = toWide(utf8);
  if (wide.size() != name.size()) return false;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    if (std::towlower(static_cast<wint_t>(wide[i])) !=
        std::towlower(static_cast<wint_t>(name[i]))) {
      return false;
    }
  }
  return true;
}

// The section name of a header line, or nothing for other lines.
std::optional<std::string_view> headerName(std::string_view line) {
  line = trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  // Whatever follows the first closing bracket is ignored: "[ Main ] x" names the section "Main".
  const std::size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return trim(line.substr(1, close - 1));
}

// Splits at the first '=', so "a=b=c" has the key "a". A line without one has no key and can never
// match.
std::optional<std::string_view> keyOf(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return trim(line.substr(0, equals));
}

// The indexes hold only until a line is inserted or removed. A key is set only together with its
// section.
struct KeyPosition {
  std::optional<std::size_t> section;  // index of the header line
  std::optional<std::size_t> key;      // index of the key line
  std::size_t sectionEnd = 0;          // one past the section's last non-blank line
};

// One pass in which the first matching section and its first matching key win. For the lines
// "[A]", "x=1", "" and "[B]", section A gets sectionEnd 2, so a new key lands above the blank
// line.
KeyPosition locate(const std::vector<std::string>& lines, const std::wstring& section,
                   const std::wstring& key) {
  KeyPosition position;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto name = headerName(lines[i])) {
      // The next header ends the search, so a later section of the same name is not looked at.
      if (position.section) break;
      if (sameName(*name, section)) {
        position.section = i;
        position.sectionEnd = i + 1;
      }
      continue;
    }
    if (!position.section) continue;
    if (!trim(lines[i]).empty()) position.sectionEnd = i + 1;
    auto name = keyOf(lines[i]);
    if (!position.key && name && sameName(*name, key)) position.key = i;
  }
  return position;
}

}  // namespace

std::int32_t readProfileInt(const std::wstring& file, const std::wstring& section,
                            const std::wstring& key, std::int32_t defaultValue) {
  const std::vector<std::string> lines = readTextLines(file);
  const KeyPosition position = locate(lines, section, key);
  if (!position.key) return defaultValue;
  const std::string& line = lines[*position.key];
  // locate only reports lines that contain '=', so find succeeds here.
  std::string_view value = trim(std::string_view(line).substr(line.find('=') + 1));
  bool negative = false;
  if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  std::uint32_t number = 0;
  for (char c : value) {
    // Stops at the first non-digit: "12abc" reads as 12, "abc" as 0.
    if (c < '0' || c > '9') break;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');  // wraps like a 32-bit read
  }
  // Negating while still unsigned lets "-2147483648" through without signed overflow.
  return static_cast<std::int32_t>(negative ? 0u - number : number);
}

bool writeProfileString(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& value) {
  std::vector<std::string> lines = readTextLines(file);
  const KeyPosition position = locate(lines, section, key);
  std::string entry = toUtf8(key) + "=" + toUtf8(value);
  if (position.key) {
    // Replaces the whole line, so the key takes the caller's spelling and blanks around '=' are
    // lost.
    lines[*position.key] = std::move(entry);
  } else if (position.section) {
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(position.sectionEnd),
                 std::move(entry));
  } else {
    lines.push_back("[" + toUtf8(section) + "]");
    lines.push_back(std::move(entry));
  }
  return replaceWithTextLines(file, lines);
}

}  // namespace solvane::platform
