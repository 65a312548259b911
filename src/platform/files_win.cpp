#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <memory>

#include "platform/file_handles_win.h"
#include "platform/files.h"
#include "platform/native_path_win.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

struct LocalFreer {
  void operator()(void* memory) const noexcept { LocalFree(memory); }
};

std::wstring folderOfPath(const std::wstring& path) {
  const std::size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return L".";
  // "C:\launcher.exe" lies in "C:\", not in the drive's current folder "C:".
  return path.substr(0, cut == 2 && path[1] == L':' ? cut + 1 : cut);
}

std::optional<EntryFacts> factsAt(const std::wstring& path, DWORD access) {
  const UniqueHandle entry = openEntry(path, access);
  return entry ? entryFacts(entry.get(), path) : std::nullopt;
}

}  // namespace

std::wstring systemPath(std::wstring_view path) { return nativePath(path); }

std::wstring resolvedPath(const std::wstring& path) {
  // The system reports a running program's file by the full path it was
  // started from ("." and ".." resolved), links and junctions left standing.
  const std::wstring full = fullPath(path);
  if (full.empty() || GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return full;
}

void FileCloser::operator()(std::FILE* file) const noexcept {
  if (file) std::fclose(file);
}

FilePtr openFile(const std::wstring& path, const char* mode) {
  std::FILE* file = nullptr;
  if (_wfopen_s(&file, nativePath(path).c_str(), toWide(mode).c_str()) != 0) return nullptr;
  return FilePtr(file);
}

FilePtr openForAppendingNoLink(const std::wstring& path) {
  const std::wstring literal = literalPath(path);
  UniqueHandle file = ownHandle(CreateFileW(
      literal.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file) return nullptr;
  const auto facts = entryFacts(file.get(), literal);
  if (!facts || facts->type != EntryType::File || facts->links != 1) {
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return nullptr;
  }
  return streamOfHandle(std::move(file), _O_WRONLY | _O_APPEND | _O_BINARY, "ab");
}

FileKind fileKind(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(nativePath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return FileKind::Missing;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileKind::Directory;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileKind::Other;
  return FileKind::File;
}

CreateDirectoryOutcome createOneDirectory(const std::wstring& path) {
  if (CreateDirectoryW(nativePath(path).c_str(), nullptr)) return CreateDirectoryOutcome::Created;
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
      return CreateDirectoryOutcome::AlreadyExists;
    case ERROR_ACCESS_DENIED:  // what a drive root answers
      return CreateDirectoryOutcome::AccessDenied;
    default:
      return CreateDirectoryOutcome::Failed;
  }
}

bool removeFile(const std::wstring& path) { return _wremove(nativePath(path).c_str()) == 0; }

bool renameFile(const std::wstring& from, const std::wstring& to) {
  return MoveFileW(nativePath(from).c_str(), nativePath(to).c_str()) != 0;
}

bool replaceFile(const std::wstring& from, const std::wstring& to) {
  return MoveFileExW(nativePath(from).c_str(), nativePath(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::optional<std::uint64_t> openFileSize(std::FILE* file) {
  const __int64 length = _filelengthi64(_fileno(file));
  if (length < 0) return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

bool seekFileTo(std::FILE* file, std::int64_t offset) {
  return offset >= 0 && _fseeki64(file, offset, SEEK_SET) == 0;
}

std::optional<std::uint64_t> freeBytesForUser(const std::wstring& path) {
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(nativePath(path).c_str(), &available, nullptr, nullptr)) {
    return std::nullopt;
  }
  return available.QuadPart;
}

bool makeExecutable(const std::wstring& path) {
  // Every readable file may be run here; what is left is to refuse a link.
  const auto facts = factsAt(nativePath(path), FILE_READ_ATTRIBUTES);
  return facts && facts->type == EntryType::File;
}

std::optional<FileIdentity> fileIdentity(const std::wstring& path) {
  // Opened through links, so the identity is the file's whatever name, case
  // or short (8.3) form reaches it.
  const UniqueHandle file =
      ownHandle(CreateFileW(nativePath(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

bool canReplaceFile(const std::wstring& path) {
  // Moving the file needs the right to delete it; putting another in its
  // place, the right to add a file to its folder. Both are asked of the
  // system as opens, which check exactly these rights.
  const std::wstring native = nativePath(path);
  const UniqueHandle file = openEntry(native, DELETE);
  if (!file) return false;
  const UniqueHandle folder =
      ownHandle(CreateFileW(folderOfPath(native).c_str(), FILE_ADD_FILE, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return static_cast<bool>(folder);
}

bool copyAccessRightsToHandle(const std::wstring& model, HANDLE target) {
  const UniqueHandle modelFile =
      ownHandle(CreateFileW(nativePath(model).c_str(), READ_CONTROL, kShareAll, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!modelFile) return false;
  PACL access = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD error = GetSecurityInfo(modelFile.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                nullptr, &access, nullptr, &descriptor);
  const std::unique_ptr<void, LocalFreer> ownedDescriptor(descriptor);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return false;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  // The list is copied as it stands, inherited entries included: the target
  // lies in the model's folder and would inherit the same ones.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : 0);
  error = SetSecurityInfo(target, SE_FILE_OBJECT, what, nullptr, nullptr, access, nullptr);
  SetLastError(error);
  return error == ERROR_SUCCESS;
}

bool copyAccessRights(const std::wstring& model, const std::wstring& target) {
  const std::wstring targetPath = nativePath(target);
  const UniqueHandle targetFile = openEntry(targetPath, WRITE_DAC | READ_CONTROL);
  const auto facts = targetFile ? entryFacts(targetFile.get(), targetPath) : std::nullopt;
  if (!facts || facts->type != EntryType::File) {
    if (targetFile) SetLastError(ERROR_CANT_ACCESS_FILE);
    return false;
  }
  return copyAccessRightsToHandle(model, targetFile.get());
}

bool replaceKeepingBackup(const std::wstring& current, const std::wstring& replacement,
                          const std::wstring& backup) {
  // A running program's file may be renamed but not replaced, nor its other
  // names removed: two renames, the name missing for the moment between them.
  // A folder would rename as well as a file here: only a file replaces.
  if (fileKind(replacement) != FileKind::File) {
    SetLastError(fileKind(replacement) == FileKind::Missing ? ERROR_FILE_NOT_FOUND
                                                            : ERROR_DIRECTORY);
    return false;
  }
  if (!renameFile(current, backup)) return false;
  if (renameFile(replacement, current)) return true;
  const DWORD error = GetLastError();
  renameFile(backup, current);
  SetLastError(error);
  return false;
}

}  // namespace solvane::platform
