/*
 * Provides the Linux side of the test helpers, where the host is this system itself and host paths
 * need no translation. Default settings enter the environment before main runs, so requiredEnv and
 * builtProgram find them later. Shell commands go through std::system or popen, while runProgram
 * spawns its target directly and collects its output through files in a TempDir, whose own cleanup
 * uses runCommand again.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <stdexcept>

#include "support/test_support.h"

extern char** environ;

namespace solvane::test {

namespace fs = std::filesystem;

namespace {

// Makes the build's paths visible to tests however the test program is started.
const bool kDefaultsSet = [] {
  // The last argument 0 keeps a value that is already set, so the caller's environment wins over
  // the build's defaults; a variable set to an empty text counts as set here.
  setenv("SOLVANE_TEST_SUPPORT", SOLVANE_DEFAULT_TEST_SUPPORT, 0);
  setenv("SOLVANE_BUILD_DIR", SOLVANE_DEFAULT_BUILD_DIR, 0);
  setenv("SOLVANE_DEV_PRIVATE_KEY", SOLVANE_DEFAULT_DEV_PRIVATE_KEY, 0);
  setenv("SOLVANE_DEV_PUBLIC_KEY", SOLVANE_DEFAULT_DEV_PUBLIC_KEY, 0);
  setenv("SOLVANE_DEV_NEXT_PRIVATE_KEY", SOLVANE_DEFAULT_DEV_NEXT_PRIVATE_KEY, 0);
  setenv("SOLVANE_DEV_NEXT_PUBLIC_KEY", SOLVANE_DEFAULT_DEV_NEXT_PUBLIC_KEY, 0);
  setenv("SOLVANE_BUILTIN_KEYS", SOLVANE_DEFAULT_BUILTIN_KEYS, 0);
  return true;
}();

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = fs::temp_directory_path() / ("solvane-test-" + std::to_string(random()));
    // False means the name is already taken, so another random one is tried; other errors throw at
    // once.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may leave read-only folders behind; make them writable before removal.
  runCommand("chmod -R u+rwx " + shellQuote(path_.string()) + " 2>/dev/null");
  // remove_all deletes symbolic links without following them, and the error_code overload keeps a
  // failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before the change, since getenv's pointer need not outlive it.
  // Overlapping overrides of one name must end in reverse order to restore the first value.
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

int runCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  // The status is in wait form: a shell that ends with "exit 3" gives 768, from which WEXITSTATUS
  // takes 3.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run: " + command);
  std::string output;
  std::array<char, 4096> buffer{};
  while (std::size_t read = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    output.append(buffer.data(), read);
  }
  // release() hands the stream over so that the unique_ptr does not close it a second time; pclose
  // is called here for the exit status.
  const int status = pclose(pipe.release());
  if (status != 0) throw std::runtime_error("command failed: " + command);
  return output;
}

std::string hostPath(const fs::path& path) { return path.string(); }

fs::path pathFromHost(const std::string& hostPath) { return hostPath; }

ProgramOutcome runProgram(const fs::path& program, const std::vector<std::string>& arguments) {
  const TempDir work;
  const std::string out = (work / "out").string();
  const std::string err = (work / "err").string();
  std::vector<std::string> argv{program.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  // The pointers lead into the strings of argv, which must not change or move until the spawn is
  // done.
  for (std::string& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Files rather than pipes take the output, so the program cannot block on a full pipe while this
  // process waits for its end.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, and it does not search
  // PATH for the program.
  const int error = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ProgramOutcome outcome;
  if (error != 0) {
    outcome.err = "cannot start " + argv[0];
    return outcome;
  }
  int status = 0;
  // A program ended by a signal keeps the exit code -1, but what it wrote until then is still
  // returned.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  outcome.out = readFile(work / "out");
  outcome.err = readFile(work / "err");
  return outcome;
}

fs::path builtProgram(std::string_view relative) {
  return fs::path(requiredEnv("SOLVANE_BUILD_DIR")) / relative;
}

}  // namespace solvane::test
