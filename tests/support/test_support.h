#pragma once

// Small helpers shared by the test suites: temporary folders, environment
// overrides, whole-file reads and writes, host commands and programs of the
// build.
//
// The host is the machine whose programs the tests use (/bin/sh, nginx,
// python3, openssl, gzip): for the Linux build this process's own system;
// for the Windows build, which runs under Wine, the Linux system behind it,
// reached through tests/support/host_broker.py. Paths handed to the host go
// through hostPath().

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/contained_files.h"

namespace solvane::test {

// `folder` held as a root below its parent (made when missing and `create`),
// as the launcher holds its game folder for one run.
platform::HeldRoot heldFolder(const std::filesystem::path& folder, bool create = true);

// A fresh folder under the host's temporary folder (so that host programs see
// it too), removed with its content by the host, so that links planted in it
// go and what they point at stays.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as a launcher path (wide text).
  std::wstring wide() const { return path_.wstring(); }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or unsets, with nullopt) an environment variable for the object's lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

void writeFile(const std::filesystem::path& path, std::string_view content);
std::string readFile(const std::filesystem::path& path);

// Bytes gzip cannot shrink, so an archive is as large as its file; the same
// starting state gives the same bytes.
std::string incompressible(std::size_t size, std::uint32_t start = 2463534242u);

// A real gzip archive of `content`, made by the gzip command (no name, no
// time in its header).
std::string gzipped(std::string_view content);
// A file's SHA-256 as the sha256sum command gives it: 64 lowercase hex digits.
std::string sha256Of(const std::filesystem::path& file);

// Runs `command` with the host's /bin/sh; returns its exit status (-1 if it
// could not run or ended by a signal).
int runCommand(const std::string& command);
// Runs `command` and returns its standard output; throws on a non-zero exit.
std::string commandOutput(const std::string& command);
// Quotes a text for the shell.
std::string shellQuote(std::string_view text);

// The path as the host's programs name it: the path itself on Linux, the
// Unix path behind the drive letter under Wine.
std::string hostPath(const std::filesystem::path& path);
// A host program's name for a file as this program names it.
std::filesystem::path pathFromHost(const std::string& hostPath);
// A path from UTF-8 text on every system (Windows reads a plain narrow string
// in its ANSI code page; std::filesystem::path::string() gives UTF-8 back).
std::filesystem::path utf8Path(std::string_view text);

struct ProgramOutcome {
  int exitCode = -1;  // -1: did not start or did not end normally
  std::string out;
  std::string err;
};
// Runs `program` with `arguments` (UTF-8, no shell in between), waits for
// it and collects its standard output and error.
ProgramOutcome runProgram(const std::filesystem::path& program,
                          const std::vector<std::string>& arguments);
// A program this build made: `relative` to the build folder, without the
// system's suffix for programs ("tools/publisher/solvane-publish").
std::filesystem::path builtProgram(std::string_view relative);

// A fixture file that takes seconds to make, made once per build folder by the
// host shell command `make` (which writes it to its standard output) and kept
// there for later runs: its path. Throws if the command fails.
std::filesystem::path cachedFixture(std::string_view name, const std::string& make);

// 1.1 GB of zeros in about 1 MiB of gzip (cachedFixture): what a hostile
// server sends as a small document.
std::string gzipBomb();

// The value of an environment variable the test runner sets; fails the test if absent.
std::string requiredEnv(const char* name);

}  // namespace solvane::test
