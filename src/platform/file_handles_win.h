#pragma once

// Files and folders opened as handles: the entry itself, never what a link or
// junction there points at, and C streams made from such handles.

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>

#include "platform/files.h"
#include "platform/unique_handle_win.h"

namespace solvane::platform {

inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// How long an open, rename or removal waits in all for a file that another
// program holds, and the first and the longest of the waits between tries.
inline constexpr DWORD kHeldFileWaitMs = 4000;
inline constexpr DWORD kHeldFileFirstWaitMs = 25;
inline constexpr DWORD kHeldFileLongestWaitMs = 800;

// What the system answers while another program holds the file: a virus
// scanner or an indexer that opened a file just written, without sharing
// its deletion (access denied also stands for a file whose deletion waits
// for such a handle to close).
bool isHeldByAnotherProgram(DWORD error);

// Runs `attempt` again, waiting longer each time, while it fails because the
// file is held by another program, for about kHeldFileWaitMs in all. Gives
// the last attempt's result, its error kept. `attempt` returns what tests
// true on success (a bool, a handle). `mayBeHeld` tells, after a failure,
// whether waiting can help at all (a folder opened as a file is refused with
// access denied for good).
template <typename Attempt, typename MayBeHeld>
auto retryWhileHeld(Attempt&& attempt, MayBeHeld&& mayBeHeld) {
  auto result = attempt();
  DWORD waited = 0;
  for (DWORD wait = kHeldFileFirstWaitMs; !result && waited < kHeldFileWaitMs;
       wait = std::min(wait * 2, kHeldFileLongestWaitMs)) {
    const DWORD error = GetLastError();
    const bool worthWaiting = isHeldByAnotherProgram(error) && mayBeHeld();
    SetLastError(error);
    if (!worthWaiting) break;
    Sleep(wait);
    waited += wait;
    result = attempt();
  }
  return result;
}

template <typename Attempt>
auto retryWhileHeld(Attempt&& attempt) {
  return retryWhileHeld(attempt, [] { return true; });
}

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
