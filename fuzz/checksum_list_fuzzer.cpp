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

std::string upperAscii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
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
    // A digest is kept only as it was written: 8 hex digits of either case
    // and 64 lowercase ones.
    if (entry.crc32Known && upperAscii(text).find(solvane::crc32Hex(entry)) == std::string::npos) {
      std::abort();
    }
    if (entry.archiveSha256Known &&
        text.find(solvane::archiveSha256Hex(entry)) == std::string_view::npos) {
      std::abort();
    }
    if (entry.needsDownload || entry.size < 0 || entry.downloadSize < 0) std::abort();
  }

  // The same text in pieces, cut where its first bytes say, gives the same
  // entries.
  solvane::ChecksumListParser parser;
  std::size_t at = 0;
  for (std::size_t i = 0; at < text.size(); ++i) {
    const std::size_t piece = 1 + (i < text.size() ? static_cast<unsigned char>(text[i]) % 97 : 64);
    parser.feed(text.substr(at, piece));
    at += piece;
  }
  const std::vector<solvane::ChecksumEntry> pieces = parser.finish();
  if (pieces.size() != entries.size()) std::abort();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const solvane::ChecksumEntry& a = entries[i];
    const solvane::ChecksumEntry& b = pieces[i];
    if (a.path != b.path || a.size != b.size || a.downloadSize != b.downloadSize ||
        solvane::listedCrc32(a) != solvane::listedCrc32(b) || a.archiveSha256 != b.archiveSha256 ||
        a.archiveSha256Known != b.archiveSha256Known) {
      std::abort();
    }
  }
  return 0;
}
