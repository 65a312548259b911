#pragma once

// Diagnostic trail of what the window showed: one UTF-8 line per new state code
// or status text, "status\t<code>\t<status>" (the status empty while files
// download), with "cause\t<why>" after a failure code,
// and one line per game start. Written only when the environment names a file
// (SOLVANE_STATUS_LOG); UI thread only.
//
// Every field is escaped, so that no text from outside (a status, a cause
// naming a server's URL or a file, a display name) can start a line of its
// own or carry control characters: a line feed becomes "\n", a carriage
// return "\r", a tab "\t", every other byte below 0x20 and 0x7F "\xNN"
// (two upper-case hex digits). A backslash stays as it is, so Windows paths
// read as they are. The file is opened without following a link and only as
// a regular file of one name. When the launcher runs elevated (Windows), the
// variable counts only when it names a file inside the game folder, which is
// then reached through the held game folder; elsewhere nothing is written.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/contained_files.h"

namespace solvane::ui {

inline constexpr const char* kStatusLogVariable = "SOLVANE_STATUS_LOG";

class StatusLog {
 public:
  // Reads the log file's name from the environment; without it nothing is written.
  static StatusLog fromEnvironment();
  // An empty path writes nothing.
  explicit StatusLog(std::wstring path = {}) : path_(std::move(path)) {}
  // The file at `relative` inside the held `root`.
  StatusLog(std::shared_ptr<const platform::HeldRoot> root, std::wstring relative)
      : root_(std::move(root)), relative_(std::move(relative)) {}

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
  std::shared_ptr<const platform::HeldRoot> root_;
  std::wstring relative_;
  std::optional<std::int32_t> lastCode_;
  std::wstring lastStatus_;
  std::string lastCause_;
};

}  // namespace solvane::ui
