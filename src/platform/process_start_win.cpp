#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <memory>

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

UniqueSid mediumIntegritySid() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_MANDATORY_LABEL_AUTHORITY;
  PSID sid = nullptr;
  if (!AllocateAndInitializeSid(&authority, 1, SECURITY_MANDATORY_MEDIUM_RID, 0, 0, 0, 0, 0, 0, 0,
                                &sid)) {
    return nullptr;
  }
  return UniqueSid(sid);
}

// A copy of this process's token whose integrity level is medium: the
// player's own rights, whatever this process was elevated to.
UniqueHandle mediumIntegrityToken() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), kTokenAccess, &raw)) return nullptr;
  const UniqueHandle own(raw);
  if (!DuplicateTokenEx(own.get(), 0, nullptr, SecurityImpersonation, TokenPrimary, &raw)) {
    return nullptr;
  }
  UniqueHandle lowered(raw);
  const UniqueSid medium = mediumIntegritySid();
  if (!medium) return nullptr;
  TOKEN_MANDATORY_LABEL label{};
  label.Label.Sid = medium.get();
  label.Label.Attributes = SE_GROUP_INTEGRITY;
  const DWORD size = sizeof label + GetLengthSid(medium.get());
  if (!SetTokenInformation(lowered.get(), TokenIntegrityLevel, &label, size)) return nullptr;
  return lowered;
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
  const UniqueHandle token = mediumIntegrityToken();
  if (!token) return lastErrorOr(ERROR_ACCESS_DENIED);
  const std::wstring nativeFolder = nativePath(folder);
  // The quoted path keeps a folder with blanks whole; the client gets the one argument "-".
  std::wstring commandLine = L"\"" + nativeFolder + L"\\" + executable + L"\" -";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessAsUserW(token.get(), nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0,
                            nullptr, nativeFolder.c_str(), &startup, &started)) {
    return lastErrorOr(ERROR_FILE_NOT_FOUND);
  }
  // The launcher keeps nothing of the client.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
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
