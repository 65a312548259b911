// The Windows stand-in behind writeRecordingProgram (recording_program.h):
// writes "released=", one "arg=" per argument and "cwd=" (UTF-8) into the
// file named by SOLVANE_RECORD_FILE, whole, then renamed into place. With
// SOLVANE_RECORD_HOLD set it first waits up to 30 s for "<record>.go".
// It also writes down the rights its token gives it: "administrators="
// (enabled, deny-only or absent), "privileges=" (the names it holds, blank
// separated) and "integrity=" (the level's number, 8192 for medium).

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// The first conversion only measures, the second fills the string. Passing the length explicitly
// keeps a terminator out of the result. Empty text returns early because WideCharToMultiByte
// treats a length of 0 as an error.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// On success the call returns the length without the terminator, but for a value that does not fit
// it returns the size needed, hence the upper bound. Unset, empty and too long all come back as an
// empty string.
std::wstring environment(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

// 1500 tries 20 ms apart give the 30 s. Only the existence of the go file counts, not its content.
// A timeout is no failure: main still writes the record, with "released=no".
bool waitForRelease(const std::wstring& record) {
  const std::wstring go = record + L".go";
  for (int tries = 0; tries < 1500; ++tries) {
    if (GetFileAttributesW(go.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

// Asked with size 0, the call returns the room needed including the terminator; the second call
// returns the length without it, and the resize cuts the terminator off. For C:\work that is 8,
// then 7.
std::wstring workingDirectory() {
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

// The first call is meant to fail and only reports the size. An empty result means the query
// failed. The structures returned hold pointers into this same buffer, so callers keep the vector
// alive while they read SIDs from it.
std::vector<std::byte> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  std::vector<std::byte> buffer(size);
  if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
  return buffer;
}

std::string administratorsGroup(HANDLE token) {
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof administrators;
  CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
  const std::vector<std::byte> groups = tokenInformation(token, TokenGroups);
  if (groups.empty()) return "unknown";
  const auto* list = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
  for (DWORD i = 0; i < list->GroupCount; ++i) {
    if (!EqualSid(list->Groups[i].Sid, administrators)) continue;
    // Deny-only is tested before enabled because such a group is in the token yet grants nothing;
    // a filtered administrator's token looks like this.
    if (list->Groups[i].Attributes & SE_GROUP_USE_FOR_DENY_ONLY) return "deny-only";
    return (list->Groups[i].Attributes & SE_GROUP_ENABLED) ? "enabled" : "disabled";
  }
  return "absent";
}

// Lists every privilege in the token, whether enabled or not, since the attributes are not looked
// at. A token without privileges gives an empty string, while a failed query or name lookup gives
// "unknown" for the whole list.
std::string privilegeNames(HANDLE token) {
  const std::vector<std::byte> privileges = tokenInformation(token, TokenPrivileges);
  if (privileges.empty()) return "unknown";
  const auto* list = reinterpret_cast<const TOKEN_PRIVILEGES*>(privileges.data());
  std::string names;
  for (DWORD i = 0; i < list->PrivilegeCount; ++i) {
    char name[128];
    DWORD length = sizeof name;
    LUID privilege = list->Privileges[i].Luid;
    if (!LookupPrivilegeNameA(nullptr, &privilege, name, &length)) return "unknown";
    names += (names.empty() ? "" : " ") + std::string(name, length);
  }
  return names;
}

unsigned long integrityLevel(HANDLE token) {
  const std::vector<std::byte> label = tokenInformation(token, TokenIntegrityLevel);
  if (label.empty()) return 0;
  const PSID sid = reinterpret_cast<const TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
  // The level is the last sub-authority of the label's SID: S-1-16-8192 has one, so index 0 is
  // read and gives 8192.
  return *GetSidSubAuthority(sid, *GetSidSubAuthorityCount(sid) - 1u);
}

// If the token cannot be opened, the record has only the administrators line, without
// "privileges=" and "integrity=".
std::string tokenRecord() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
    return "administrators=unknown\n";
  std::string text = "administrators=" + administratorsGroup(token) + "\n";
  text += "privileges=" + privilegeNames(token) + "\n";
  text += "integrity=" + std::to_string(integrityLevel(token)) + "\n";
  CloseHandle(token);
  return text;
}

}  // namespace

// Exit codes: 2 when no record file is named, 3 when writing or renaming fails, 0 once the record
// is in place.
int main() {
  const std::wstring record = environment(L"SOLVANE_RECORD_FILE");
  if (record.empty()) return 2;
  // The wait comes before anything is collected or written, so no record exists while the program
  // is held. Without the hold variable the wait is skipped and "released=no" is written.
  const bool released = !environment(L"SOLVANE_RECORD_HOLD").empty() && waitForRelease(record);

  std::string text = std::string("released=") + (released ? "yes" : "no") + "\n";
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // Starts at 1 to leave out the program's own name; `arguments` is null if the command line could
  // not be split.
  for (int i = 1; arguments && i < count; ++i) text += "arg=" + utf8(arguments[i]) + "\n";
  LocalFree(arguments);
  text += "cwd=" + utf8(workingDirectory()) + "\n";
  text += tokenRecord();

  // A test polling for the record sees either no file or a complete one, because the final name
  // appears only through the rename.
  const std::wstring temporary = record + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  if (!wrote || written != text.size()) return 3;
  return MoveFileExW(temporary.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
