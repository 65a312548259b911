/*
 * Splits a stream into lines and joins lines back into text. Reading accepts LF and CR LF, writing
 * produces CR LF.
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
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
  }
  // A final line feed adds no empty line: "a\n" gives one line.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string textOfLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

}  // namespace solvane::platform
