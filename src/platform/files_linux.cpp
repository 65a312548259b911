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
#include "platform/unique_fd_linux.h"
#include "platform/text_conversion.h"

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

bool removeEmptyDirectory(const std::wstring& path) { return rmdir(nativePath(path).c_str()) == 0; }

bool renameFile(const std::wstring& from, const std::wstring& to) {
  return renameat2(AT_FDCWD, nativePath(from).c_str(), AT_FDCWD, nativePath(to).c_str(),
                   RENAME_NOREPLACE) == 0;
}

bool replaceFile(const std::wstring& from, const std::wstring& to) {
  return std::rename(nativePath(from).c_str(), nativePath(to).c_str()) == 0;
}

std::optional<std::uint64_t> fileSize(const std::wstring& path) {
  struct stat info {};
  if (stat(nativePath(path).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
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

}  // namespace solvane::platform
