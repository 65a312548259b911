#pragma once

// Diagnostic trail of what the window showed: one UTF-8 line per new state code
// or status text, "<code>\t<status>", and one per game start. Written only when
// the environment names a file (SOLVANE_STATUS_LOG); UI thread only.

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
  void noteStatus(std::int32_t code, const std::wstring& status);
  // "game\tstarted" after a successful start of the game client.
  void noteGameStarted();
  // Free-form "<what>\t<detail>" line for the window's own events.
  void noteEvent(const std::string& what, const std::string& detail);

 private:
  void append(const std::string& line);

  std::wstring path_;
  std::optional<std::int32_t> lastCode_;
  std::wstring lastStatus_;
};

}  // namespace solvane::ui
