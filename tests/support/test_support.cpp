/*
 * Implements the helpers that are the same on both systems, on top of runCommand, commandOutput
 * and hostPath, which each system's own source defines. Where a host tool does the work, the
 * helper names a file by its quoted host path and takes the result from the command's output or
 * from a file the command filled. Files are read and written in binary, so archives and digests
 * see the exact bytes.
 */
#include "support/test_support.h"

#include "platform/text_conversion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace solvane::test {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, std::string_view content) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string shellQuote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single-quoted shell text cannot hold a quote, so each one closes the text, adds an
      // escaped quote and reopens it: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

fs::path utf8Path(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string gzipped(std::string_view content) {
  const TempDir work;
  writeFile(work / "plain", content);
  return commandOutput("gzip -c -n " + shellQuote(hostPath(work / "plain")));
}

std::string sha256Of(const fs::path& file) {
  return commandOutput("sha256sum " + shellQuote(hostPath(file))).substr(0, 64);
}

std::string incompressible(std::size_t size, std::uint32_t start) {
  std::string bytes(size, '\0');
  // A 32-bit xorshift generator: a start of 1 goes through 8193 and 8193 to 270369, and the byte
  // is the top eight bits, here 0. A start of 0 would stay 0 and give nothing but zero bytes.
  std::uint32_t state = start;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state >> 24);
  }
  return bytes;
}

fs::path cachedFixture(std::string_view name, const std::string& make) {
  const fs::path folder = utf8Path(requiredEnv("SOLVANE_BUILD_DIR")) / "test-fixtures";
  const fs::path file = folder / utf8Path(name);
  if (fs::exists(file)) return file;
  fs::create_directories(folder);
  // Made under a name of its own and renamed into place, so that tests asking
  // at the same time never read half a file.
  const std::string unique =
      std::to_string(std::random_device{}()) + "-" +
      std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  const fs::path part = folder / utf8Path(std::string(name) + "." + unique + ".part");
  // The parentheses make the redirection cover all of `make`, also when it is a list of commands.
  if (runCommand("(" + make + ") > " + shellQuote(hostPath(part))) != 0) {
    fs::remove(part);
    throw std::runtime_error("cannot make the fixture " + std::string(name) + ": " + make);
  }
  fs::rename(part, file);
  return file;
}

std::string gzipBomb() {
  return readFile(
      cachedFixture("zeros-1100000000.gz", "head -c 1100000000 /dev/zero | gzip -9 -n"));
}

std::string requiredEnv(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) {
    // ADD_FAILURE does not stop the test, so the caller goes on with an empty text.
    ADD_FAILURE() << "environment variable " << name << " is not set";
    return {};
  }
  return value;
}

platform::HeldRoot heldFolder(const std::filesystem::path& folder, bool create) {
  // The path must not end in a separator: filename() would then be empty and parent_path() the
  // folder itself.
  return platform::HeldRoot::hold(toWide(folder.parent_path().string()),
                                  toWide(folder.filename().string()), create);
}

}  // namespace solvane::test
