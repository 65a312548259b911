/*
 * Turns a file into lines, lines into CR LF text, and outside text into a single printable log
 * field, working byte by byte without regard to encoding.
 */
#include "platform/text_lines.h"

namespace solvane::platform {

std::vector<std::string> readTextLines(std::FILE* file) {
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(file)) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    // Only one carriage return goes, and only before a line feed: "a\r\r\n" keeps one, and so does
    // an unfinished last line "a\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string textOfLines(const std::vector<std::string_view>& lines) {
  std::size_t size = 0;
  for (const std::string_view line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const std::string_view line : lines) text.append(line).append("\r\n");
  return text;
}

std::string textOfLines(const std::vector<std::string>& lines) {
  return textOfLines(std::vector<std::string_view>(lines.begin(), lines.end()));
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string escapedLogField(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Unsigned, because where char is signed the bytes of UTF-8 text from 0x80 up would be
    // negative and pass the test for control characters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\n') {
      escaped += "\\n";
    } else if (byte == '\r') {
      escaped += "\\r";
    } else if (byte == '\t') {
      escaped += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      escaped += "\\x";
      // High half first: 0x1B gives 1, then B.
      escaped += kHexDigits[byte >> 4];
      escaped += kHexDigits[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace solvane::platform
