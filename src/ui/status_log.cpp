/*
 * Appends the window's status changes, failure causes and events to a log file, one escaped line
 * each. fromEnvironment picks the target: a plain path, a file below the held game folder, or
 * none. The note methods build the lines, noteStatus dropping repeats, and all of them end in
 * append, which drops a line if no file can be opened.
 */
#include "ui/status_log.h"

#include "core/update_task.h"
#include "game/install_locations.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text_conversion.h"
#include "platform/text_lines.h"

namespace solvane::ui {

namespace {

// `path` relative to `folder` when it lies inside it; empty otherwise.
std::wstring relativeInside(const std::wstring& folder, const std::wstring& path) {
  const std::wstring inside = platform::systemPath(folder);
  const std::wstring file = platform::systemPath(path);
  // A matching prefix is not enough: "C:/Game2/log" starts with "C:/Game", but the character after
  // the prefix is "2", no separator, so it counts as outside. The folder itself gives an empty
  // result too.
  if (file.size() <= inside.size() + 1 || !file.starts_with(inside)) return {};
  const wchar_t separator = file[inside.size()];
  if (separator != L'/' && separator != L'\\') return {};
  return file.substr(inside.size() + 1);
}

}  // namespace

StatusLog StatusLog::fromEnvironment() {
  std::wstring path = platform::environmentVariable(kStatusLogVariable);
  if (path.empty() || !platform::runsElevated()) return StatusLog(std::move(path));
  // Elevated, the log goes only where the launcher writes anyway.
  std::shared_ptr<const platform::HeldRoot> root = gameFolderOfThisRun();
  std::wstring relative = relativeInside(root->path(), path);
  if (relative.empty()) return StatusLog();
  return StatusLog(std::move(root), std::move(relative));
}

void StatusLog::noteStatus(std::int32_t code, const std::wstring& status,
                           const std::string& cause) {
  // lastCode_ starts without a value, so the first call writes a line whatever its code.
  if (lastCode_ != code || lastStatus_ != status) {
    lastCode_ = code;
    lastStatus_ = status;
    append("status\t" + std::to_string(code) + '\t' + platform::escapedLogField(toUtf8(status)));
  }
  if (!isFailure(static_cast<UpdateState>(code))) {
    lastCause_.clear();
    return;
  }
  // Checked apart from the status line, so a cause that arrives only after its failure code was
  // noted is still written.
  if (cause.empty() || cause == lastCause_) return;
  lastCause_ = cause;
  append("cause\t" + platform::escapedLogField(cause));
}

void StatusLog::noteGameStarted() { append("game\tstarted"); }

void StatusLog::noteEvent(const std::string& what, const std::string& detail) {
  append(platform::escapedLogField(what) + '\t' + platform::escapedLogField(detail));
}

void StatusLog::append(const std::string& line) {
  platform::FilePtr file;
  if (root_) {
    file = platform::openForAppendingBelow(*root_, relative_);
  } else if (!path_.empty()) {
    file = platform::openForAppendingNoLink(path_);
  }
  // The caller has already remembered the status or cause, so a line lost here is not tried again.
  if (!file) return;
  const std::string text = line + '\n';
  std::fwrite(text.data(), 1, text.size(), file.get());
}

}  // namespace solvane::ui
