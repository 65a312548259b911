// The checksum list as it arrives from the server: any bytes. Every entry it
// yields must keep the list's rules, above all a path that stays inside the
// game folder under the same name on every system.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/relative_path.h"
#include "update/checksum_list.h"

namespace {

std::string lowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// The path rules restated on their own: not rooted, no control character and
// none of :<>"|?*, no component but "." ending in a dot or a blank (so no
// ".."), some component besides ".", and not one of the launcher's own state
// files (or their ".new" files) at the top of the game folder.
bool keepsThePathRules(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f ||
        std::string_view(":<>\"|?*").find(c) != std::string_view::npos) {
      return false;
    }
  }
  std::size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    const std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;  // the same folder
    if (component.back() == '.' || component.back() == ' ') return false;
    const std::string lower = lowerAscii(component);
    if (first && (lower == "launcher.ini" || lower == "unins.ini" || lower == "launcher.ini.new" ||
                  lower == "unins.ini.new")) {
      return false;
    }
    first = false;
  }
  return !first;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<solvane::ChecksumEntry> entries = solvane::parseChecksumLines(text);

  std::size_t lines = 1;
  for (const char c : text) lines += c == '\n' ? 1 : 0;
  if (entries.size() > lines) std::abort();

  // No two entries for one file on Windows.
  std::set<std::string> files;
  for (const solvane::ChecksumEntry& entry : entries) {
    if (!files.insert(solvane::sameFileKey(entry.path)).second) std::abort();
  }

  for (const solvane::ChecksumEntry& entry : entries) {
    if (!keepsThePathRules(entry.path) || !solvane::isInstallablePath(entry.path) ||
        text.find(entry.path) == std::string_view::npos) {
      std::abort();
    }
    if (entry.crc32.empty() ||
        entry.crc32.find_first_of("\t\nabcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      std::abort();
    }
    if (entry.archiveSha256.empty() || entry.archiveSha256.size() > 64 ||
        entry.archiveSha256.find_first_of("\t\n") != std::string::npos) {
      std::abort();
    }
    if (entry.needsDownload || entry.size < 0 || entry.downloadSize < 0) std::abort();
  }
  return 0;
}
