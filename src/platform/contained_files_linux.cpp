#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/contained_files.h"
#include "platform/native_path_linux.h"
#include "platform/unique_fd_linux.h"

namespace solvane::platform {

namespace {

// The non-empty components of `relative`, "." dropped; nothing if one is "..".
std::optional<std::vector<std::string>> componentsOf(std::wstring_view relative) {
  const std::string native = nativePath(relative);
  std::vector<std::string> components;
  std::size_t start = 0;
  while (start <= native.size()) {
    std::size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    std::string component = native.substr(start, end - start);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") components.push_back(std::move(component));
    start = end + 1;
  }
  return components;
}

// The directory that holds the last component, reached without following any
// symbolic link below `root`.
UniqueFd openParentBelow(const std::wstring& root, const std::vector<std::string>& components) {
  UniqueFd directory(open(nativePath(root).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; directory && i + 1 < components.size(); ++i) {
    UniqueFd next(openat(directory.get(), components[i].c_str(),
                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // O_PATH with O_NOFOLLOW opens a link itself; only a real directory may lead on.
    if (next && (fstat(next.get(), &info) != 0 || !S_ISDIR(info.st_mode))) next.reset();
    directory = std::move(next);
  }
  return directory;
}

bool unlinkBelow(const std::wstring& root, std::wstring_view relative, int flags) {
  const auto components = componentsOf(relative);
  if (!components || components->empty()) return false;
  const UniqueFd parent = openParentBelow(root, *components);
  return parent && unlinkat(parent.get(), components->back().c_str(), flags) == 0;
}

}  // namespace

bool removeFileBelow(const std::wstring& root, std::wstring_view relative) {
  return unlinkBelow(root, relative, 0);
}

bool removeEmptyDirectoryBelow(const std::wstring& root, std::wstring_view relative) {
  return unlinkBelow(root, relative, AT_REMOVEDIR);
}

}  // namespace solvane::platform
