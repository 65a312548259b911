/*
 * Lists the running processes from a Tool Help snapshot, and finds the image path of a single
 * process through a handle opened by its id. The two functions share no state, and each handle
 * belongs to a UniqueHandle, so it is closed on every return path.
 */
#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>

#include "platform/processes.h"
#include "platform/unique_handle_win.h"

namespace solvane::platform {

std::optional<std::vector<ProcessEntry>> processSnapshot() {
  const UniqueHandle snapshot = ownHandle(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return std::nullopt;
  std::vector<ProcessEntry> entries;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize already holds the structure's size.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    entries.push_back({entry.th32ProcessID, entry.szExeFile});
  }
  return entries;
}

std::wstring processImagePath(std::uint32_t id, std::size_t maxUnits) {
  if (maxUnits == 0) return {};
  // OpenProcess reports failure as null, not INVALID_HANDLE_VALUE, so ownHandle is not needed.
  const UniqueHandle process =
      UniqueHandle(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (!process) return {};
  std::wstring path(maxUnits, L'\0');
  const DWORD length =
      K32GetModuleFileNameExW(process.get(), nullptr, path.data(), static_cast<DWORD>(maxUnits));
  // Cut as a fixed buffer of maxUnits holds it: at most maxUnits - 1 characters.
  path.resize(std::min<std::size_t>(length, maxUnits - 1));
  // Ends the path at its first NUL; a failed query gave length 0 and stays empty.
  path.resize(std::wcslen(path.c_str()));
  return path;
}

}  // namespace solvane::platform
