/*
 * Provides the Windows side of the test helpers for a program running under Wine, with the Linux
 * system behind it as the host. Shell commands travel through askHost, and two Wine exports
 * translate paths in both directions: hostPath for what goes out, pathFromHost for what comes in.
 * Default settings are translated and stored before main runs, so later lookups see Windows paths.
 * runProgram does not use the host for the program itself; it starts it with CreateProcessW and
 * reads its output back from a TempDir, which the host removes.
 */
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/unique_handle_win.h"
#include "support/host_broker_win.h"
#include "support/test_support.h"

namespace solvane::test {

namespace fs = std::filesystem;

namespace {

std::wstring wideFromUtf8(std::string_view text) {
  // MultiByteToWideChar treats a length of 0 as an error, so an empty text is answered here.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // The first call only counts. As the length is passed explicitly, no terminator is included: the
  // two UTF-8 bytes of "é" give a size of 1.
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

// The C runtime's copies of the environment and the process's own, which the
// programs a test starts inherit, all set through the wide table: a narrow
// value would reach the wide one converted from the code page, not UTF-8.
void setEnvironment(const std::string& name, const std::optional<std::string>& value) {
  // The runtime removes a variable that is given an empty value, so nullopt and an empty text have
  // the same effect here.
  _wputenv_s(wideFromUtf8(name).c_str(), value ? wideFromUtf8(*value).c_str() : L"");
}

// Frees the names Wine's path functions return, which come from the process heap. Inside the
// struct the plain name means the struct itself, hence the :: before the API call.
struct HeapFree {
  void operator()(void* memory) const { ::HeapFree(GetProcessHeap(), 0, memory); }
};

// Wine's own exports for its drive mapping; absent on Windows itself.
template <typename Function>
Function wineExport(const char* name) {
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name);
  if (!found) throw std::runtime_error(std::string("not running under Wine: no ") + name);
  return reinterpret_cast<Function>(reinterpret_cast<void*>(found));
}

std::optional<std::string> unixName(const fs::path& path) {
  using UnixName = char*(CDECL*)(const WCHAR*);
  // Looked up on the first call and kept. If the export is absent, the exception leaves the
  // variable uninitialized and the next call tries again.
  static const auto convert = wineExport<UnixName>("wine_get_unix_file_name");
  const std::unique_ptr<char, HeapFree> name(convert(path.c_str()));
  if (!name) return std::nullopt;
  return std::string(name.get());
}

// Makes the build's paths visible to tests however the test program is
// started, in this system's form.
const bool kDefaultsSet = [] {
  const std::pair<const char*, const char*> defaults[] = {
      {"SOLVANE_TEST_SUPPORT", SOLVANE_DEFAULT_TEST_SUPPORT},
      {"SOLVANE_BUILD_DIR", SOLVANE_DEFAULT_BUILD_DIR},
      {"SOLVANE_DEV_PRIVATE_KEY", SOLVANE_DEFAULT_DEV_PRIVATE_KEY},
      {"SOLVANE_DEV_PUBLIC_KEY", SOLVANE_DEFAULT_DEV_PUBLIC_KEY},
      {"SOLVANE_DEV_NEXT_PRIVATE_KEY", SOLVANE_DEFAULT_DEV_NEXT_PRIVATE_KEY},
      {"SOLVANE_DEV_NEXT_PUBLIC_KEY", SOLVANE_DEFAULT_DEV_NEXT_PUBLIC_KEY},
      {"SOLVANE_BUILTIN_KEYS", SOLVANE_DEFAULT_BUILTIN_KEYS},
  };
  for (const auto& [name, fallback] : defaults) {
    const char* given = std::getenv(name);
    // An empty variable counts as unset and takes the build's default.
    std::string value = given && *given ? given : fallback;
    // A leading slash marks a host path. It is replaced by its Windows form, also when the value
    // came from the environment, which is why each variable is set again below.
    if (value.starts_with('/')) value = pathFromHost(value).string();
    setEnvironment(name, value);
  }
  return true;
}();

fs::path hostTemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  // Only an absolute host path is accepted from TMPDIR; a Windows path or an empty value falls
  // back to /tmp.
  return pathFromHost(folder && folder[0] == '/' ? folder : "/tmp");
}

// One argument as the C runtime's command-line parser takes it apart again.
std::wstring quoteArgument(const std::wstring& argument) {
  // An empty argument has to be quoted or it would vanish from the command line. Without blanks or
  // quotes, backslashes are literal and the text can go as it is.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    return argument;
  }
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only in front of a quote: there each is doubled and one more escapes
    // the quote, so one backslash and a quote become three backslashes and the quote. Before other
    // characters the count stays as it was.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

platform::UniqueHandle inheritableFile(const fs::path& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable, without which the started program could not use it as a
  // standard stream.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  return platform::ownHandle(handle);
}

}  // namespace

TempDir::TempDir() {
  // Determined once per process, so a later change of TMPDIR does not move the folders.
  static const fs::path base = hostTemporaryFolder();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("solvane-test-" + std::to_string(random()));
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // Under Wine a removal from here reaches what a planted link (a host
  // symbolic link, as Wine shows it) points at, not the link: the host
  // removes the folder, links and all, read-only parts included. Without the
  // host the folder stays rather than be removed through its links.
  try {
    const std::string folder = shellQuote(hostPath(path_));
    // The semicolon drops chmod's status, so rm alone decides. Both a failed removal and an
    // exception from hostPath or the host end at the message below, and nothing is thrown out of
    // the destructor.
    if (runCommand("chmod -R u+rwx " + folder + " 2>/dev/null; rm -rf " + folder) == 0) return;
  } catch (const std::exception&) {
  }
  std::cerr << "left in place: " << path_.string() << "\n";
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  setEnvironment(name_, value);
}

