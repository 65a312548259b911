#pragma once

// Files and folders opened as handles: the entry itself, never what a link or
// junction there points at, and C streams made from such handles.

#include <windows.h>

#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/unique_handle_win.h"

namespace solvane::platform {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Opens the file or folder at `path` itself, with FILE_FLAG_OPEN_REPARSE_POINT:
// a symbolic link or junction there is opened as the link. Null on failure,
// the system's error kept.
UniqueHandle openEntry(const std::wstring& path, DWORD access, DWORD share = kShareAll);

enum class EntryType {
  File,
  Directory,
  // A reparse point (symbolic link, junction, mount point) opened as itself.
  Link,
  // The folder listing shows a reparse point, but the handle is not one: the
  // system followed the link behind the caller's back, so whatever is done
  // through the handle or the name would reach the target. Never acted on.
  FollowedLink,
  Other,  // not a file on a disk (a device, a pipe)
};

struct EntryFacts {
  EntryType type = EntryType::Other;
  DWORD links = 0;  // names the file has
  FileIdentity identity;
};

// What `entry` (opened with openEntry from `path`) is; empty if the system
// does not say.
std::optional<EntryFacts> entryFacts(HANDLE entry, const std::wstring& path);

// Gives the open file `target` (opened with WRITE_DAC) the access list of
// the file `model`, as copyAccessRights does.
bool copyAccessRightsToHandle(const std::wstring& model, HANDLE target);

// Marks the entry for deletion when its last handle closes. On a link (opened
// as itself) this removes the link and leaves its target alone.
bool deleteOnClose(HANDLE entry);

// A C stream over an open file handle; the stream takes the handle over and
// closes it. `flags` are the C run-time's _O_* flags, `mode` the fopen mode.
// Null on failure (the handle is closed then too).
FilePtr streamOfHandle(UniqueHandle handle, int flags, const char* mode);

}  // namespace solvane::platform
