#pragma once

// Small helpers shared by the test suites: temporary folders, environment
// overrides, whole-file reads and writes, and running shell commands.

#include <filesystem>
#include <optional>
#include <string>

namespace solvane::test {

// A fresh folder under the system's temporary folder, removed with its content.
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

// Runs `command` with /bin/sh; returns its exit status (-1 if it could not run).
int runCommand(const std::string& command);
// Runs `command` and returns its standard output; throws on a non-zero exit.
std::string commandOutput(const std::string& command);
// Quotes a text for the shell.
std::string shellQuote(std::string_view text);

// The value of an environment variable the test runner sets; fails the test if absent.
std::string requiredEnv(const char* name);

}  // namespace solvane::test
