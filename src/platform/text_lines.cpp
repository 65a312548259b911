#include "platform/text_lines.h"

#include <cstdio>

#include "platform/files.h"

namespace solvane::platform {

std::vector<std::string> readTextLines(const std::wstring& path) {
  std::vector<std::string> lines;
  FilePtr in = openFile(path, "rb");
  if (!in) return lines;
  std::string line;
  for (int c; (c = std::fgetc(in.get())) != EOF;) {
    if (c != '\n') {
      line.push_back(static_cast<char>(c));
      continue;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    line.clear();
  }
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

bool replaceWithTextLines(const std::wstring& path, const std::vector<std::string>& lines) {
  const std::wstring temporary = path + L".new";
  FilePtr out = openFile(temporary, "wb");
  if (!out) return false;
  bool written = true;
  for (const std::string& line : lines) {
    written = written && std::fwrite(line.data(), 1, line.size(), out.get()) == line.size() &&
              std::fputs("\r\n", out.get()) != EOF;
  }
  written = written && std::fflush(out.get()) == 0;
  out.reset();
  if (!written || !replaceFile(temporary, path)) {
    removeFile(temporary);
    return false;
  }
  return true;
}

}  // namespace solvane::platform
