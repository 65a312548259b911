// Stands in for the game client and for a restarted launcher. Writes how it
// was started to the file named by SOLVANE_STAND_IN_RECORD (one UTF-8 line
// each: the whole command line, the working folder, its own path as the
// launcher reads it, its integrity level's number), whole and then renamed
// into place. With SOLVANE_STAND_IN_HOLD naming an event it then waits (up to
// 60 s) for that event, so that it can be found among running processes.

#include <windows.h>

#include <string>

#include "platform/locations.h"
#include "platform/text_conversion.h"

namespace {

std::wstring variable(const wchar_t* name) {
  wchar_t value[1024] = {};
  const DWORD length = GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::wstring workingFolder() {
  wchar_t folder[1024] = {};
  const DWORD length = GetCurrentDirectoryW(1024, folder);
  return std::wstring(folder, length < 1024 ? length : 0);
}

DWORD integrityLevel() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return 0;
  alignas(TOKEN_MANDATORY_LABEL) char buffer[256] = {};
  DWORD size = 0;
  DWORD level = 0;
  if (GetTokenInformation(token, TokenIntegrityLevel, buffer, sizeof buffer, &size)) {
    const auto* label = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(buffer);
    const PSID sid = label->Label.Sid;
    level = *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
  }
  CloseHandle(token);
  return level;
}

void record(const std::wstring& path) {
  const std::string text = solvane::toUtf8(GetCommandLineW()) + "\n" +
                           solvane::toUtf8(workingFolder()) + "\n" +
                           solvane::toUtf8(solvane::platform::ownExecutablePath()) + "\n" +
                           std::to_string(integrityLevel()) + "\n";
  const std::wstring partial = path + L".partial";
  HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

}  // namespace

int main() {
  if (const std::wstring path = variable(L"SOLVANE_STAND_IN_RECORD"); !path.empty()) record(path);
  if (const std::wstring hold = variable(L"SOLVANE_STAND_IN_HOLD"); !hold.empty()) {
    if (HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, hold.c_str())) {
      WaitForSingleObject(event, 60000);
      CloseHandle(event);
    }
  }
  return 0;
}
