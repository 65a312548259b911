#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/held_file.h"
#include "platform/native_path_linux.h"
#include "platform/unique_fd_linux.h"

namespace solvane::platform {

namespace {

std::string folderOf(const std::string& path) {
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// A rename is durable only once its folder's entries are.
bool flushFolderOf(const std::string& path) {
  const UniqueFd folder(open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && fsync(folder.get()) == 0;
}

}  // namespace

std::optional<HeldFile> HeldFile::create(const std::wstring& path) {
  const int fd =
      open(nativePath(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  return HeldFile(path, fd);
}

HeldFile::~HeldFile() { close(); }

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = -1;
}

void HeldFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

FilePtr HeldFile::stream(const char* mode) {
  if (handle_ < 0) return nullptr;
  UniqueFd copy(fcntl(static_cast<int>(handle_), F_DUPFD_CLOEXEC, 0));
  // The copy shares the file position: both start at the beginning.
  if (!copy || lseek(copy.get(), 0, SEEK_SET) != 0) return nullptr;
  std::FILE* file = fdopen(copy.get(), mode);
  if (!file) return nullptr;
  copy.release();
  return FilePtr(file);
}

bool HeldFile::flush() { return handle_ >= 0 && fsync(static_cast<int>(handle_)) == 0; }

bool HeldFile::copyAccessRightsFrom(const std::wstring& model) {
  struct stat modelInfo {};
  if (handle_ < 0 || stat(nativePath(model).c_str(), &modelInfo) != 0) return false;
  return fchmod(static_cast<int>(handle_), modelInfo.st_mode & 0777) == 0;
}

bool HeldFile::replaceKeepingBackup(const std::wstring& current, const std::wstring& backup) && {
  struct stat held {};
  if (handle_ < 0 || fstat(static_cast<int>(handle_), &held) != 0) return false;
  // Linux has no rename through a descriptor: the name is moved, then
  // checked to be the file held. Another file put under the download's name
  // meanwhile never stays in the current file's place.
  if (!platform::replaceKeepingBackup(current, path_, backup)) {
    close();
    return false;
  }
  const std::string currentNative = nativePath(current);
  struct stat moved {};
  int error = 0;
  if (stat(currentNative.c_str(), &moved) != 0) {
    error = errno;
  } else if (moved.st_dev != held.st_dev || moved.st_ino != held.st_ino) {
    error = ESTALE;
  } else if (!flushFolderOf(currentNative)) {
    error = errno;
  }
  close();
  if (error == 0) return true;
  replaceFile(backup, current);
  errno = error;
  return false;
}

}  // namespace solvane::platform
