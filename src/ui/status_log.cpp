#include "ui/status_log.h"

#include "core/update_task.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text_conversion.h"

namespace solvane::ui {

StatusLog StatusLog::fromEnvironment() {
  return StatusLog(platform::environmentVariable(kStatusLogVariable));
}

void StatusLog::noteStatus(std::int32_t code, const std::wstring& status,
                           const std::string& cause) {
  if (lastCode_ != code || lastStatus_ != status) {
    lastCode_ = code;
    lastStatus_ = status;
    append("status\t" + std::to_string(code) + '\t' + toUtf8(status));
  }
  if (!isFailure(static_cast<UpdateState>(code))) {
    lastCause_.clear();
    return;
  }
  if (cause.empty() || cause == lastCause_) return;
  lastCause_ = cause;
  append("cause\t" + cause);
}

void StatusLog::noteGameStarted() { append("game\tstarted"); }

void StatusLog::noteEvent(const std::string& what, const std::string& detail) {
  append(what + '\t' + detail);
}

void StatusLog::append(const std::string& line) {
  if (path_.empty()) return;
  platform::FilePtr file = platform::openFile(path_, "ab");
  if (!file) return;
  const std::string text = line + '\n';
  std::fwrite(text.data(), 1, text.size(), file.get());
}

}  // namespace solvane::ui
