// unins.ini as the launcher finds it in the game folder: any bytes. The
// presence check reads it; recording installed files writes it anew when a
// path is new, after which the list holds every whole line it held, in order,
// then the new paths, each line ended by CR LF, and no temporary file is left.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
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

// Lines ended by LF, one CR before it dropped; a last line without LF is a
// cut-off part of a path and names nothing.
std::vector<std::string> wholeLinesOf(std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    text.remove_prefix(end + 1);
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
  static const solvane::platform::HeldRoot gameFolder = [&folder] {
    // Files for listed paths to find.
    std::filesystem::create_directories(folder / "sub");
    solvane::fuzz::writeWholeFile(folder / "a.pak", "a");
    solvane::fuzz::writeWholeFile(folder / "sub" / "b.pak", "b");
    return solvane::fuzz::heldScratchFolder();
  }();
  const std::filesystem::path list = folder / "unins.ini";
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  solvane::fuzz::writeWholeFile(list, text);

  (void)solvane::installedFilesPresent(gameFolder);

  // Paths as the updater records them: always contained relative paths.
  std::vector<std::string_view> paths = {"sub\\b.pak", "data/new file.pak"};
  const std::string firstLine(text.substr(0, text.find('\n')));
  if (solvane::isContainedRelativePath(firstLine)) paths.push_back(firstLine);
  solvane::recordInstalledFiles(gameFolder, paths);

  const std::string after = wholeFile(list);
  const std::vector<std::string> before = wholeLinesOf(text);
  const std::vector<std::string> now = wholeLinesOf(after);
  if (after != text) {
    if (!after.ends_with("\r\n") || now.size() < before.size() ||
        !std::equal(before.begin(), before.end(), now.begin())) {
      std::abort();
    }
  }
  const std::set<std::string, std::less<>> listed(now.begin(), now.end());
  for (const std::string_view path : paths) {
    if (!listed.contains(path)) std::abort();
  }
  if (std::filesystem::exists(folder / "unins.ini.new")) std::abort();
  return 0;
}
