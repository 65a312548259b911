#pragma once

// Diagnostic trail of what the window showed: one UTF-8 line per new state code
// or status text, "status\t<code>\t<status>" (the status empty while files
// download), with "cause\t<why>" after a failure code,
// and one line per game start. Written only when the environment names a file
// (SOLVANE_STATUS_LOG); UI thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace solvane::ui {

inline constexpr const char* kStatusLogVariable = "SOLVANE_STATUS_LOG";

class StatusLog {
 public:
  // Reads the log file's name from the environment; without it nothing is written.
  static StatusLog fromEnvironment();
  // An empty path writes nothing.
  explicit StatusLog(std::wstring path = {}) : path_(std::move(path)) {}

  // Appends a line when the code or the text differs from the last one noted.
  // At a failure code (above 9) a non-empty `cause` (the task's failureCause)
  // is written as "cause\t<cause>", once until the code falls to 9 or below or
  // the cause changes.
  void noteStatus(std::int32_t code, const std::wstring& status, const std::string& cause = {});
  // "game\tstarted" after a successful start of the game client.
  void noteGameStarted();
  // Free-form "<what>\t<detail>" line for the window's own events.
  void noteEvent(const std::string& what, const std::string& detail);

 private:
  void append(const std::string& line);

  std::wstring path_;
  std::optional<std::int32_t> lastCode_;
  std::wstring lastStatus_;
  std::string lastCause_;
};

}  // namespace solvane::ui
