#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/native_path_linux.h"
#include "platform/processes.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

// The executable's file name; the kernel's short name when the link is not
// readable (another user's process).
std::string imageNameOf(const std::string& pidText) {
  std::string target = readWholeLink("/proc/" + pidText + "/exe");
  if (!target.empty()) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
    return target.substr(target.find_last_of('/') + 1);
  }
  std::ifstream comm("/proc/" + pidText + "/comm");
  std::string name;
  std::getline(comm, name);
  return name;
}

bool isNumber(const char* text) {
  if (!*text) return false;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<ProcessEntry>> processSnapshot() {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return std::nullopt;
  std::vector<ProcessEntry> entries;
  while (const dirent* entry = readdir(proc.get())) {
    if (!isNumber(entry->d_name)) continue;
    const std::string name = imageNameOf(entry->d_name);
    if (name.empty()) continue;  // ended meanwhile, or a kernel thread
    entries.push_back({static_cast<std::uint32_t>(std::stoul(entry->d_name)), toWide(name)});
  }
  return entries;
}

std::wstring processImagePath(std::uint32_t id, std::size_t maxUnits) {
  std::wstring path = toWide(readWholeLink("/proc/" + std::to_string(id) + "/exe"));
  // A fixed buffer of maxUnits keeps maxUnits - 1 characters and the terminator.
  if (maxUnits == 0) return {};
  if (path.size() > maxUnits - 1) path.resize(maxUnits - 1);
  return path;
}

}  // namespace solvane::platform
