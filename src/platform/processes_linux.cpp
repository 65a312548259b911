#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "platform/processes.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

std::string readLinkWhole(const std::string& link) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The executable's file name; the kernel's short name when the link is not
// readable (another user's process).
std::string imageNameOf(const std::string& pidText) {
  std::string target = readLinkWhole("/proc/" + pidText + "/exe");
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
  std::wstring path = toWide(readLinkWhole("/proc/" + std::to_string(id) + "/exe"));
  // A fixed buffer of maxUnits keeps maxUnits - 1 characters and the terminator.
  if (maxUnits == 0) return {};
  if (path.size() > maxUnits - 1) path.resize(maxUnits - 1);
  return path;
}

}  // namespace solvane::platform