ScopedEnv::~ScopedEnv() { setEnvironment(name_, previous_); }

int runCommand(const std::string& command) {
  // The current folder is sent along as a host path, so that the command can be run where this
  // program stands.
  const HostAnswer answer =
      askHost("run", {{"command", command}, {"cwd", hostPath(fs::current_path())}});
  // The payload holds standard output followed by standard error, and "out" is the length of the
  // first part: with 8 bytes and "out" at 5, the first 5 go to cout and the last 3 to cerr.
  const std::size_t outSize = static_cast<std::size_t>(answer.numbers.at("out"));
  // What the shell would have written to this program's own output.
  std::cout << answer.payload.substr(0, outSize) << std::flush;
  std::cerr << answer.payload.substr(outSize) << std::flush;
  return static_cast<int>(answer.numbers.at("status"));
}

std::string commandOutput(const std::string& command) {
  const HostAnswer answer =
      askHost("run", {{"command", command}, {"cwd", hostPath(fs::current_path())}});
  const std::size_t outSize = static_cast<std::size_t>(answer.numbers.at("out"));
  // Passed on before the status is checked, so the command's own message is visible when the
  // exception follows.
  std::cerr << answer.payload.substr(outSize) << std::flush;
  if (answer.numbers.at("status") != 0) throw std::runtime_error("command failed: " + command);
  return answer.payload.substr(0, outSize);
}

std::string hostPath(const fs::path& path) {
  // A relative path is first resolved against the current folder, which gives it the drive letter
  // that the mapping starts from. The file need not exist for this.
  const fs::path absolute = fs::absolute(path);
  if (auto name = unixName(absolute)) return *name;
  // Wine maps only paths whose folders exist: map the nearest existing one
  // and append the rest.
  fs::path existing = absolute;
  fs::path rest;
  while (existing.has_relative_path() && !fs::exists(existing)) {
    rest = existing.filename() / rest;
    existing = existing.parent_path();
  }
  const auto name = unixName(existing);
  if (!name) throw std::runtime_error("no host path for " + absolute.string());
  std::string text = *name;
  for (const fs::path& part : rest) {
    if (!text.ends_with('/')) text += '/';
    text += part.string();
  }
  return text;
}

fs::path pathFromHost(const std::string& hostPath) {
  using DosName = WCHAR*(CDECL*)(const char*);
  static const auto convert = wineExport<DosName>("wine_get_dos_file_name");
  const std::unique_ptr<WCHAR, HeapFree> name(convert(hostPath.c_str()));
  // Wine gives null for a name it cannot map. Callers get an exception then, not an empty path.
  if (!name) throw std::runtime_error("no Windows path for " + hostPath);
  return fs::path(name.get());
}

ProgramOutcome runProgram(const fs::path& program, const std::vector<std::string>& arguments) {
  // Declared before the handles and so destroyed after them: the files are closed by the time the
  // folder is removed, on the early returns too.
  const TempDir work;
  ProgramOutcome outcome;
  platform::UniqueHandle input = inheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  platform::UniqueHandle out = inheritableFile(work / "out", GENERIC_WRITE, CREATE_ALWAYS);
  platform::UniqueHandle err = inheritableFile(work / "err", GENERIC_WRITE, CREATE_ALWAYS);
  if (!input || !out || !err) {
    outcome.err = "cannot create the output files of " + program.string();
    return outcome;
  }
  std::wstring commandLine = quoteArgument(program.wstring());
  for (const std::string& argument : arguments) {
    commandLine += L" " + quoteArgument(wideFromUtf8(argument));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // Without this flag the three handles below would be ignored.
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.get();
  startup.hStdOutput = out.get();
  startup.hStdError = err.get();
  PROCESS_INFORMATION process{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant. The TRUE lets the program inherit the inheritable handles opened above.
  if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                      nullptr, &startup, &process)) {
    outcome.err = "cannot start " + program.string() + ": error " + std::to_string(GetLastError());
    return outcome;
  }
  const platform::UniqueHandle processHandle(process.hProcess);
  const platform::UniqueHandle threadHandle(process.hThread);
  DWORD code = 0;
  // The wait has no time limit, so a program that never ends blocks the test.
  if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0 &&
      GetExitCodeProcess(process.hProcess, &code)) {
    // The code is unsigned on Windows: a crash with 0xC0000005 arrives here as -1073741819.
    outcome.exitCode = static_cast<int>(code);
  }
  // The program has ended, and this process gives up its own write handles before it opens the
  // files for reading.
  out.reset();
  err.reset();
  outcome.out = readFile(work / "out");
  outcome.err = readFile(work / "err");
  return outcome;
}

fs::path builtProgram(std::string_view relative) {
  fs::path program = utf8Path(requiredEnv("SOLVANE_BUILD_DIR")) / relative;
  // Appends to the name as it stands, so a dot already in the name is kept, unlike with
  // replace_extension.
  program += ".exe";
  return program;
}

}  // namespace solvane::test
