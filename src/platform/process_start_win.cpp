#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "platform/contained_files.h"
#include "platform/native_path_win.h"
#include "platform/process_start.h"
#include "platform/unique_handle_win.h"

namespace solvane::platform {

namespace {

struct SidFreer {
  void operator()(PSID sid) const noexcept { FreeSid(sid); }
};
using UniqueSid = std::unique_ptr<void, SidFreer>;

// TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE | TOKEN_QUERY | TOKEN_ADJUST_DEFAULT
constexpr DWORD kTokenAccess = 0x8B;

// The error left when every token at hand would still carry administrator
// rights: the game is not started then.
constexpr DWORD kTokenKeepsAdministratorRights = ERROR_BAD_TOKEN_TYPE;

UniqueSid mediumIntegritySid() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&authority, 1, SECURITY_MANDATORY_MEDIUM_RID, 0, 0, 0, 0, 0, 0, 0,
                                &sid)) {
    return nullptr;
  }
  return UniqueSid(sid);
}

UniqueSid administratorsSid() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                0, 0, 0, 0, 0, 0, &sid)) {
    return nullptr;
  }
  return UniqueSid(sid);
}

// What GetTokenInformation gives for `kind`, in a buffer of the size it asks
// for; empty on failure.
std::vector<std::byte> tokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
  DWORD size = 0;
  GetTokenInformation(token, kind, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<std::byte> buffer(size);
  if (!GetTokenInformation(token, kind, buffer.data(), size, &size)) return {};
  return buffer;
}

bool isStandardUserPrivilege(const LUID& privilege) {
  // What Windows gives a user who is no administrator.
  for (const wchar_t* name :
       {L"SeChangeNotifyPrivilege", L"SeShutdownPrivilege", L"SeUndockPrivilege",
        L"SeIncreaseWorkingSetPrivilege", L"SeTimeZonePrivilege"}) {
    LUID known{};
    if (LookupPrivilegeValueW(nullptr, name, &known) && known.LowPart == privilege.LowPart &&
        known.HighPart == privilege.HighPart) {
      return true;
    }
  }
  return false;
}

// True if a program started with `token` has none of an administrator's
// rights: the Administrators group at most for denying access, and no
// privilege beyond what a standard user holds (held privileges count, enabled
// or not: the program could enable them).
bool holdsNoAdministratorRights(HANDLE token) {
  const UniqueSid administrators = administratorsSid();
  const std::vector<std::byte> groups = tokenInformation(token, TokenGroups);
  const std::vector<std::byte> privileges = tokenInformation(token, TokenPrivileges);
  if (!administrators || groups.empty() || privileges.empty()) return false;
  const auto* groupList = reinterpret_cast<const TOKEN_GROUPS*>(groups.data());
  for (DWORD i = 0; i < groupList->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = groupList->Groups[i];
    if (EqualSid(group.Sid, administrators.get()) &&
        (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0) {
      return false;
    }
  }
  const auto* privilegeList = reinterpret_cast<const TOKEN_PRIVILEGES*>(privileges.data());
  for (DWORD i = 0; i < privilegeList->PrivilegeCount; ++i) {
    if (!isStandardUserPrivilege(privilegeList->Privileges[i].Luid)) return false;
  }
  return true;
}

bool lowerToMediumIntegrity(HANDLE token) {
  const UniqueSid medium = mediumIntegritySid();
  if (!medium) return false;
  TOKEN_MANDATORY_LABEL label{};
  label.Label.Sid = medium.get();
  label.Label.Attributes = SE_GROUP_INTEGRITY;
  const DWORD size = sizeof label + GetLengthSid(medium.get());
  return SetTokenInformation(token, TokenIntegrityLevel, &label, size) != FALSE;
}

// The token of the same user without elevation that the system keeps beside
// an elevated one (the user's own desktop token), as a primary token; null
// when there is none or it cannot be used to start a program.
UniqueHandle linkedToken(HANDLE own) {
  TOKEN_LINKED_TOKEN linked{};
  DWORD size = 0;
  if (!GetTokenInformation(own, TokenLinkedToken, &linked, sizeof linked, &size)) return nullptr;
  const UniqueHandle held(linked.LinkedToken);
  HANDLE primary = nullptr;
  if (!DuplicateTokenEx(held.get(), kTokenAccess, nullptr, SecurityImpersonation, TokenPrimary,
                        &primary)) {
    return nullptr;
  }
  return UniqueHandle(primary);
}

// A copy of `own` in which the Administrators group only denies access and
// every privilege but a standard user's is gone.
UniqueHandle restrictedToken(HANDLE own) {
  const UniqueSid administrators = administratorsSid();
  const std::vector<std::byte> privileges = tokenInformation(own, TokenPrivileges);
  if (!administrators || privileges.empty()) return nullptr;
  // Named one by one as well: DISABLE_MAX_PRIVILEGE alone is not honoured by
  // every implementation of the call.
  std::vector<LUID_AND_ATTRIBUTES> removed;
  const auto* privilegeList = reinterpret_cast<const TOKEN_PRIVILEGES*>(privileges.data());
  for (DWORD i = 0; i < privilegeList->PrivilegeCount; ++i) {
    if (!isStandardUserPrivilege(privilegeList->Privileges[i].Luid)) {
      removed.push_back(privilegeList->Privileges[i]);
    }
  }
  SID_AND_ATTRIBUTES denyOnly{administrators.get(), 0};
  HANDLE restricted = nullptr;
  if (!CreateRestrictedToken(own, DISABLE_MAX_PRIVILEGE, 1, &denyOnly,
                             static_cast<DWORD>(removed.size()), removed.data(), 0, nullptr,
                             &restricted)) {
    return nullptr;
  }
  return UniqueHandle(restricted);
}

// The tokens the game may start with, in the order to try them: the desktop
// user's own where the system keeps one beside the elevated token, then a
// restricted copy of this process's token; each at medium integrity and free
// of administrator rights. Empty, with the error set, when there is none:
// the game is not started with them.
std::vector<UniqueHandle> desktopUserTokens() {
  std::vector<UniqueHandle> tokens;
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), kTokenAccess, &raw)) return tokens;
  const UniqueHandle own(raw);
  UniqueHandle candidates[] = {linkedToken(own.get()), restrictedToken(own.get())};
  // Without a usable token, a refused one tells more than one not made.
  DWORD error = 0;
  for (UniqueHandle& token : candidates) {
    if (!token) {
      if (error == 0) error = GetLastError();
    } else if (!holdsNoAdministratorRights(token.get())) {
      error = kTokenKeepsAdministratorRights;
    } else if (lowerToMediumIntegrity(token.get())) {
      tokens.push_back(std::move(token));
    } else {
      error = GetLastError();
    }
  }
  if (tokens.empty()) SetLastError(error != 0 ? error : kTokenKeepsAdministratorRights);
  return tokens;
}

