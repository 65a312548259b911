#include "net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

static_assert(CURL_ERROR_SIZE <= 256, "the error text buffer must hold CURL_ERROR_SIZE bytes");

using Clock = std::chrono::steady_clock;

// Per-request state handed to the progress callback.
struct TransferProgress {
  std::atomic<std::int32_t>* transferTarget = nullptr;
  std::atomic<std::int64_t>* accumulator = nullptr;
  std::int32_t lastReceived = 0;
  // Moves forward whenever a byte arrives. A steady clock, so that a change of
  // the system time neither aborts a live transfer nor keeps a dead one.
  Clock::time_point lastActivity = Clock::now();
  std::chrono::milliseconds stallTimeout{kStallTimeoutMs};
  bool stalled = false;
};

struct MemorySink {
  std::string* body = nullptr;
  bool outOfMemory = false;
};

struct FileSink {
  std::FILE* file = nullptr;
  bool failed = false;
  int error = 0;
};

// Wall-clock seconds since 1970-01-01 UTC: the cache-busting number.
std::uint64_t nowSeconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

CURL* curlHandle(void* handle) { return static_cast<CURL*>(handle); }

// Nothing may be thrown through libcurl's C frames: a failed allocation
// becomes a short count, which ends the transfer with CURLE_WRITE_ERROR.
size_t appendToBuffer(char* data, size_t size, size_t count, void* state) {
  auto& sink = *static_cast<MemorySink*>(state);
  try {
    sink.body->append(data, size * count);
  } catch (...) {
    sink.outOfMemory = true;
    return 0;
  }
  return size * count;
}

size_t writeToFile(char* data, size_t size, size_t count, void* state) {
  auto& sink = *static_cast<FileSink*>(state);
  const size_t written = std::fwrite(data, size, count, sink.file);
  if (written < count && !sink.failed) {
    sink.failed = true;
    sink.error = platform::lastSystemError();
  }
  return written;
}

int onTransferProgress(void* state, curl_off_t /*downloadTotal*/, curl_off_t downloadReceived,
                       curl_off_t /*uploadTotal*/, curl_off_t /*uploadSent*/) {
  auto& progress = *static_cast<TransferProgress*>(state);
  // The model counts in 32 bits; the wrap is computed unsigned to stay defined.
  const auto received = static_cast<std::int32_t>(static_cast<std::uint32_t>(downloadReceived));
  const auto delta = static_cast<std::int32_t>(static_cast<std::uint32_t>(received) -
                                               static_cast<std::uint32_t>(progress.lastReceived));
  const Clock::time_point now = Clock::now();
  if (delta > 0) progress.lastActivity = now;
  if (now - progress.lastActivity > progress.stallTimeout) {
    progress.stalled = true;
    return 1;
  }
  progress.lastReceived = received;
  if (progress.transferTarget) progress.transferTarget->store(received);
  if (progress.accumulator) progress.accumulator->fetch_add(delta);
  return 0;
}

std::string_view transferPhrase(CURLcode result, bool stalled) {
  if (stalled) return kCauseStalled;
  switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return kCauseCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
      return kCauseTls;
    case CURLE_TOO_MANY_REDIRECTS:
      return kCauseTooManyRedirects;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return kCauseProtocol;
    case CURLE_COULDNT_RESOLVE_HOST:
      return kCauseHostNotFound;
    case CURLE_COULDNT_CONNECT:
      return kCauseConnect;
    default:
      return kCauseTransfer;
  }
}

// Runs the prepared request; an empty cause only on CURLE_OK with a final
// status of 200.
FailureCause performRequest(CURL* curl, const std::string& url, curl_write_callback write,
                            void* sink, TransferProgress& progress, char* errorText) {
  errorText[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (result == CURLE_OK && status == 200) return {};

  FailureCause cause;
  cause.target = url;
  cause.httpStatus = status;
  if (result == CURLE_OK) {
    cause.what = kCauseHttpStatus;
    return cause;
  }
  cause.what = transferPhrase(result, progress.stalled);
  cause.transferError = errorText[0] != '\0' ? errorText : curl_easy_strerror(result);
  if (progress.stalled) {
    cause.detail = "no data for more than " + std::to_string(progress.stallTimeout.count()) + " ms";
  }
  return cause;
}

FailureCause noHandle(std::string target) {
  FailureCause cause;
  cause.what = kCauseNoHandle;
  cause.target = std::move(target);
  return cause;
}

// A failure of the local sink replaces the transfer's own account of it
// (libcurl only sees a short write), keeping the status and its text.
FailureCause sinkFailure(std::string_view what, const std::wstring& path, int error,
                         const FailureCause& transfer) {
  FailureCause cause = localFailure(what, path, error);
  cause.httpStatus = transfer.httpStatus;
  cause.transferError = transfer.transferError;
  return cause;
}

struct CurlFree {
  void operator()(char* text) const noexcept { curl_free(text); }
};

}  // namespace

void initHttpLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

