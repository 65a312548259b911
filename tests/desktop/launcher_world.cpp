/*
 * Starts programs as child processes in a changed environment and builds the folders, game and
 * server they run against. A test goes through it in order: SetUp lays out the folders under
 * root_, publish fills site from game-src, serve puts nginx over site, and start runs a program
 * whose environment names that server. Launchers of one test share the server and the runtime
 * folder, while home decides where each keeps its data, log and output.
 */
#include "launcher_world.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <thread>

#include "support/recording_program.h"
#include "support/tls_fixture.h"

extern char** environ;

namespace solvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

ChildProcess::ChildProcess(const std::vector<std::string>& arguments,
                           const EnvironmentChanges& changes, const fs::path& output,
                           const fs::path& errors) {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      merged[name] = *value;
    } else {
      merged.erase(name);
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : merged) envText.push_back(name + "=" + value);
  // The pointers refer into envText, so it must be complete before the first is taken: a later
  // push_back could move the strings.
  std::vector<char*> envp;
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> argText(arguments);
  std::vector<char*> argv;
  for (std::string& text : argText) argv.push_back(text.data());
  argv.push_back(nullptr);
  const fs::path errorFile = errors.empty() ? output : errors;

  // The argument and environment arrays are built before the fork, so the child needs no heap
  // between fork and execve.
  pid_ = fork();
  if (pid_ == 0) {
    // O_APPEND lets both descriptors write to one file without overwriting each other, and lets a
    // second start in the same home add to it.
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
    execve(argv[0], argv.data(), envp.data());
    // Reached only if execve fails; _exit skips the exit handlers and buffered output inherited
    // from the parent.
    _exit(127);
  }
}

ChildProcess::~ChildProcess() {
  // A reaped child leaves pid_ at -1, and kill(-1) would signal every process this user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

Exit ChildProcess::waitForExit(std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137.
      return {true, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
    }
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(20ms);
  }
  return {};
}

void LauncherWorld::SetUp() {
  privateKey_ = requiredEnv("SOLVANE_DEV_PRIVATE_KEY");
  // GTEST_SKIP returns from this function only, so a derived SetUp has to ask IsSkipped before it
  // goes on.
  if (privateKey_.empty()) GTEST_SKIP() << "this build carries an outside public key";
  fs::create_directories(root_ / "game-src" / "data");
  fs::create_directories(root_ / "site");
  fs::create_directories(runtimeFolder());
  fs::permissions(runtimeFolder(), fs::perms::owner_all);
  writeRecordingProgram(root_ / "game-src" / "Solvane.exe");
  writeFile(root_ / "game-src" / "data" / "map.pak", std::string(200000, 'm'));
}

void LauncherWorld::publish(const std::string& version, const std::string& extra) {
  // The text in extra is appended unquoted, so it must begin with a space and bring its own
  // quoting.
  const int rc = runCommand(std::string(SOLVANE_PUBLISH_TOOL) + " release --game " +
                            shellQuote((root_ / "game-src").string()) + " --version " + version +
                            " --key " + shellQuote(privateKey_) + " --out " +
                            shellQuote((root_ / "site").string()) + extra + " >/dev/null");
  ASSERT_EQ(rc, 0);
}

void LauncherWorld::serve(NginxOptions options) {
  server_ = std::make_unique<NginxServer>(root_ / "site", options);
}

EnvironmentChanges LauncherWorld::environment(const fs::path& home) const {
  return {{"HOME", home.string()},
          {"XDG_DATA_HOME", (home / "data").string()},
          {"XDG_RUNTIME_DIR", runtimeFolder().string()},
          {"DISPLAY", std::nullopt},
          {"WAYLAND_DISPLAY", std::nullopt},
          {"QT_QPA_PLATFORM", "offscreen"},
          {"SOLVANE_STATUS_LOG", (home / "status.log").string()},
          {"SOLVANE_RECORD_FILE", (home / "record").string()},
          {"SOLVANE_TEST_SERVER", server_ ? server_->baseUrl() : "https://localhost:1"},
          {"SOLVANE_TEST_CA", testCertificates().caFile.string()},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

std::unique_ptr<ChildProcess> LauncherWorld::start(const fs::path& home,
                                                   std::vector<std::string> arguments,
                                                   const EnvironmentChanges& extra,
                                                   std::string program) {
  // ChildProcess opens output.txt in home, and open does not create folders.
  fs::create_directories(home);
  EnvironmentChanges env = environment(home);
  for (const auto& [name, value] : extra) env[name] = value;
  arguments.insert(arguments.begin(), program);
  return std::make_unique<ChildProcess>(arguments, env, home / "output.txt");
}

fs::path LauncherWorld::publishedArchive(const std::string& file) const {
  // to_string writes decimal, so the folder is named 268435456.
  return root_ / "site" / "patch" / std::to_string(0x10000000) / "files" / (file + ".gz");
}

}  // namespace solvane::test
