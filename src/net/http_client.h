#pragma once

// HTTPS GETs over one libcurl easy handle. Used on the update worker thread only.
// Every failure is reported as `false`; nothing is logged or retried. The
// client keeps the cause of its last failure for the caller to pass on.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "build_settings.h"
#include "core/failure_cause.h"

namespace solvane {

// Once per process, on the UI thread, before the first client exists.
void initHttpLibrary();

// Default stall rule: a transfer fails after more than this without a new byte.
inline constexpr std::int64_t kStallTimeoutMs = 60000;
// Redirects followed per request; one more is a failure (a loop ends there).
inline constexpr long kMaxRedirects = 10;

class HttpClient {
 public:
  // `caBundle`: CA file for verifying servers, then the only trust; empty means
  // the system trust store.
  explicit HttpClient(std::int64_t stallTimeoutMs = kStallTimeoutMs,
                      std::string caBundle = build::kCaBundle);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Releases any handle and creates a fresh one with the common options.
  // Leaves the client without a handle if creation fails.
  void reset();
  void release();

  // GET `url` + "?v=<seconds>" (cut to 511 characters) into `body`, appending.
  // True only on CURLE_OK and status 200; `body` holds what arrived either way.
  bool fetchToMemory(std::string_view url, std::string& body);

  // GET `baseUrl` + percent-escaped `remotePath` (UTF-8) into the file at
  // `localPath`, whose folder must exist. `transferTarget` receives the bytes
  // received so far; `accumulator` grows by every increase. Either may be
  // null. True only on CURLE_OK, status 200 and a file that closed cleanly; on
  // false the file may be left partly written. No request is made when the
  // file cannot be created.
  bool fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                   const std::wstring& localPath, std::atomic<std::int32_t>* transferTarget,
                   std::atomic<std::int64_t>* accumulator);
  // The same into a file the caller has opened for writing and closes, from
  // its current position; true only if every byte also left the stream's
  // buffer. A local failure's cause names no path; the caller knows it.
  bool fetchToFile(std::string_view baseUrl, std::string_view remotePath, std::FILE* file,
                   std::atomic<std::int32_t>* transferTarget,
                   std::atomic<std::int64_t>* accumulator);

  // Why the last fetch failed; empty after one that succeeded. `local` is set
  // when the failure was on this machine: the file could not be created or
  // written (a full disk), or memory ran out.
  const FailureCause& lastFailure() const { return lastFailure_; }

 private:
  void* handle_ = nullptr;  // CURL*
  std::int64_t stallTimeoutMs_;
  std::string caBundle_;
  FailureCause lastFailure_;
  // libcurl's detailed error text of the running request (CURL_ERROR_SIZE).
  std::array<char, 256> errorText_{};
};

}  // namespace solvane
