#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/files.h"
#include "platform/native_path_linux.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd_linux.h"

namespace solvane::platform {

std::wstring systemPath(std::wstring_view path) {
  std::wstring system(path);
  std::replace(system.begin(), system.end(), L'\\', L'/');
  return system;
}

std::wstring resolvedPath(const std::wstring& path) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      realpath(nativePath(path).c_str(), nullptr), &std::free);
  return resolved ? toWide(resolved.get()) : std::wstring();
}

void FileCloser::operator()(std::FILE* file) const noexcept {
  if (file) std::fclose(file);
}

FilePtr openFile(const std::wstring& path, const char* mode) {
  const std::string native = nativePath(path);
  std::FILE* file = std::fopen(native.c_str(), mode);
  if (!file) return nullptr;
  // Reading a directory "succeeds" on this system; the launcher expects it to fail.
  struct stat info {};
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return FilePtr(file);
}

FilePtr openForAppendingNoLink(const std::wstring& path) {
  const int fd = open(nativePath(path).c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "ab");
  if (!file) close(fd);
  return FilePtr(file);
}

FileKind fileKind(const std::wstring& path) {
  struct stat info {};
  if (stat(nativePath(path).c_str(), &info) != 0) return FileKind::Missing;
  if (S_ISDIR(info.st_mode)) return FileKind::Directory;
  if (S_ISREG(info.st_mode)) return FileKind::File;
  return FileKind::Other;
}

CreateDirectoryOutcome createOneDirectory(const std::wstring& path) {
  if (mkdir(nativePath(path).c_str(), 0755) == 0) return CreateDirectoryOutcome::Created;
  switch (errno) {
    case EEXIST:
      return CreateDirectoryOutcome::AlreadyExists;
    case EACCES:
    case EPERM:
      return CreateDirectoryOutcome::AccessDenied;
    default:
      return CreateDirectoryOutcome::Failed;
  }
}

bool removeFile(const std::wstring& path) {
  const std::string native = nativePath(path);
  struct stat info {};
  if (lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return false;
  return unlink(native.c_str()) == 0;
}

bool renameFile(const std::wstring& from, const std::wstring& to) {
  return renameat2(AT_FDCWD, nativePath(from).c_str(), AT_FDCWD, nativePath(to).c_str(),
                   RENAME_NOREPLACE) == 0;
}

bool replaceFile(const std::wstring& from, const std::wstring& to) {
  return std::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

std::optional<std::uint64_t> openFileSize(std::FILE* file) {
  struct stat info {};
  if (fstat(fileno(file), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool seekFileTo(std::FILE* file, std::int64_t offset) {
  return offset >= 0 && fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

std::optional<std::uint64_t> freeBytesForUser(const std::wstring& path) {
  struct statvfs info {};
  if (statvfs(nativePath(path).c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

bool makeExecutable(const std::wstring& path) {
  // Changed through a descriptor of the file itself: a link planted in its
  // place is refused instead of lending its target the mode.
  const UniqueFd file(open(nativePath(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!file || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Whoever may read the file may run it.
  const mode_t mode = info.st_mode & 07777;
  return fchmod(file.get(), mode | S_IXUSR | ((mode & (S_IRGRP | S_IROTH)) >> 2)) == 0;
}

std::optional<FileIdentity> fileIdentity(const std::wstring& path) {
  struct stat info {};
  if (stat(nativePath(path).c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                      static_cast<std::uint64_t>(info.st_ino)};
}

bool canReplaceFile(const std::wstring& path) {
  const std::string native = nativePath(path);
  const std::size_t cut = native.rfind('/');
  const std::string folder =
      cut == std::string::npos ? "." : native.substr(0, std::max<std::size_t>(cut, 1));
  struct stat file {};
  struct stat directory {};
  if (lstat(native.c_str(), &file) != 0 || stat(folder.c_str(), &directory) != 0 ||
      !S_ISDIR(directory.st_mode)) {
    return false;
  }
  // Checked with the effective ids, which decide what the process may do; a
  // read-only file system answers here too.
  if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
  if ((directory.st_mode & S_ISVTX) == 0) return true;
  const uid_t self = geteuid();
  if (self == 0 || file.st_uid == self || directory.st_uid == self) return true;
  errno = EPERM;  // what the rename would answer
  return false;
}

bool copyAccessRights(const std::wstring& model, const std::wstring& target) {
  struct stat modelInfo {};
  if (stat(nativePath(model).c_str(), &modelInfo) != 0) return false;
  const UniqueFd file(open(nativePath(target).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat targetInfo {};
  if (!file || fstat(file.get(), &targetInfo) != 0 || !S_ISREG(targetInfo.st_mode)) return false;
  return fchmod(file.get(), modelInfo.st_mode & 0777) == 0;
}

namespace {

// The portable form: the old file leaves its name before the new one takes it.
bool replaceByTwoRenames(const std::wstring& current, const std::wstring& replacement,
                         const std::wstring& backup) {
  if (!renameFile(current, backup)) return false;
  if (renameFile(replacement, current)) return true;
  const int error = errno;
  renameFile(backup, current);
  errno = error;
  return false;
}

}  // namespace

bool replaceKeepingBackup(const std::wstring& current, const std::wstring& replacement,
                          const std::wstring& backup) {
  const std::string currentNative = nativePath(current);
  const std::string backupNative = nativePath(backup);
  // A second name for the old file first, then one rename over the current
  // name: the current name never goes missing.
  if (link(currentNative.c_str(), backupNative.c_str()) != 0) {
    if (errno == EEXIST) return false;
    // No hard links here (file system, or a file this user may not link).
    return replaceByTwoRenames(current, replacement, backup);
  }
  if (std::rename(nativePath(replacement).c_str(), currentNative.c_str()) == 0) return true;
  const int error = errno;
  unlink(backupNative.c_str());
  errno = error;
  return false;
}

}  // namespace solvane::platform
