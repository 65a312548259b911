// unins.ini as the launcher finds it in the game folder: any bytes. The
// presence check reads it; recording installed files appends to it, after
// which the list must still hold every line it held and every recorded path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "game/installed_files.h"
#include "game/relative_path.h"
#include "platform/text_conversion.h"
#include "scratch_folder.h"

namespace {

// Lines ended by LF, one CR before it dropped; a last line without LF counts.
std::set<std::string> linesOf(std::string_view text) {
  std::set<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    lines.emplace(line);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

std::string wholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& folder = solvane::fuzz::scratchFolder();
  static const std::wstring gameFolder = [&folder] {
    // Files for listed paths to find.
    std::filesystem::create_directories(folder / "sub");
    solvane::fuzz::writeWholeFile(folder / "a.pak", "a");
    solvane::fuzz::writeWholeFile(folder / "sub" / "b.pak", "b");
    return solvane::toWide(folder.string());
  }();
  const std::filesystem::path list = folder / "unins.ini";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  solvane::fuzz::writeWholeFile(list, text);

  (void)solvane::installedFilesPresent(gameFolder);

  // Paths as the updater records them: always contained relative paths.
  std::vector<std::string> paths = {"sub\\b.pak", "data/new file.pak"};
  const std::string firstLine(text.substr(0, text.find('\n')));
  if (solvane::isContainedRelativePath(firstLine)) paths.push_back(firstLine);
  solvane::recordInstalledFiles(gameFolder, paths);

  const std::string after = wholeFile(list);
  if (after.compare(0, text.size(), text) != 0) std::abort();  // the list only grows
  const std::set<std::string> listed = linesOf(after);
  for (const std::string& line : linesOf(text)) {
    if (!listed.contains(line)) std::abort();
  }
  for (const std::string& path : paths) {
    if (!listed.contains(path)) std::abort();
  }
  return 0;
}
