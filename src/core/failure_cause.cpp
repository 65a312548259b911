/*
 * Builds the records that say why an update step failed and turns them into text for the log. One
 * builder is for bad content from the server, the other for failures on this machine, and the
 * local flag tells them apart. describeCause then flattens either kind into one line.
 */
#include "core/failure_cause.h"

#include <vector>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text_conversion.h"

namespace solvane {

FailureCause contentFailure(std::string_view what, std::string target, std::string detail) {
  FailureCause cause;
  cause.what = what;
  cause.target = std::move(target);
  cause.detail = std::move(detail);
  return cause;
}

std::string causeTarget(const std::wstring& path) { return toUtf8(platform::systemPath(path)); }

// The caller passes the error code in, because the path conversion and message lookup done here
// could change the system's own last error.
FailureCause localFailure(std::string_view what, const std::wstring& path, int systemError) {
  FailureCause cause;
  cause.what = what;
  cause.target = causeTarget(path);
  cause.systemError = systemError;
  cause.systemMessage = platform::systemErrorMessage(systemError);
  cause.local = true;
  return cause;
}

std::string describeCause(const FailureCause& cause) {
  // Only the phrase decides emptiness, so a record with a target or an error code but no phrase
  // still gives an empty line.
  if (cause.empty()) return {};
  const bool statusIsTheCause = cause.what == kCauseHttpStatus && cause.httpStatus != 0;
  std::string line = cause.what;
  if (statusIsTheCause) {
    line += ' ';
    line += std::to_string(cause.httpStatus);
  }
  if (!cause.target.empty()) line += ": " + cause.target;

  std::vector<std::string> details;
  if (!cause.detail.empty()) details.push_back(cause.detail);
  // With any other phrase the status is only a detail, as in "digest mismatch: <target> (HTTP
  // status 200)".
  if (cause.httpStatus != 0 && !statusIsTheCause) {
    details.push_back("HTTP status " + std::to_string(cause.httpStatus));
  }
  if (!cause.transferError.empty()) details.push_back(cause.transferError);
  if (cause.systemError != 0) {
    std::string error = "error " + std::to_string(cause.systemError);
    if (!cause.systemMessage.empty()) error += ": " + cause.systemMessage;
    details.push_back(error);
  }
  for (std::size_t i = 0; i < details.size(); ++i) {
    line += i == 0 ? " (" : "; ";
    line += details[i];
  }
  if (!details.empty()) line += ")";
  // Always one line of one field: a line break or TAB in a library's text or a
  // path would split the log line.
  for (char& c : line) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  return line;
}

}  // namespace solvane
