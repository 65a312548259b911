/*
 * Polls a text log by reading the whole file afresh on each look, splitting it into lines and
 * testing those, so nothing is remembered between looks. Both public waits hand a predicate to
 * waitForAny, while contains and inOrder work on a list the caller has already read.
 */
#include "status_lines.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace solvane::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string readFileIfThere(const fs::path& file) {
  std::error_code error;
  if (!fs::exists(file, error)) return {};
  try {
    return readFile(file);
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<std::string> lines(const fs::path& file) {
  std::vector<std::string> result;
  std::istringstream stream(readFileIfThere(file));
  for (std::string line; std::getline(stream, line);) {
    // A log with CRLF ends gives the same text as one with LF: "a\r\n" becomes "a".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    result.push_back(line);
  }
  return result;
}

bool contains(const std::vector<std::string>& all, const std::string& line) {
  return std::find(all.begin(), all.end(), line) != all.end();
}

bool inOrder(const std::vector<std::string>& all, const std::string& first,
             const std::string& then) {
  const auto at = std::find(all.begin(), all.end(), first);
  // The search for `then` starts at `first` itself, so two equal strings pass with one occurrence.
  return at != all.end() && std::find(at, all.end(), then) != all.end();
}

namespace {

bool waitForAny(const fs::path& log, const std::function<bool(const std::string&)>& wanted,
                std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The time is checked before each look, so a limit of zero returns false without reading the
  // log.
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> all = lines(log);
    if (std::any_of(all.begin(), all.end(), wanted)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

}  // namespace

bool waitForLine(const fs::path& log, const std::string& line,
                 std::chrono::steady_clock::duration limit) {
  return waitForAny(
      log, [&](const std::string& seen) { return seen == line; }, limit);
}

bool waitForLineStarting(const fs::path& log, const std::string& prefix,
                         std::chrono::steady_clock::duration limit) {
  return waitForAny(
      log, [&](const std::string& seen) { return seen.starts_with(prefix); }, limit);
}

}  // namespace solvane::test
