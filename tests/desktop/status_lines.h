#pragma once

// Reading what a launcher under test wrote down: the lines of its status log
// (see ui/status_log.h), looked at while it may still be writing them.
// Portable; shared by the Linux and the Windows process tests.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace solvane::test {

inline const std::string kUpdated = "status\t9\tThe Game have been successfully updated!";
inline const std::string kAlreadyLatest = "status\t8\tLatest version already installed!";
inline const std::string kStarted = "game\tstarted";

// The file's text; empty while it is missing or cannot be read (held by its
// writer just now, on Windows): the next look reads it.
std::string readFileIfThere(const std::filesystem::path& file);
// The file's lines without line ends; none while it is missing or cannot be read.
std::vector<std::string> lines(const std::filesystem::path& file);
bool contains(const std::vector<std::string>& all, const std::string& line);
// True if `first` is logged and `then` is logged after it.
bool inOrder(const std::vector<std::string>& all, const std::string& first,
             const std::string& then);
// Waits until the log holds `line`; false if it never comes. The limit only
// stops a hung launcher from hanging the suite.
bool waitForLine(const std::filesystem::path& log, const std::string& line,
                 std::chrono::steady_clock::duration limit = std::chrono::seconds(60));

// Waits until the log holds a line that starts with `prefix`.
bool waitForLineStarting(const std::filesystem::path& log, const std::string& prefix,
                         std::chrono::steady_clock::duration limit = std::chrono::seconds(60));

}  // namespace solvane::test
