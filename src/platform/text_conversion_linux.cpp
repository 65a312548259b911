/*
 * Converts between UTF-8 and wide text one code point at a time, with each wchar_t holding a whole
 * code point and no surrogate pairs. toWide calls decodeOne, which moves the read position itself,
 * until the text is used up; toUtf8 checks each unit and hands it to appendUtf8. Both put U+FFFD
 * in place of what is not a valid code point.
 */
#include "platform/text_conversion.h"

#include <cstdint>

namespace solvane {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one sequence at `pos`, advancing it; malformed bytes give U+FFFD and
// advance past the longest invalid prefix, as the system conversion does.
char32_t decodeOne(std::string_view text, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(text[pos++]);
  if (lead < 0x80) return lead;
  int length = 0;
  char32_t value = 0;
  // The smallest value that needs this sequence length; it rejects overlong forms such as C0 80,
  // which would decode to 0.
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return kReplacement;
  }
  for (int i = 0; i < length; ++i) {
    // The byte that breaks the sequence is not consumed and starts the next one: E2 41 gives
    // U+FFFD, then "A".
    if (pos >= text.size() || !isContinuation(static_cast<unsigned char>(text[pos]))) {
      return kReplacement;
    }
    value = (value << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
  }
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kReplacement;
  }
  return value;
}

// Expects a value already checked by the caller. U+20AC takes the three-byte branch and becomes E2
// 82 AC.
void appendUtf8(std::string& out, char32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (value >> 6)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else if (value < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (value >> 12)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (value >> 18)));
    out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
  }
}

}  // namespace

std::wstring toWide(std::string_view utf8) {
  // Without a NUL, find returns npos and substr keeps the whole text.
  utf8 = utf8.substr(0, utf8.find('\0'));
  std::wstring wide;
  wide.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) wide.push_back(static_cast<wchar_t>(decodeOne(utf8, pos)));
  return wide;
}

std::string toUtf8(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (wchar_t unit : wide) {
    auto value = static_cast<char32_t>(unit);
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) value = kReplacement;
    appendUtf8(out, value);
  }
  return out;
}

}  // namespace solvane
