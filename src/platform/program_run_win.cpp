#include "platform/program_run.h"

#include <windows.h>

#include "platform/text_conversion.h"
#include "platform/unique_handle_win.h"

namespace solvane::platform {

namespace {

// One argument as the C runtime's command-line parser reads it back:
// quoted, with the backslashes before a quote (and before the closing one)
// doubled.
void appendQuoted(std::wstring& line, const std::wstring& argument) {
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

}  // namespace

std::optional<int> runProgramToEnd(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  std::wstring line;
  appendQuoted(line, toWide(program));
  for (const std::string& argument : arguments) {
    line += L' ';
    appendQuoted(line, toWide(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_ERROR_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return std::nullopt;
  }
  const UniqueHandle process(started.hProcess);
  const UniqueHandle thread(started.hThread);
  DWORD code = 0;
  if (WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.get(), &code)) {
    return std::nullopt;
  }
  return static_cast<int>(code);
}

}  // namespace solvane::platform
