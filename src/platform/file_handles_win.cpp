#include "platform/file_handles_win.h"

#include <fcntl.h>
#include <io.h>

namespace solvane::platform {

bool isHeldByAnotherProgram(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

UniqueHandle openEntry(const std::wstring& path, DWORD access, DWORD share) {
  // Without backup semantics CreateFileW refuses to open folders.
  return ownHandle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::optional<EntryFacts> entryFacts(HANDLE entry, const std::wstring& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(entry, &info)) return std::nullopt;
  EntryFacts facts;
  facts.links = info.nNumberOfLinks;
  facts.identity = {info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
  const DWORD byName = GetFileAttributesW(path.c_str());
  // Tested before Directory because a junction carries both attributes.
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    facts.type = EntryType::Link;
  } else if (GetFileType(entry) != FILE_TYPE_DISK) {
    facts.type = EntryType::Other;
  } else if (byName != INVALID_FILE_ATTRIBUTES && (byName & FILE_ATTRIBUTE_REPARSE_POINT)) {
    facts.type = EntryType::FollowedLink;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    facts.type = EntryType::Directory;
  } else {
    facts.type = EntryType::File;
  }
  return facts;
}

bool deleteOnClose(HANDLE entry) {
  // The handle must have been opened with DELETE access.
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(entry, FileDispositionInfo, &disposition, sizeof disposition) !=
         0;
}

FilePtr streamOfHandle(UniqueHandle handle, int flags, const char* mode) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle.get()), flags);
  // `handle` still owns the file here, so returning closes it; after release, _close or the stream
  // does.
  if (fd < 0) return nullptr;
  handle.release();  // the descriptor owns it now
  std::FILE* stream = _fdopen(fd, mode);
  if (!stream) {
    _close(fd);
    return nullptr;
  }
  return FilePtr(stream);
}

}  // namespace solvane::platform