HttpClient::HttpClient(std::int64_t stallTimeoutMs, std::string caBundle)
    : stallTimeoutMs_(stallTimeoutMs), caBundle_(std::move(caBundle)) {}

HttpClient::~HttpClient() { release(); }

void HttpClient::release() {
  if (handle_) curl_easy_cleanup(curlHandle(handle_));
  handle_ = nullptr;
}

void HttpClient::reset() {
  release();
  CURL* curl = curl_easy_init();
  if (!curl) return;
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 60L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip,deflate");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // Each hop of a redirect loop would restart the stall clock: bound the hops.
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Only verified peers: neither a request nor a redirect may use plain HTTP.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText_.data());
  if (!caBundle_.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle_.c_str());
    // The bundle is the only trust: the CA folder compiled into libcurl
    // (the system's) would otherwise be consulted beside it.
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  handle_ = curl;
}

bool HttpClient::fetchToMemory(std::string_view url, std::string& body) {
  lastFailure_ = {};
  if (!handle_) {
    lastFailure_ = noHandle(std::string(url));
    return false;
  }
  TransferProgress progress{nullptr, nullptr, 0, Clock::now(),
                            std::chrono::milliseconds(stallTimeoutMs_)};
  // The request URL lives in a 512-byte buffer: anything past 511 characters
  // is cut, even the cache-busting number.
  std::string requestUrl(url);
  requestUrl += "?v=" + std::to_string(nowSeconds());
  if (requestUrl.size() > 511) requestUrl.resize(511);
  MemorySink sink{&body};
  lastFailure_ = performRequest(curlHandle(handle_), requestUrl, appendToBuffer, &sink, progress,
                                errorText_.data());
  if (sink.outOfMemory) {
    const FailureCause transfer = lastFailure_;
    lastFailure_ = FailureCause{};
    lastFailure_.what = kCauseOutOfMemory;
    lastFailure_.target = requestUrl;
    lastFailure_.httpStatus = transfer.httpStatus;
    lastFailure_.local = true;
  }
  return lastFailure_.empty();
}

bool HttpClient::fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                             const std::wstring& localPath,
                             std::atomic<std::int32_t>* transferTarget,
                             std::atomic<std::int64_t>* accumulator) {
  lastFailure_ = {};
  if (!handle_) {
    lastFailure_ = noHandle(std::string(baseUrl) + std::string(remotePath));
    return false;
  }
  platform::FilePtr file = platform::openFile(localPath, "wb");
  if (!file) {
    lastFailure_ = localFailure(kCauseCreateFile, localPath, platform::lastSystemError());
    return false;
  }
  const bool fetched = fetchToFile(baseUrl, remotePath, file.get(), transferTarget, accumulator);
  const bool closed = std::fclose(file.release()) == 0;
  if (fetched && !closed) {
    lastFailure_ = sinkFailure(kCauseWrite, localPath, platform::lastSystemError(), lastFailure_);
  }
  if (lastFailure_.local && lastFailure_.target.empty()) {
    lastFailure_.target = causeTarget(localPath);
  }
  return fetched && closed;
}

bool HttpClient::fetchToFile(std::string_view baseUrl, std::string_view remotePath, std::FILE* file,
                             std::atomic<std::int32_t>* transferTarget,
                             std::atomic<std::int64_t>* accumulator) {
  lastFailure_ = {};
  if (!handle_) {
    lastFailure_ = noHandle(std::string(baseUrl) + std::string(remotePath));
    return false;
  }
  if (remotePath.size() > static_cast<std::size_t>(INT_MAX)) {
    lastFailure_.what = kCauseTransfer;
    lastFailure_.detail = "remote path too long";
    return false;
  }
  TransferProgress progress{transferTarget, accumulator, 0, Clock::now(),
                            std::chrono::milliseconds(stallTimeoutMs_)};
  const std::unique_ptr<char, CurlFree> escaped(curl_easy_escape(
      curlHandle(handle_), remotePath.data(), static_cast<int>(remotePath.size())));
  if (!escaped) {
    lastFailure_.what = kCauseTransfer;
    lastFailure_.target = std::string(baseUrl);
    lastFailure_.detail = "remote path could not be escaped";
    return false;
  }
  const std::string url = std::string(baseUrl) + escaped.get();
  FileSink sink{file};
  lastFailure_ =
      performRequest(curlHandle(handle_), url, writeToFile, &sink, progress, errorText_.data());
  // The last buffered piece reaches the system only when flushed; a flush
  // that fails (disk full) means the file is incomplete, whatever the server did.
  const bool flushed = std::fflush(file) == 0;
  const int flushError = flushed ? 0 : platform::lastSystemError();
  if (sink.failed) {
    lastFailure_ = sinkFailure(kCauseWrite, {}, sink.error, lastFailure_);
  } else if (!flushed) {
    lastFailure_ = sinkFailure(kCauseWrite, {}, flushError, lastFailure_);
  }
  return lastFailure_.empty();
}

}  // namespace solvane
