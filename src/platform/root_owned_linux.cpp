/*
 * Judges a path by open descriptors rather than by its text. The path is cut into components, and
 * walkDown opens them one by one from "/", each relative to the folder just checked, so a rename
 * in between cannot swap that folder for another. Both public functions then ask the stricter
 * rootAlone of the last folder reached, while folders on the way may also be sticky.
 */
#include "platform/root_owned_linux.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

namespace solvane::platform {

namespace {

bool rootAlone(const struct stat& info) {
  return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool rootsFolderOnTheWay(const struct stat& info) {
  return S_ISDIR(info.st_mode) && info.st_uid == 0 &&
         ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (info.st_mode & S_ISVTX) != 0);
}

// Gives an empty list for "/" and drops empty and "." parts, so "/a//./b/" becomes a, b. A ".." is
// refused because after a link it leads elsewhere than the text suggests.
std::optional<std::vector<std::string>> componentsOf(const std::string& path) {
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return parts;
}

// How far a walk down from "/" came: the deepest folder it opened, and 0 or
// the errno that stopped it at the next component.
struct Walk {
  UniqueFd folder;
  struct stat info {};
  int error = 0;
};

Walk walkDown(const std::vector<std::string>& parts) {
  Walk walk;
  walk.folder.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!walk.folder || fstat(walk.folder.get(), &walk.info) != 0) {
    walk.error = errno;
    return walk;
  }
  if (!rootsFolderOnTheWay(walk.info)) {
    walk.error = EPERM;
    return walk;
  }
  for (const std::string& part : parts) {
    // O_PATH with O_NOFOLLOW opens a link itself instead of failing, so the S_ISLNK test below is
    // what stops the walk there.
    UniqueFd next(openat(walk.folder.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!next || fstat(next.get(), &info) != 0) {
      walk.error = errno;
      return walk;
    }
    if (S_ISLNK(info.st_mode)) {
      walk.error = ELOOP;
    } else if (!S_ISDIR(info.st_mode)) {
      walk.error = ENOTDIR;
    } else if (!rootsFolderOnTheWay(info)) {
      walk.error = EPERM;
    }
    if (walk.error != 0) return walk;
    walk.folder = std::move(next);
    walk.info = info;
  }
  return walk;
}

}  // namespace

std::optional<std::string> rootControlledPath(const std::string& path) {
  const auto parts = componentsOf(path);
  if (!parts) return std::nullopt;
  // The deepest existing folder, resolved; the missing rest is appended as it is.
  std::string resolved;
  std::size_t existing = parts->size();
  // Shortens the prefix until realpath finds it: for "/srv/a/b" with only /srv present, existing
  // goes 3, 2, 1 and "/a/b" is appended. A dangling link gives ENOENT here too, but the walk below
  // then stops at it with ELOOP.
  for (;; --existing) {
    std::string prefix;
    for (std::size_t i = 0; i < existing; ++i) prefix += "/" + (*parts)[i];
    if (char* real = realpath(prefix.empty() ? "/" : prefix.c_str(), nullptr)) {
      resolved = real;
      std::free(real);
      break;
    }
    if (errno != ENOENT || existing == 0) return std::nullopt;
  }
  if (resolved == "/") resolved.clear();
  for (std::size_t i = existing; i < parts->size(); ++i) resolved += "/" + (*parts)[i];
  if (resolved.empty()) resolved = "/";
  const Walk walk = walkDown(*componentsOf(resolved));
  // ENOENT only means that the rest is missing; walk.info then describes the deepest existing
  // folder, so a missing "/tmp/x" is refused while others may write /tmp.
  if ((walk.error != 0 && walk.error != ENOENT) || !rootAlone(walk.info)) return std::nullopt;
  return resolved;
}

UniqueFd openRootOwnedFile(const std::string& folder, const std::string& name) {
  const auto parts = componentsOf(folder);
  if (!parts || name.empty() || name.find('/') != std::string::npos) {
    errno = EINVAL;
    return UniqueFd();
  }
  const Walk walk = walkDown(*parts);
  if (walk.error != 0) {
    errno = walk.error == ENOENT || walk.error == ELOOP ? walk.error : EPERM;
    return UniqueFd();
  }
  if (!rootAlone(walk.info)) {
    errno = EPERM;
    return UniqueFd();
  }
  // O_NONBLOCK keeps a FIFO from blocking the open before the S_ISREG test can turn it away.
  UniqueFd file(
      openat(walk.folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!file || fstat(file.get(), &info) != 0) return UniqueFd();
  if (!S_ISREG(info.st_mode)) {
    errno = EACCES;
    return UniqueFd();
  }
  if (!rootAlone(info)) {
    errno = EPERM;
    return UniqueFd();
  }
  return file;
}

}  // namespace solvane::platform
