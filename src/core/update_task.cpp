#include "core/update_task.h"

#include "core/text_table.h"
#include "core/versions.h"

namespace solvane {

UpdateTask::UpdateTask()
    : statusText_(TextTable::MsgInitializing), versionText_(formatVersionLine(0, 0)) {}

std::wstring UpdateTask::statusText() const {
  std::lock_guard lock(textMutex_);
  return statusText_;
}

void UpdateTask::setStatusText(std::wstring_view text) {
  // The copy is made before locking and, declared first, is destroyed after the lock is released,
  // so allocating and freeing the text never hold up a reader.
  std::wstring copy(text);
  std::lock_guard lock(textMutex_);
  statusText_.swap(copy);
}

std::wstring UpdateTask::versionText() const {
  std::lock_guard lock(textMutex_);
  return versionText_;
}

void UpdateTask::setVersionText(std::int32_t installedGameVersion, std::int32_t latestGameVersion) {
  std::wstring line = formatVersionLine(installedGameVersion, latestGameVersion);
  std::lock_guard lock(textMutex_);
  versionText_.swap(line);
}

std::string UpdateTask::failureCause() const {
  std::lock_guard lock(textMutex_);
  return failureCause_;
}

void UpdateTask::setFailureCause(std::string cause) {
  std::lock_guard lock(textMutex_);
  failureCause_.swap(cause);
}

std::string UpdateTask::downloadSummary() const {
  std::lock_guard lock(textMutex_);
  return downloadSummary_;
}

void UpdateTask::setDownloadSummary(std::string summary) {
  std::lock_guard lock(textMutex_);
  downloadSummary_.swap(summary);
}

}  // namespace solvane
