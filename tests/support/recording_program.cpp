/*
 * Polls for the record a started program leaves behind and turns its key=value lines into a
 * RecordedStart. waitForRecord retries both a missing file and one that cannot be opened yet until
 * its deadline passes; parseRecord then splits the text, ignoring keys it does not know.
 */
#include "support/recording_program.h"

#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace solvane::test {

namespace fs = std::filesystem;

namespace {

RecordedStart parseRecord(const std::string& text) {
  RecordedStart start;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    // Only the first '=' separates, so "arg=a=b" gives the argument "a=b".
    const std::string value = line.substr(equals + 1);
    if (key == "arg") start.arguments.push_back(value);
    if (key == "cwd") start.workingDirectory = value;
    if (key == "uid") start.uid = static_cast<unsigned>(std::stoul(value));
    if (key == "gid") start.gid = static_cast<unsigned>(std::stoul(value));
    if (key == "groups") start.groups = value;
    if (key == "sid") start.session = std::stol(value);
    if (key == "released") start.released = value == "yes";
    if (key == "administrators") start.administrators = value;
    if (key == "privileges") start.privileges = value;
    if (key == "integrity") start.integrity = std::stoul(value);
  }
  return start;
}

}  // namespace

std::optional<RecordedStart> waitForRecord(const fs::path& record) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (true) {
    // Windows refuses to open a file for a moment after it was renamed into
    // place, while the renaming handle is still open.
    if (fs::exists(record)) {
      // A runtime_error from readFile means try again; the logic_errors that std::stoul and
      // std::stol throw for a malformed number pass through to the caller.
      try {
        return parseRecord(readFile(record));
      } catch (const std::runtime_error&) {
      }
    }
    if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace solvane::test
