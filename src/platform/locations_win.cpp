/*
 * Asks Windows afresh on each call for the executable's path and two of the user's folders,
 * sharing no state, and turns a failed query into an empty result.
 */
#include <windows.h>

#include <shlobj.h>

#include "platform/locations.h"

namespace solvane::platform {

namespace {

constexpr DWORD kPathUnits = MAX_PATH;  // 260

}  // namespace

std::wstring ownExecutablePath() {
  // A cut path comes back as long as the buffer: grow it by 260 units and ask again.
  std::wstring buffer(kPathUnits, L'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), size);
    if (length == 0) return {};
    // A path of 259 units fits with its terminator; one of 260 returns 260, equal to the size, and
    // is read again into 520.
    if (length < size) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(buffer.size() + kPathUnits);
  }
}

std::optional<std::wstring> localAppDataFolder() {
  wchar_t buffer[kPathUnits] = {};
  // FALSE: a missing folder is not created.
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_LOCAL_APPDATA, FALSE)) return std::nullopt;
  std::wstring folder(buffer);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::optional<std::wstring> userHomeFolder() {
  wchar_t buffer[kPathUnits] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PROFILE, FALSE)) return std::nullopt;
  std::wstring folder(buffer);
  while (folder.size() > 3 && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
  // Trimming stops at three units, keeping `C:\` whole, so only an empty answer ends here.
  if (folder.empty()) return std::nullopt;
  return folder;
}

}  // namespace solvane::platform
