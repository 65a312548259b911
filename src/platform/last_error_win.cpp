#include <windows.h>

#include <memory>

#include "platform/last_error.h"
#include "platform/text_conversion.h"

namespace solvane::platform {

namespace {

// Kept apart from the system's value, which any later call may overwrite.
thread_local int savedCode = 0;

struct LocalFreer {
  void operator()(wchar_t* text) const noexcept { LocalFree(text); }
};

}  // namespace

int savedError() { return savedCode; }

void saveError(int code) {
  savedCode = code;
  SetLastError(static_cast<DWORD>(code));
}

int currentSystemError() { return static_cast<int>(GetLastError()); }

std::string systemErrorMessage(int code) {
  if (code == 0) return {};
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
  if (length == 0) return "system error " + std::to_string(code);
  // The system's texts end in a line break, some hold more than one line.
  std::wstring text(buffer, length);
  for (wchar_t& c : text) {
    if (c == L'\r' || c == L'\n') c = L' ';
  }
  const std::size_t end = text.find_last_not_of(L' ');
  text.resize(end == std::wstring::npos ? 0 : end + 1);
  return toUtf8(text);
}

}  // namespace solvane::platform
