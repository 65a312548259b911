#include "support/recording_program.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "support/test_support.h"

namespace solvane::test {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kScript = R"sh(#!/bin/sh
record="$SOLVANE_RECORD_FILE"
released=no
if [ -n "$SOLVANE_RECORD_HOLD" ]; then
  tries=0
  while [ $tries -lt 1500 ]; do
    if [ -e "$record.go" ]; then released=yes; break; fi
    sleep 0.02
    tries=$((tries + 1))
  done
fi
{
  printf 'released=%s\n' "$released"
  for argument in "$@"; do printf 'arg=%s\n' "$argument"; done
  printf 'cwd=%s\n' "$(pwd)"
  printf 'uid=%s\n' "$(id -u)"
  printf 'gid=%s\n' "$(id -g)"
  printf 'groups=%s\n' "$(id -G)"
  printf 'sid=%s\n' "$(ps -o sid= -p $$ | tr -d ' ')"
} > "$record.tmp" && mv "$record.tmp" "$record"
)sh";

RecordedStart parseRecord(const std::string& text) {
  RecordedStart start;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "arg") start.arguments.push_back(value);
    if (key == "cwd") start.workingDirectory = value;
    if (key == "uid") start.uid = static_cast<unsigned>(std::stoul(value));
    if (key == "gid") start.gid = static_cast<unsigned>(std::stoul(value));
    if (key == "groups") start.groups = value;
    if (key == "sid") start.session = std::stol(value);
    if (key == "released") start.released = value == "yes";
  }
  return start;
}

}  // namespace

void writeRecordingProgram(const fs::path& path) {
  writeFile(path, kScript);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                            fs::perms::others_read);
}

std::optional<RecordedStart> waitForRecord(const fs::path& record) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record)) {
    if (std::chrono::steady_clock::now() > giveUp) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return parseRecord(readFile(record));
}

}  // namespace solvane::test
