#include "net/http_client.h"

#include <curl/curl.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <memory>
#include <mutex>

#include "game/install_locations.h"
#include "platform/files.h"

namespace solvane {

namespace {

// Per-request state handed to the progress callback.
struct TransferProgress {
  std::atomic<std::int32_t>* transferTarget = nullptr;
  std::atomic<std::int64_t>* accumulator = nullptr;
  std::int32_t lastReceived = 0;
  std::int64_t lastActivityMs = 0;
  std::int64_t stallTimeoutMs = 0;
};

// Wall-clock milliseconds since 1970-01-01 UTC.
std::int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::uint64_t nowSeconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

CURL* curlHandle(void* handle) { return static_cast<CURL*>(handle); }

size_t appendToBuffer(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

size_t writeToFile(char* data, size_t size, size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file));
}

int onTransferProgress(void* state, curl_off_t /*downloadTotal*/, curl_off_t downloadReceived,
                       curl_off_t /*uploadTotal*/, curl_off_t /*uploadSent*/) {
  auto& progress = *static_cast<TransferProgress*>(state);
  // The model counts in 32 bits; the wrap is computed unsigned to stay defined.
  const auto received = static_cast<std::int32_t>(static_cast<std::uint32_t>(downloadReceived));
  const auto delta = static_cast<std::int32_t>(static_cast<std::uint32_t>(received) -
                                               static_cast<std::uint32_t>(progress.lastReceived));
  if (delta > 0) progress.lastActivityMs = nowMs();
  if (nowMs() - progress.lastActivityMs > progress.stallTimeoutMs) return 1;
  progress.lastReceived = received;
  if (progress.transferTarget) progress.transferTarget->store(received);
  if (progress.accumulator) progress.accumulator->fetch_add(delta);
  return 0;
}

// Runs the prepared request; true only on CURLE_OK with a final status of 200.
bool perform(CURL* curl, const std::string& url, curl_write_callback write, void* sink,
             TransferProgress& progress) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return result == CURLE_OK && status == 200;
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
  // A redirect may not leave TLS: a plain-HTTP target would be an unverified peer.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  if (!caBundle_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle_.c_str());
  handle_ = curl;
}

bool HttpClient::fetchToMemory(std::string_view url, std::string& body) {
  if (!handle_) return false;
  TransferProgress progress{nullptr, nullptr, 0, nowMs(), stallTimeoutMs_};
  // The request URL lives in a 512-byte buffer: anything past 511 characters
  // is cut, even the cache-busting number.
  std::string requestUrl(url);
  requestUrl += "?v=" + std::to_string(nowSeconds());
  if (requestUrl.size() > 511) requestUrl.resize(511);
  return perform(curlHandle(handle_), requestUrl, appendToBuffer, &body, progress);
}

bool HttpClient::fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                             const std::wstring& localPath,
                             std::atomic<std::int32_t>* transferTarget,
                             std::atomic<std::int64_t>* accumulator) {
  if (!handle_ || remotePath.size() > static_cast<std::size_t>(INT_MAX)) return false;
  createDirectories(localPath);
  platform::FilePtr file = platform::openFile(localPath, "wb");
  if (!file) return false;
  TransferProgress progress{transferTarget, accumulator, 0, nowMs(), stallTimeoutMs_};
  const std::unique_ptr<char, CurlFree> escaped(curl_easy_escape(
      curlHandle(handle_), remotePath.data(), static_cast<int>(remotePath.size())));
  if (!escaped) return false;
  const std::string url = std::string(baseUrl) + escaped.get();
  const bool received = perform(curlHandle(handle_), url, writeToFile, file.get(), progress);
  // The last buffered piece reaches the disk only at close; a close that fails
  // (disk full) means the file is incomplete, whatever the server did.
  const bool closed = std::fclose(file.release()) == 0;
  return received && closed;
}

}  // namespace solvane
