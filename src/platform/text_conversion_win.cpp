#include <windows.h>

#include <climits>

#include "platform/text_conversion.h"

namespace solvane {

// Code page UTF-8 without flags: invalid input becomes U+FFFD instead of
// failing, and characters beyond U+FFFF travel as surrogate pairs.

std::wstring toWide(std::string_view utf8) {
  // Converted together with its terminating zero, so the text ends at the first NUL.
  const std::string text(utf8.substr(0, utf8.find('\0')));
  if (text.size() >= INT_MAX) return {};
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  if (units <= 1) return {};
  std::wstring wide(static_cast<std::size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), units);
  wide.resize(static_cast<std::size_t>(units) - 1);
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > INT_MAX) return {};
  const int length = static_cast<int>(wide.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace solvane
