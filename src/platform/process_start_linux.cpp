#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/contained_files.h"
#include "platform/files.h"
#include "platform/held_root_linux.h"
#include "platform/native_path_linux.h"
#include "platform/process_start.h"
#include "platform/root_owned_linux.h"
#include "platform/text_conversion.h"
#include "platform/unique_fd_linux.h"
#include "platform/user_accounts_linux.h"

extern char** environ;

namespace solvane::platform {

namespace {

struct DetachedStart {
  std::wstring program;                 // path of the executable
  std::vector<std::wstring> arguments;  // after the program name
  std::wstring workingDirectory;
  // When set, the working directory is this open folder instead, and
  // `program` is run by its last name inside it.
  int workingFolder = -1;
  // Runs the program in a session of its own, apart from the launcher's terminal.
  bool ownSession = false;
  // When the launcher runs as root on behalf of another user (started through
  // sudo or pkexec), the program runs as that user, with that user's groups;
  // EINVAL when that user cannot be determined, and nothing is started.
  bool asInvokingUser = false;
};

struct Credentials {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Everything the child needs, built before the fork: after it only
// async-signal-safe calls are allowed.
struct PreparedStart {
  std::string program;
  std::vector<std::string> argumentTexts;
  std::vector<char*> argv;
  std::string workingDirectory;
  int workingFolder = -1;
  std::string programInFolder;
  bool ownSession = false;
  std::optional<Credentials> credentials;
};

// The user on whose behalf root runs the launcher: sudo's SUDO_UID or pkexec's
// PKEXEC_UID, with the group and groups of that user's account. Nothing when
// the launcher is not root, was not started through either, or for root
// itself. EINVAL when such a user is named but has no account: root then
// starts nothing rather than start it as root.
int invokingUser(std::optional<Credentials>& credentials) {
  credentials.reset();
  if (geteuid() != 0) return 0;
  const InvokerVariable named = invokerVariable();
  if (!named.variable) return 0;
  if (!named.uid) return EINVAL;
  if (*named.uid == 0) return 0;
  const auto user = userAccount(*named.uid);
  if (!user) return EINVAL;
  credentials = Credentials{user->uid, user->gid, groupsOf(*user)};
  return 0;
}

[[noreturn]] void reportAndExit(int errorPipe, int error) {
  // The parent reads the error; a failed write only loses the reason.
  [[maybe_unused]] const ssize_t written = write(errorPipe, &error, sizeof error);
  _exit(127);
}

[[noreturn]] void becomeProgram(const PreparedStart& start, int errorPipe) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  // Only standard input, output and error reach the program; the error pipe
  // closes by itself when exec succeeds.
  syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
  if (const auto& user = start.credentials) {
    if (setgroups(user->groups.size(), user->groups.data()) != 0) reportAndExit(errorPipe, errno);
    if (setgid(user->gid) != 0) reportAndExit(errorPipe, errno);
    if (setuid(user->uid) != 0) reportAndExit(errorPipe, errno);
  }
  if (start.workingFolder >= 0) {
    if (fchdir(start.workingFolder) != 0) reportAndExit(errorPipe, errno);
    execve(start.programInFolder.c_str(), start.argv.data(), environ);
    reportAndExit(errorPipe, errno);
  }
  if (chdir(start.workingDirectory.c_str()) != 0) reportAndExit(errorPipe, errno);
  execve(start.program.c_str(), start.argv.data(), environ);
  reportAndExit(errorPipe, errno);
}

// The first child only forks the program and ends, so the program is
// re-parented and never becomes the launcher's zombie.
[[noreturn]] void runIntermediate(const PreparedStart& start, int errorPipe) {
  if (start.ownSession && setsid() < 0) reportAndExit(errorPipe, errno);
  const pid_t program = fork();
  if (program < 0) reportAndExit(errorPipe, errno);
  if (program == 0) becomeProgram(start, errorPipe);
  _exit(0);
}

int waitForIntermediate(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 0;  // already reaped (SIGCHLD ignored): the pipe tells
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : ECHILD;
}

int readChildError(int errorPipe) {
  int error = 0;
  ssize_t got;
  do {
    got = read(errorPipe, &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return 0;  // closed by a successful exec
  if (got != static_cast<ssize_t>(sizeof error)) return EIO;
  return error != 0 ? error : EIO;
}

int startDetached(const DetachedStart& start) {
  PreparedStart prepared;
  prepared.program = nativePath(start.program);
  prepared.argumentTexts.push_back(prepared.program);
  // Arguments are text, not paths: their backslashes stay.
  for (const auto& argument : start.arguments) prepared.argumentTexts.push_back(toUtf8(argument));
  for (auto& text : prepared.argumentTexts) prepared.argv.push_back(text.data());
  prepared.argv.push_back(nullptr);
  prepared.workingDirectory = nativePath(start.workingDirectory);
  prepared.workingFolder = start.workingFolder;
  prepared.programInFolder = "./" + prepared.program.substr(prepared.program.rfind('/') + 1);
  prepared.ownSession = start.ownSession;
  if (start.asInvokingUser) {
    if (const int error = invokingUser(prepared.credentials)) return error;
  }

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return errno;
  UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  const pid_t child = fork();
  if (child < 0) return errno;
  if (child == 0) runIntermediate(prepared, writeEnd.get());
  writeEnd.reset();
  const int intermediateError = waitForIntermediate(child);
  const int error = readChildError(readEnd.get());
  return error != 0 ? error : intermediateError;
}

std::vector<std::wstring> splitParameters(const std::wstring& parameters) {
  std::vector<std::wstring> arguments;
  std::size_t start = 0;
  while (start < parameters.size()) {
    const std::size_t begin = parameters.find_first_not_of(L" \t", start);
    if (begin == std::wstring::npos) break;
    std::size_t end = parameters.find_first_of(L" \t", begin);
    if (end == std::wstring::npos) end = parameters.size();
    arguments.push_back(parameters.substr(begin, end - begin));
    start = end;
  }
  return arguments;
}

}  // namespace

int startGameClient(const HeldRoot& root, const std::wstring& executable) {
  // A folder the hold refused for what it is (a link, another's) is not permitted.
  if (!root.held()) return root.refusalError() != 0 ? root.refusalError() : EPERM;
  const std::wstring program = root.path() + L"/" + executable;
  std::optional<Credentials> player;
  if (const int error = invokingUser(player)) return error;
  // Root on its own behalf runs only a program that root alone controls, and
  // looks before it lends the file the right to run. Nobody else can change
  // the folders on its way, so the checked file is the one that starts.
  UniqueFd checked;
  if (geteuid() == 0 && !player) {
    checked = openRootOwnedFile(nativePath(root.path()), toUtf8(executable));
    if (!checked) return errno;
  }
  makeExecutableBelow(root, executable);
  return startDetached({.program = program,
                        .arguments = {L"-"},
                        .workingDirectory = root.path(),
                        .workingFolder = root.native().fd.get(),
                        .ownSession = false,
                        .asInvokingUser = true});
}

int startProgramIn(const std::wstring& folder, const std::wstring& program,
                   const std::wstring& parameters) {
  const std::wstring path = folder + L"\\" + program;
  makeExecutable(path);
  return startDetached({.program = path,
                        .arguments = splitParameters(parameters),
                        .workingDirectory = folder,
                        .ownSession = true,
                        .asInvokingUser = false});
}

}  // namespace solvane::platform
