#pragma once

// Why a step of the update failed, kept for support and publishers. The player
// only ever sees the fixed status texts; this record travels up to the update
// task and into the diagnostic status log.

#include <string>
#include <string_view>

namespace solvane {

struct FailureCause {
  // Short phrase naming what failed: one of the kCause* phrases below.
  std::string what{};
  // The URL or path concerned (UTF-8).
  std::string target{};
  // Final HTTP status; 0 when no response arrived.
  long httpStatus = 0;
  // The transfer library's error text; empty when the transfer itself succeeded.
  std::string transferError{};
  // errno / GetLastError value, 0 if none.
  int systemError = 0;
  // The system's text for systemError.
  std::string systemMessage{};
  // Anything else that tells the case apart (expected and actual digests, sizes).
  std::string detail{};
  // True when the failure happened on this machine (disk, folders, files)
  // rather than on the network or the server.
  bool local = false;

  bool empty() const { return what.empty(); }
};

// What a fallible step that yields a value returns: the value, and the cause
// when the step failed (then `value` is whatever the step says it leaves).
template <typename T>
struct Outcome {
  T value{};
  FailureCause cause{};

  bool ok() const { return cause.empty(); }
};

// Network and server side.
inline constexpr std::string_view kCauseNoHandle = "no transfer handle";
inline constexpr std::string_view kCauseHttpStatus = "HTTP status";
inline constexpr std::string_view kCauseStalled = "transfer stalled";
inline constexpr std::string_view kCauseTooSlow = "transfer too slow";
inline constexpr std::string_view kCauseTooLarge = "response too large";
inline constexpr std::string_view kCauseCertificate = "TLS certificate refused";
inline constexpr std::string_view kCauseTls = "TLS failed";
inline constexpr std::string_view kCauseTooManyRedirects = "too many redirects";
inline constexpr std::string_view kCauseProtocol = "protocol refused";
inline constexpr std::string_view kCauseHostNotFound = "host not found";
inline constexpr std::string_view kCauseConnect = "connection failed";
inline constexpr std::string_view kCauseTransfer = "transfer failed";
// Content.
inline constexpr std::string_view kCauseDigestMismatch = "digest mismatch";
inline constexpr std::string_view kCauseUnsealFailed = "document does not open";
inline constexpr std::string_view kCauseSignatureMissing = "signature empty";
inline constexpr std::string_view kCauseSignatureInvalid = "signature invalid";
inline constexpr std::string_view kCauseUnreadableDocument = "document unreadable";
inline constexpr std::string_view kCauseNoGameVersion = "no game version";
inline constexpr std::string_view kCauseNoUsableLine = "no usable line";
inline constexpr std::string_view kCauseSerialBelowAccepted = "patch info older than accepted";
inline constexpr std::string_view kCausePatchInfoExpired = "patch info expired";
inline constexpr std::string_view kCauseVersionBelowAccepted = "game version below accepted";
inline constexpr std::string_view kCauseUnpack = "unpack";
// This machine.
inline constexpr std::string_view kCauseGameFolder = "game folder refused";
inline constexpr std::string_view kCauseCreateFolder = "create folder";
inline constexpr std::string_view kCauseCreateFile = "create file";
inline constexpr std::string_view kCauseOpen = "open";
inline constexpr std::string_view kCauseRead = "read";
inline constexpr std::string_view kCauseWrite = "write";
inline constexpr std::string_view kCauseRename = "rename";
inline constexpr std::string_view kCauseStart = "start";
inline constexpr std::string_view kCauseOutOfMemory = "out of memory";
inline constexpr std::string_view kCauseDiskSpace = "disk space";
inline constexpr std::string_view kCauseSelfUpdate = "launcher update";

// A failure of what the server sent or of the documents' content (not of this
// machine): `target` is the URL or the path (UTF-8) concerned.
FailureCause contentFailure(std::string_view what, std::string target, std::string detail = {});

// A launcher path as a cause names it: UTF-8 with the system's separators.
std::string causeTarget(const std::wstring& path);

// A failure on this machine at `path` with the error code the system reported
// for it (platform::currentSystemError() right after the failed call); fills the
// target and systemMessage.
FailureCause localFailure(std::string_view what, const std::wstring& path, int systemError);

// One line: "<what>: <target> (<details>)", the HTTP status joined to the
// phrase when it is the cause ("HTTP status 404: https://..."). Details are,
// in order and when present: detail, HTTP status, transfer error, system error
// as "error <n>: <message>". Empty for an empty cause.
std::string describeCause(const FailureCause& cause);

}  // namespace solvane
