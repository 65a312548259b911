#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstring>
#include <vector>

#include "platform/file_handles_win.h"
#include "platform/held_file.h"
#include "platform/native_path_win.h"

namespace solvane::platform {

namespace {

HANDLE handleOf(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::wstring folderOf(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? L"." : path.substr(0, cut);
}

// Makes the folder's entries (the rename just done) durable; the data of the
// file went before.
bool flushFolderOf(const std::wstring& path) {
  const std::wstring folder = literalPath(folderOf(path));
  if (folder.empty()) return false;
  const UniqueHandle handle =
      ownHandle(CreateFileW(folder.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return handle && FlushFileBuffers(handle.get());
}

// Gives the open file the name `target` (a free name): the file renamed is
// the one the handle holds, whatever lies under its old name.
bool renameHeld(HANDLE file, const std::wstring& target) {
  const std::wstring name = literalPath(target);
  if (name.empty()) return false;
  const std::size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(rename->FileName, name.data(), nameBytes + sizeof(wchar_t));
  return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                    static_cast<DWORD>(buffer.size())) != FALSE;
}

}  // namespace

std::optional<HeldFile> HeldFile::create(const std::wstring& path) {
  // Read and write for the download and its check, DELETE for the rename,
  // WRITE_DAC for the access list; others may only read while it is held.
  const std::wstring native = nativePath(path);
  UniqueHandle file = retryWhileHeld([&] {
    return ownHandle(CreateFileW(native.c_str(),
                                 GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC | READ_CONTROL,
                                 FILE_SHARE_READ, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  });
  if (!file) return std::nullopt;
  return HeldFile(path, reinterpret_cast<std::intptr_t>(file.release()));
}

HeldFile::~HeldFile() { close(); }

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = 0;
}

void HeldFile::close() {
  if (handle_ != 0) CloseHandle(handleOf(handle_));
  handle_ = 0;
}

FilePtr HeldFile::stream(const char* mode) {
  HANDLE copy = nullptr;
  if (handle_ == 0 || !DuplicateHandle(GetCurrentProcess(), handleOf(handle_), GetCurrentProcess(),
                                       &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  UniqueHandle owned(copy);
  // The copy shares the file position: both start at the beginning.
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(owned.get(), start, nullptr, FILE_BEGIN)) return nullptr;
  const bool reading = mode[0] == 'r';
  return streamOfHandle(std::move(owned), (reading ? _O_RDONLY : _O_WRONLY) | _O_BINARY, mode);
}

bool HeldFile::flush() { return handle_ != 0 && FlushFileBuffers(handleOf(handle_)); }

bool HeldFile::copyAccessRightsFrom(const std::wstring& model) {
  return handle_ != 0 && copyAccessRightsToHandle(model, handleOf(handle_));
}

bool HeldFile::replaceKeepingBackup(const std::wstring& current, const std::wstring& backup) && {
  // A running program's file may be renamed but not replaced: two renames,
  // the name missing for the moment between them.
  if (handle_ == 0 || !renameFile(current, backup)) {
    close();
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  if (!retryWhileHeld([&] { return renameHeld(handleOf(handle_), current); })) {
    error = GetLastError();
  } else if (!flushFolderOf(current)) {
    error = GetLastError();
    renameHeld(handleOf(handle_), path_);
  }
  close();
  if (error == ERROR_SUCCESS) return true;
  renameFile(backup, current);
  SetLastError(error);
  return false;
}

}  // namespace solvane::platform
