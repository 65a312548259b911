// The Windows stand-in behind writeRecordingProgram (recording_program.h):
// writes "released=", one "arg=" per argument and "cwd=" (UTF-8) into the
// file named by SOLVANE_RECORD_FILE, whole, then renamed into place. With
// SOLVANE_RECORD_HOLD set it first waits up to 30 s for "<record>.go".

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>

namespace {

// The first conversion call measures and the second fills the buffer; a single "é" needs 2 bytes.
// Empty text returns early because WideCharToMultiByte treats a length of 0 as an error.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// Unset, empty and too long all come back as an empty string: the call returns 0 for the first two
// and the needed size, at least 32768, for the last.
std::wstring environment(const wchar_t* name) {
  wchar_t buffer[32768];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 32768);
  return length > 0 && length < 32768 ? std::wstring(buffer, length) : std::wstring();
}

bool waitForRelease(const std::wstring& record) {
  const std::wstring go = record + L".go";
  // 1500 tries of 20 ms make the 30 seconds; the file only has to exist, its content is not read.
  for (int tries = 0; tries < 1500; ++tries) {
    if (GetFileAttributesW(go.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    Sleep(20);
  }
  return false;
}

std::wstring workingDirectory() {
  // Asked with size 0, the call returns the length including the terminating zero; the second call
  // returns it without, so resize drops the terminator. For C:\x that is 5, then 4.
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return folder;
}

}  // namespace

// Exit code 2 means that no record file was named, 3 that the record could not be written or
// renamed, and 0 that it is in place.
int main() {
  const std::wstring record = environment(L"SOLVANE_RECORD_FILE");
  if (record.empty()) return 2;
  // Without a hold there is no wait and the record says "no"; a hold that times out also says
  // "no", and the record is written all the same.
  const bool released = !environment(L"SOLVANE_RECORD_HOLD").empty() && waitForRelease(record);

  std::string text = std::string("released=") + (released ? "yes" : "no") + "\n";
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  // Argument 0, the program name, is skipped. If the command line could not be split, the pointer
  // is null and no "arg=" lines are written.
  for (int i = 1; arguments && i < count; ++i) text += "arg=" + utf8(arguments[i]) + "\n";
  LocalFree(arguments);
  text += "cwd=" + utf8(workingDirectory()) + "\n";

  // The temporary name lies beside the record, so the final move is a rename within one folder and
  // a test waiting for the record does not find it half written.
  const std::wstring temporary = record + L".tmp";
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 3;
  DWORD written = 0;
  const BOOL wrote =
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  // The file was opened without sharing, so the handle must be closed before the rename or the
  // move would fail.
  CloseHandle(file);
  if (!wrote || written != text.size()) return 3;
  return MoveFileExW(temporary.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 3;
}