// The system refused to start a program with this token (not with this
// program): the next token may do.
bool tokenRefused(DWORD error) {
  return error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_BAD_IMPERSONATION_LEVEL ||
         error == ERROR_BAD_TOKEN_TYPE;
}

int lastErrorOr(int fallback) {
  const DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : fallback;
}

class ComApartment {
 public:
  ComApartment()
      : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  // An apartment already entered the same way counts; a multithreaded one does not.
  HRESULT result() const { return result_; }

 private:
  HRESULT result_;
};

}  // namespace

int startGameClient(const HeldRoot& root, const std::wstring& executable) {
  if (!root.held()) return root.refusalError() != 0 ? root.refusalError() : ERROR_PATH_NOT_FOUND;
  const std::wstring& folder = root.path();
  // Steps run in order and stop at the first failure; its error is what the
  // caller gets, whatever the clean-up does to the thread's last error.
  const std::vector<UniqueHandle> tokens = desktopUserTokens();
  if (tokens.empty()) return lastErrorOr(ERROR_ACCESS_DENIED);
  const std::wstring nativeFolder = nativePath(folder);
  // The quoted path keeps a folder with blanks whole; the client gets the one argument "-".
  std::wstring commandLine = L"\"" + nativeFolder + L"\\" + executable + L"\" -";
  int error = 0;
  for (const UniqueHandle& token : tokens) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessAsUserW(token.get(), nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nativeFolder.c_str(), &startup, &started)) {
      // The launcher keeps nothing of the client.
      CloseHandle(started.hThread);
      CloseHandle(started.hProcess);
      return 0;
    }
    error = lastErrorOr(ERROR_FILE_NOT_FOUND);
    if (!tokenRefused(static_cast<DWORD>(error))) break;
  }
  return error;
}

int startProgramIn(const std::wstring& folder, const std::wstring& program,
                   const std::wstring& parameters) {
  const ComApartment apartment;
  if (FAILED(apartment.result())) return static_cast<int>(apartment.result());
  const std::wstring nativeFolder = nativePath(folder);
  const std::wstring file = nativeFolder + L"\\" + program;
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // Done before the call returns, and failures reported by the result, never
  // in a window the worker thread would wait on.
  execute.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  execute.lpFile = file.c_str();
  execute.lpParameters = parameters.c_str();
  execute.lpDirectory = nativeFolder.c_str();
  execute.nShow = SW_SHOWDEFAULT;
  if (!ShellExecuteExW(&execute)) return lastErrorOr(ERROR_FILE_NOT_FOUND);
  return 0;
}

}  // namespace solvane::platform
