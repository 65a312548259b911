#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "net/transfer_proxy.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/socket_sends.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

using Clock = std::chrono::steady_clock;

// Longest wait for socket activity: every transfer's progress report, and
// with it its stall check, runs at least this often.
constexpr int kPollMs = 1000;

// Per-request state handed to the progress callback.
struct TransferProgress {
  std::atomic<std::int64_t>* transferTarget = nullptr;
  std::atomic<std::int64_t>* accumulator = nullptr;
  // A batch's transfers add to one target; a single fetch stores its count,
  // counted on from `targetBase`, what its earlier tries delivered.
  bool addToTarget = false;
  std::int64_t targetBase = 0;
  std::int64_t lastReceived = 0;
  // Moves forward whenever a byte arrives. A steady clock, so that a change of
  // the system time neither aborts a live transfer nor keeps a dead one.
  Clock::time_point started = Clock::now();
  Clock::time_point lastActivity = started;
  std::chrono::milliseconds stallTimeout{kStallTimeoutMs};
  bool stalled = false;
  // The rate floor's window now running and the count at its start. The
  // floor is shared among the requests running at once (`sharing` of them).
  RateFloor rateFloor;
  const int* sharing = nullptr;
  Clock::time_point windowStart = started;
  std::int64_t windowStartReceived = 0;
  bool tooSlow = false;
  // Received bytes past this fail the transfer (receivedAllowance).
  std::int64_t maxReceived = kDefaultBodyLimit;
  // Body bytes handed on so far, after content decoding.
  std::int64_t decoded = 0;
  bool overLimit = false;
  // What the failure found: the limit passed, or the bytes of a slow window
  // and its length.
  std::int64_t limitPassed = 0;
  std::int64_t slowBytes = 0;
  std::int64_t slowWindowMs = 0;
  std::int64_t slowSharing = 1;
};

// Wall-clock seconds since 1970-01-01 UTC: the cache-busting number.
std::uint64_t nowSeconds() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(
      duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

std::int64_t steadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

CURL* curlOf(void* handle) { return static_cast<CURL*>(handle); }

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
  return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max()
                                                          : a + b;
}

// The bytes a request may receive before decoding under its body limit
// (http_client.h), so that a compressed stream that decodes to nothing
// cannot run on for ever either.
std::int64_t receivedAllowance(std::int64_t limit) {
  return saturatingAdd(saturatingAdd(limit, limit / 1024), kDefaultBodyLimit);
}

// True when a whole window of the rate floor has passed with fewer bytes
// than the floor asks for; otherwise a window that has passed makes way for
// the next.
bool belowRateFloor(TransferProgress& progress, std::int64_t received, Clock::time_point now) {
  const RateFloor& floor = progress.rateFloor;
  if (floor.windowMs <= 0 || floor.bytesPerSecond <= 0) return false;
  const auto elapsedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - progress.windowStart).count();
  if (elapsedMs < floor.windowMs) return false;
  const std::int64_t bytes = received - progress.windowStartReceived;
  const std::int64_t sharing = progress.sharing ? std::max(*progress.sharing, 1) : 1;
  if (bytes < floor.bytesPerSecond * elapsedMs / 1000 / sharing) {
    progress.slowBytes = bytes;
    progress.slowWindowMs = elapsedMs;
    progress.slowSharing = sharing;
    return true;
  }
  progress.windowStart = now;
  progress.windowStartReceived = received;
  return false;
}

int onTransferProgress(void* state, curl_off_t /*downloadTotal*/, curl_off_t downloadReceived,
                       curl_off_t /*uploadTotal*/, curl_off_t /*uploadSent*/) {
  auto& progress = *static_cast<TransferProgress*>(state);
  const auto received = static_cast<std::int64_t>(downloadReceived);
  const std::int64_t delta = received - progress.lastReceived;
  const Clock::time_point now = Clock::now();
  if (delta > 0) progress.lastActivity = now;
  if (now - progress.lastActivity > progress.stallTimeout) {
    progress.stalled = true;
    return 1;
  }
  if (received > progress.maxReceived) {
    progress.overLimit = true;
    progress.limitPassed = progress.maxReceived;
    return 1;
  }
  if (belowRateFloor(progress, received, now)) {
    progress.tooSlow = true;
    return 1;
  }
  progress.lastReceived = received;
  if (progress.transferTarget) {
    if (progress.addToTarget) {
      progress.transferTarget->fetch_add(delta);
    } else {
      progress.transferTarget->store(progress.targetBase + received);
    }
  }
  if (progress.accumulator) progress.accumulator->fetch_add(delta);
  return 0;
}

std::string_view transferPhrase(CURLcode result, const TransferProgress& progress) {
  if (progress.stalled) return kCauseStalled;
  if (progress.tooSlow) return kCauseTooSlow;
  if (progress.overLimit) return kCauseTooLarge;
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

// What the stall rule, the rate floor or a body limit found; empty when none ended it.
std::string limitDetail(const TransferProgress& progress) {
  if (progress.stalled) {
    return "no data for more than " + std::to_string(progress.stallTimeout.count()) + " ms";
  }
  if (progress.tooSlow) {
    return std::to_string(progress.slowBytes) + " bytes in " +
           std::to_string(progress.slowWindowMs) + " ms, below the floor of " +
           std::to_string(progress.rateFloor.bytesPerSecond) + " bytes/s" +
           (progress.slowSharing > 1
                ? " shared by " + std::to_string(progress.slowSharing) + " transfers"
                : "");
  }
  if (progress.overLimit) return "more than " + std::to_string(progress.limitPassed) + " bytes";
  return {};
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

// The options every request of a server shares, in the design's order.
// Set once initHttpLibrary has made the signal harmless.
std::atomic<bool> closedConnectionSignalIgnored{false};

void applyCommonOptions(CURL* curl, const std::string& caBundle) {
  if (closedConnectionSignalIgnored) curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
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
  // A new request waits for a connection that turns out to multiplex rather
  // than opening another one beside it.
  curl_easy_setopt(curl, CURLOPT_PIPEWAIT, 1L);
  if (caBundle.empty()) {
    // The system's trust: where the TLS library has no store of its own
    // (Windows), the system's certificate store; elsewhere the option is
    // not used and the library's default CA file and folder stand.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  } else {
    // The certificates travel in memory (copied by libcurl): nothing on disk
    // can change what the launcher trusts. The bundle is the only trust: the
    // CA folder compiled into libcurl (the system's) would otherwise be
    // consulted beside it.
    curl_blob bundle{const_cast<char*>(caBundle.data()), caBundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &bundle);
    curl_easy_setopt(curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
}

struct HandleCleanup {
  void operator()(void* handle) const noexcept { curl_multi_cleanup(static_cast<CURLM*>(handle)); }
};
struct EasyCleanup {
  void operator()(void* handle) const noexcept { curl_easy_cleanup(curlOf(handle)); }
};
using MultiHandle = std::unique_ptr<void, HandleCleanup>;  // CURLM*
using EasyHandle = std::unique_ptr<void, EasyCleanup>;     // CURL*

// One request on its way: its easy handle, its sink and its progress. Every
// write callback receives the Request.
struct Request {
  std::string url;
  curl_write_callback write = nullptr;
  void* sink =
      nullptr;  // a MemorySink, FileSink or DocumentSink; none for a FileTransfer (its writer)
  FileTransfer* transfer = nullptr;
  std::int64_t resumeFrom = 0;
  std::int64_t maxBytes = kDefaultBodyLimit;
  TransferProgress progress;
  std::array<char, CURL_ERROR_SIZE> errorText{};
  EasyHandle easy;
  // Only the body of a successful response is the one the caller asked for;
  // a FileTransfer's writer receives no other.
  bool statusSeen = false;
  bool bodyWanted = true;
  bool writeFailed = false;
  int writeError = 0;
  bool done = false;
  FailureCause cause;
  // Tries so far after the first; when a held request starts again; whether
  // it waits for the end of a pause rather than for a retry.
  int retries = 0;
  Clock::time_point retryAt{};
  bool heldForPause = false;
  // libcurl holds a piece of the body the callback paused on; once the
  // request leaves for the pause, that piece is let go into nothing.
  bool pieceHeld = false;
  bool droppingHeldPiece = false;
  // A memory body's size before the request: a new try starts there.
  std::size_t bodyStart = 0;
  // The response came content-coded: its delivered bytes are no offset
  // into what the server holds, so no range request continues it.
  bool contentCoded = false;
  TransferControl* control = nullptr;
  // The proxy the request goes through; empty for none.
  std::string proxy;
};

// A document's request URL: `url` with a cache-busting number. It lives in
// a 512-byte buffer: anything past 511 characters is cut, even the number.
std::string documentUrl(std::string_view url) {
  std::string request = std::string(url) + "?v=" + std::to_string(nowSeconds());
  if (request.size() > 511) request.resize(511);
  return request;
}

struct MemorySink {
  std::string* body = nullptr;
  bool outOfMemory = false;
};

struct FileSink {
  std::FILE* file = nullptr;
  bool failed = false;
  int error = 0;
};

// Counts a piece of the decoded body against the request's body limit;
// false, with the limit noted, when it would pass it.
bool admitBody(Request& request, std::size_t bytes) {
  if (!request.statusSeen) {
    long status = 0;
    curl_easy_getinfo(curlOf(request.easy.get()), CURLINFO_RESPONSE_CODE, &status);
    request.bodyWanted = status == (request.resumeFrom > 0 ? 206 : 200);
    request.statusSeen = true;
  }
  TransferProgress& progress = request.progress;
  const std::int64_t limit =
      request.bodyWanted ? request.maxBytes : std::max(request.maxBytes, kDefaultBodyLimit);
  if (bytes > static_cast<std::uint64_t>(std::max<std::int64_t>(limit - progress.decoded, 0))) {
    progress.overLimit = true;
    progress.limitPassed = limit;
    return false;
  }
  progress.decoded += static_cast<std::int64_t>(bytes);
  if (request.control) keepToRate(*request.control, static_cast<std::int64_t>(bytes));
  return true;
}

// A pause takes effect at the next piece of a body: libcurl keeps the piece
// (it counts as not received) and the transfer waits until the client
// takes it off its multi handle, as it does every request while paused.
bool pausedNow(const Request& request) { return request.control && request.control->paused(); }

// CURL_WRITEFUNC_PAUSE when the piece must wait for the end of a pause, 0
// when a held piece is let go, otherwise nothing.
std::optional<size_t> heldBack(Request& request) {
  if (request.droppingHeldPiece) return 0;
  if (!pausedNow(request)) return std::nullopt;
  request.pieceHeld = true;
  return CURL_WRITEFUNC_PAUSE;
}

// Nothing may be thrown through libcurl's C frames: a failed allocation
// becomes a short count, which ends the transfer with CURLE_WRITE_ERROR.
size_t appendToBuffer(char* data, size_t size, size_t count, void* state) {
  auto& request = *static_cast<Request*>(state);
  auto& sink = *static_cast<MemorySink*>(request.sink);
  const std::size_t bytes = size * count;
  if (const std::optional<size_t> held = heldBack(request)) return *held;
  if (!admitBody(request, bytes)) return 0;
  try {
    std::string& body = *sink.body;
    if (body.size() + bytes > body.capacity()) {
      // Grown as the string would grow it, but never past what the limit
      // lets the body hold: a large limit would otherwise cost twice itself.
      const auto most = static_cast<std::size_t>(std::max(request.maxBytes, kDefaultBodyLimit));
      body.reserve(std::max(body.size() + bytes, std::min(2 * body.capacity(), most)));
    }
    body.append(data, bytes);
  } catch (...) {
    sink.outOfMemory = true;
    return 0;
  }
  return bytes;
}

size_t writeToFile(char* data, size_t size, size_t count, void* state) {
  auto& request = *static_cast<Request*>(state);
  auto& sink = *static_cast<FileSink*>(request.sink);
  if (const std::optional<size_t> held = heldBack(request)) return *held;
  if (!admitBody(request, size * count)) return 0;
  // An error page is no part of the file; dropped, a later try can continue it.
  if (!request.bodyWanted) return count;
  const size_t written = std::fwrite(data, size, count, sink.file);
  if (written < count && !sink.failed) {
    sink.failed = true;
    sink.error = platform::currentSystemError();
  }
  return written;
}

size_t writeToTransfer(char* data, size_t size, size_t count, void* state) {
  auto& request = *static_cast<Request*>(state);
  const size_t bytes = size * count;
  if (const std::optional<size_t> held = heldBack(request)) return *held;
  if (!admitBody(request, bytes)) return 0;
  if (!request.bodyWanted) return bytes;
  try {
    if (request.transfer->write(data, bytes)) return bytes;
    request.writeError = platform::currentSystemError();
  } catch (...) {
    request.writeError = ENOMEM;
  }
  request.writeFailed = true;
  return 0;
}

// libcurl's sockets: noted as it opens them, forgotten as it closes them.
int noteOpenedSocket(void* sockets, curl_socket_t socket, curlsocktype) {
  try {
    static_cast<std::vector<curl_socket_t>*>(sockets)->push_back(socket);
  } catch (...) {
    // Not held, then: its requests go out one by one.
  }
  return CURL_SOCKOPT_OK;
}

int closeNotedSocket(void* sockets, curl_socket_t socket) {
  std::erase(*static_cast<std::vector<curl_socket_t>*>(sockets), socket);
  platform::closeSocket(static_cast<std::uintptr_t>(socket));
  return 0;
}

size_t writeToDocument(char* data, size_t size, size_t count, void* state) {
  auto& request = *static_cast<Request*>(state);
  const size_t bytes = size * count;
  if (const std::optional<size_t> held = heldBack(request)) return *held;
  if (!admitBody(request, bytes)) return 0;
  if (!request.bodyWanted) return bytes;
  try {
    if (static_cast<DocumentSink*>(request.sink)->write({data, bytes})) return bytes;
  } catch (...) {
    request.writeError = ENOMEM;
  }
  request.writeFailed = true;
  return 0;
}

// A document in memory or in pieces: a new try fetches it from its start.
bool startsOver(const Request& request) {
  return request.write == appendToBuffer || request.write == writeToDocument;
}

}  // namespace

void initHttpLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    // Transfers then need not guard every step against the signal
    // (CURLOPT_NOSIGNAL), which costs two system calls per transfer and step.
    platform::ignoreClosedConnectionSignal();
    closedConnectionSignalIgnored = true;
  });
}

bool failedHere(const Request& request) {
  if (request.writeFailed) return true;
  if (request.write == appendToBuffer) return static_cast<MemorySink*>(request.sink)->outOfMemory;
  if (request.write == writeToFile) return static_cast<FileSink*>(request.sink)->failed;
  return false;
}

bool hasContentCoding(CURL* curl) {
  curl_header* header = nullptr;
  return curl_easy_header(curl, "Content-Encoding", 0, CURLH_HEADER, -1, &header) == CURLHE_OK;
}

enum class Continuation { Continue, StartOver, Impossible };

// How a request goes on after its try ended early: from where it stopped;
// a memory body from its start; a coded body's transfer from the start
// (its caller fetches the file whole), anything else coded not at all.
Continuation continuation(const Request& request) {
  if (startsOver(request)) return Continuation::Continue;
  const bool delivered = request.bodyWanted && request.progress.decoded > 0;
  if (!delivered || !request.contentCoded) return Continuation::Continue;
  return request.transfer ? Continuation::StartOver : Continuation::Impossible;
}

// Readies a request for its next try, on from what the last one delivered.
void prepareNextTry(Request& request) {
  TransferProgress& last = request.progress;
  const std::int64_t delivered = request.bodyWanted ? last.decoded : 0;
  if (request.write == appendToBuffer) {
    static_cast<MemorySink*>(request.sink)->body->resize(request.bodyStart);
  } else if (request.write == writeToDocument) {
    static_cast<DocumentSink*>(request.sink)->restart();
  } else {
    request.resumeFrom += delivered;
    request.maxBytes = std::max<std::int64_t>(request.maxBytes - delivered, 0);
  }
  TransferProgress next;
  next.transferTarget = last.transferTarget;
  next.accumulator = last.accumulator;
  next.addToTarget = last.addToTarget;
  next.targetBase = startsOver(request) ? 0 : last.targetBase + delivered;
  request.progress = next;
  request.statusSeen = false;
  request.bodyWanted = true;
  request.contentCoded = false;
  request.pieceHeld = false;
  request.droppingHeldPiece = false;
}

struct HttpClient::State {
  State(std::int64_t stallTimeoutMs, std::string caBundle, RateFloor rateFloor)
      : stallTimeoutMs_(stallTimeoutMs), caBundle_(std::move(caBundle)), rateFloor_(rateFloor) {}
  ~State() { release(); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void release();
  void reset();
  int transferWindow() const;
  FailureCause fetchToMemory(std::string_view url, std::string& body, std::int64_t maxBytes);
  FailureCause fetchInPieces(std::string_view url, DocumentSink sink, std::int64_t maxBytes);
  FailureCause fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                           const std::wstring& localPath, std::atomic<std::int64_t>* transferTarget,
                           std::atomic<std::int64_t>* accumulator, std::int64_t maxBytes);
  FailureCause fetchToFile(std::string_view baseUrl, std::string_view remotePath, std::FILE* file,
                           std::atomic<std::int64_t>* transferTarget,
                           std::atomic<std::int64_t>* accumulator, std::int64_t maxBytes);
  void startTransfer(FileTransfer& transfer);
  std::vector<Outcome<FileTransfer*>> waitForFinished();

  EasyHandle takeEasyHandle();
  void begin(Request& request);
  void end(Request& request, int result);
  FailureCause runAlone(Request& request);
  void runUntilSomeEnd();
  // Tries again, later, a request that failed for a transient reason; false
  // when it is done.
  bool tryAgain(Request& request, const TryOutcome& outcome);
  // Takes every request off the multi handle while the control is paused;
  // true when one of them cannot be continued and has ended.
  bool holdForPause();
  // Puts the held requests whose time has come back on; true when one of
  // them could not start and has ended.
  bool restartDue();
  int pollMs() const;

  std::int64_t stallTimeoutMs_;
  std::string caBundle_;
  RateFloor rateFloor_;
  // Started transfers until waitForFinished hands them back; release() takes
  // their easy handles off the multi handle before any is cleaned up.
  std::vector<std::unique_ptr<Request>> running_;
  MultiHandle multi_;
  std::vector<EasyHandle> idle_;
  int inFlight_ = 0;  // requests on the multi handle, sharing the rate floor
  bool multiplexed_ = false;
  std::int64_t leftAtMs_ = -1;  // steady-clock time the last wait returned
  TransferControl* control_ = nullptr;
  RetryPolicy retry_{};
  // Requests on the multi handle, and those taken off it until a retry is
  // due or a pause ends.
  std::vector<Request*> onMulti_;
  std::vector<Request*> held_;
  // Requests were added since the last run of the multi handle: their
  // requests go out in that run, together (sendsHeld).
  bool added_ = false;
  // The sockets libcurl has open, where their sends can be held.
  std::vector<curl_socket_t> sockets_;
};

HttpClient::HttpClient(std::int64_t stallTimeoutMs, std::string caBundle, RateFloor rateFloor)
    : state_(std::make_unique<State>(stallTimeoutMs, std::move(caBundle), rateFloor)) {}

HttpClient::~HttpClient() = default;

void HttpClient::release() { state_->release(); }

void HttpClient::reset() { state_->reset(); }

int HttpClient::transferWindow() const { return state_->transferWindow(); }

FailureCause HttpClient::fetchToMemory(std::string_view url, std::string& body,
                                       std::int64_t maxBytes) {
  return state_->fetchToMemory(url, body, maxBytes);
}

FailureCause HttpClient::fetchInPieces(std::string_view url, const DocumentSink& sink,
                                       std::int64_t maxBytes) {
  return state_->fetchInPieces(url, sink, maxBytes);
}

FailureCause HttpClient::fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                                     const std::wstring& localPath,
                                     std::atomic<std::int64_t>* transferTarget,
                                     std::atomic<std::int64_t>* accumulator,
                                     std::int64_t maxBytes) {
  return state_->fetchToFile(baseUrl, remotePath, localPath, transferTarget, accumulator, maxBytes);
}

FailureCause HttpClient::fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                                     std::FILE* file, std::atomic<std::int64_t>* transferTarget,
                                     std::atomic<std::int64_t>* accumulator,
                                     std::int64_t maxBytes) {
  return state_->fetchToFile(baseUrl, remotePath, file, transferTarget, accumulator, maxBytes);
}

void HttpClient::startTransfer(FileTransfer& transfer) { state_->startTransfer(transfer); }

std::vector<Outcome<FileTransfer*>> HttpClient::waitForFinished() {
  return state_->waitForFinished();
}

std::size_t HttpClient::unfinishedTransfers() const { return state_->running_.size(); }

void HttpClient::setControl(TransferControl* control) { state_->control_ = control; }

void HttpClient::setRetryPolicy(RetryPolicy policy) { state_->retry_ = policy; }

void HttpClient::State::release() {
  // Easy handles leave the multi handle before either is cleaned up.
  for (const auto& request : running_) {
    if (request->easy && multi_)
      curl_multi_remove_handle(multi_.get(), curlOf(request->easy.get()));
  }
  running_.clear();
  onMulti_.clear();
  held_.clear();
  idle_.clear();
  multi_.reset();
  inFlight_ = 0;
  multiplexed_ = false;
  leftAtMs_ = -1;
}

void HttpClient::State::reset() {
  release();
  CURLM* multi = curl_multi_init();
  if (!multi) return;
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(kMaxConnections));
  multi_.reset(multi);
}

int HttpClient::State::transferWindow() const {
  return multiplexed_ ? kMaxMultiplexedTransfers : kMaxConnections;
}

EasyHandle HttpClient::State::takeEasyHandle() {
  if (!idle_.empty()) {
    EasyHandle easy = std::move(idle_.back());
    idle_.pop_back();
    return easy;
  }
  EasyHandle easy(curl_easy_init());
  if (!easy) return easy;
  CURL* curl = curlOf(easy.get());
  applyCommonOptions(curl, caBundle_);
  if (platform::sendsCanBeHeld()) {
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, noteOpenedSocket);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &sockets_);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, closeNotedSocket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &sockets_);
  }
  return easy;
}

// Adds the request to the multi handle; a request that cannot start is done
// at once with its cause.
void HttpClient::State::begin(Request& request) {
  request.progress.stallTimeout = std::chrono::milliseconds(stallTimeoutMs_);
  request.progress.started = Clock::now();
  request.progress.lastActivity = request.progress.started;
  request.progress.rateFloor = rateFloor_;
  request.progress.sharing = &inFlight_;
  request.progress.windowStart = request.progress.started;
  request.progress.maxReceived = receivedAllowance(std::max<std::int64_t>(request.maxBytes, 0));
  request.control = control_;
  if (multi_) request.easy = takeEasyHandle();
  if (!request.easy) {
    request.cause = noHandle(request.url);
    request.done = true;
    return;
  }
  CURL* curl = curlOf(request.easy.get());
  request.errorText[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, request.errorText.data());
  curl_easy_setopt(curl, CURLOPT_PRIVATE, &request);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, request.write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onTransferProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request.progress);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(request.resumeFrom));
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 0L);
  request.proxy = applySystemProxy(curl, request.url);
  if (curl_multi_add_handle(multi_.get(), curl) != CURLM_OK) {
    request.cause.what = kCauseTransfer;
    request.cause.target = request.url;
    request.cause.detail = "the transfer could not be started";
    idle_.push_back(std::move(request.easy));
    request.done = true;
    return;
  }
  ++inFlight_;
  added_ = true;
  onMulti_.push_back(&request);
}

// Takes the ended request off the multi handle, keeps its easy handle for the
// next request and sets its cause: empty only on CURLE_OK with a final status
// of 200 (206 for a range request).
void HttpClient::State::end(Request& request, int code) {
  const auto result = static_cast<CURLcode>(code);
  CURL* curl = curlOf(request.easy.get());
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  long version = 0;
  if (curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version) == CURLE_OK &&
      version >= CURL_HTTP_VERSION_2_0) {
    multiplexed_ = true;
  }
  curl_multi_remove_handle(multi_.get(), curl);
  --inFlight_;
  std::erase(onMulti_, &request);
  request.contentCoded = hasContentCoding(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  curl_easy_setopt(curl, CURLOPT_PRIVATE, static_cast<void*>(nullptr));
  idle_.push_back(std::move(request.easy));
  if (tryAgain(request, {code, status, request.progress.stalled, failedHere(request)})) return;
  request.done = true;

  const bool ranged = request.resumeFrom > 0;
  if (result == CURLE_OK && status == (ranged ? 206 : 200)) return;
  // libcurl calls any response with a body that does not continue the range
  // a range error; when the status itself failed, the status is the cause.
  const bool rangeError = ranged && result == CURLE_RANGE_ERROR;
  const bool continues = status == 200 || status == 206;
  FailureCause& cause = request.cause;
  cause.target = request.url;
  cause.httpStatus = status;
  if (result == CURLE_OK || (rangeError && !continues)) {
    cause.what = kCauseHttpStatus;
  } else {
    cause.what = transferPhrase(result, request.progress);
    cause.transferError =
        request.errorText[0] != '\0' ? request.errorText.data() : curl_easy_strerror(result);
  }
  cause.detail = limitDetail(request.progress);
  if (!request.proxy.empty()) {
    cause.detail +=
        (cause.detail.empty() ? "through the proxy " : "; through the proxy ") + request.proxy;
  }
  if (request.writeFailed) cause = sinkFailure(kCauseWrite, {}, request.writeError, cause);
  if (request.transfer && ranged && !cause.local) {
    // The whole file again, another range, or a range the server does not
    // have (416).
    request.transfer->rangeRefused =
        (rangeError && continues) || (result == CURLE_OK && (status == 200 || status == 416));
    if (request.transfer->rangeRefused) {
      cause.detail = "the server did not continue from byte " + std::to_string(request.resumeFrom);
    }
  }
}

bool HttpClient::State::tryAgain(Request& request, const TryOutcome& outcome) {
  if (request.retries >= retry_.retries || !isTransient(outcome)) return false;
  if (continuation(request) != Continuation::Continue) return false;
  prepareNextTry(request);
  request.retryAt = Clock::now() + retryDelay(retry_, request.retries);
  ++request.retries;
  request.heldForPause = false;
  held_.push_back(&request);
  return true;
}

bool HttpClient::State::holdForPause() {
  if (!control_ || !control_->paused()) return false;
  bool someEnded = false;
  for (Request* request : std::vector<Request*>(onMulti_)) {
    CURL* curl = curlOf(request->easy.get());
    // Off the multi handle mid-body, on a connection that may not be kept:
    // once the last request leaves it, it closes (an idle HTTP/2 connection
    // would let the server go on sending until the window is full).
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    if (request->pieceHeld) {
      // libcurl frees a held piece only when it hands it on, not with the
      // handle; handed on now, the callback drops it (the next try asks for
      // those bytes again).
      request->droppingHeldPiece = true;
      curl_easy_pause(curl, CURLPAUSE_CONT);
    }
    curl_multi_remove_handle(multi_.get(), curl);
    --inFlight_;
    std::erase(onMulti_, request);
    request->contentCoded = hasContentCoding(curl);
    // Not kept for another request: it may hold a paused piece of this
    // body, which it would hand on when let go.
    request->easy.reset();
    const Continuation next = continuation(*request);
    if (next == Continuation::Continue) {
      prepareNextTry(*request);
      request->heldForPause = true;
      held_.push_back(request);
      continue;
    }
    request->done = true;
    request->cause.what = kCauseTransfer;
    request->cause.target = request->url;
    request->cause.detail = "paused; a content-coded body cannot be continued";
    // The caller still has what it was given and fetches the file again whole.
    if (next == Continuation::StartOver) request->transfer->rangeRefused = true;
    someEnded = true;
  }
  return someEnded;
}

bool HttpClient::State::restartDue() {
  const bool paused = control_ && control_->paused();
  const Clock::time_point now = Clock::now();
  bool someEnded = false;
  for (Request* request : std::vector<Request*>(held_)) {
    // A retry that falls due during a pause waits for its end too.
    if (paused || (!request->heldForPause && request->retryAt > now)) continue;
    std::erase(held_, request);
    begin(*request);
    someEnded = someEnded || request->done;
  }
  return someEnded;
}

int HttpClient::State::pollMs() const {
  // A pause or a new cap is seen within a tenth of a second.
  constexpr int kControlPollMs = 100;
  int wait = control_ ? kControlPollMs : kPollMs;
  const Clock::time_point now = Clock::now();
  for (const Request* request : held_) {
    if (request->heldForPause) continue;
    const auto until =
        std::chrono::duration_cast<std::chrono::milliseconds>(request->retryAt - now).count();
    wait = static_cast<int>(std::clamp<std::int64_t>(until, 1, wait));
  }
  return wait;
}

namespace {

// One run of the multi handle. The requests added since the last run are
// written to a shared connection a frame at a time: held back until the
// run ends, they leave in one packet instead of one each, which costs both
// this process and the server a wake-up per request otherwise. Nothing is
// held past the run.
CURLMcode performHoldingSends(CURLM* multi, bool added, const std::vector<curl_socket_t>& open) {
  int active = 0;
  if (!added || open.empty()) return curl_multi_perform(multi, &active);
  // A socket the run opens is not held; one it closes is released in vain.
  const std::vector<curl_socket_t> held = open;
  for (const curl_socket_t socket : held) platform::holdSends(static_cast<std::uintptr_t>(socket));
  const CURLMcode performed = curl_multi_perform(multi, &active);
  for (const curl_socket_t socket : held) {
    platform::releaseSends(static_cast<std::uintptr_t>(socket));
  }
  return performed;
}

}  // namespace

// Runs the multi handle until at least one request has ended.
void HttpClient::State::runUntilSomeEnd() {
  CURLM* multi = static_cast<CURLM*>(multi_.get());
  for (bool ended = false; !ended;) {
    const bool endedHeld = holdForPause();
    if (restartDue() || endedHeld) return;
    const CURLMcode performed = performHoldingSends(multi, added_, sockets_);
    added_ = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      char* owner = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
      auto& request = *reinterpret_cast<Request*>(owner);
      end(request, message->data.result);
      ended = ended || request.done;
    }
    if (ended) return;
    if (performed != CURLM_OK) {
      // The multi handle itself failed (out of memory): nothing it runs can end well.
      for (Request* request : std::vector<Request*>(onMulti_)) end(*request, CURLE_OUT_OF_MEMORY);
      return;
    }
    curl_multi_poll(multi, nullptr, 0, pollMs(), nullptr);
  }
}

FailureCause HttpClient::State::runAlone(Request& request) {
  begin(request);
  while (!request.done) runUntilSomeEnd();
  return request.cause;
}

FailureCause HttpClient::State::fetchToMemory(std::string_view url, std::string& body,
                                              std::int64_t maxBytes) {
  if (!multi_) return noHandle(std::string(url));
  Request request;
  request.bodyStart = body.size();
  request.url = documentUrl(url);
  request.maxBytes = maxBytes;
  MemorySink sink{&body};
  request.write = appendToBuffer;
  request.sink = &sink;
  const FailureCause transfer = runAlone(request);
  if (!sink.outOfMemory) return transfer;
  FailureCause cause;
  cause.what = kCauseOutOfMemory;
  cause.target = request.url;
  cause.httpStatus = transfer.httpStatus;
  cause.local = true;
  return cause;
}

FailureCause HttpClient::State::fetchInPieces(std::string_view url, DocumentSink sink,
                                              std::int64_t maxBytes) {
  if (!multi_) return noHandle(std::string(url));
  Request request;
  request.url = documentUrl(url);
  request.maxBytes = maxBytes;
  request.write = writeToDocument;
  request.sink = &sink;
  return runAlone(request);
}

FailureCause HttpClient::State::fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                                            const std::wstring& localPath,
                                            std::atomic<std::int64_t>* transferTarget,
                                            std::atomic<std::int64_t>* accumulator,
                                            std::int64_t maxBytes) {
  if (!multi_) return noHandle(std::string(baseUrl) + std::string(remotePath));
  platform::FilePtr file = platform::openFile(localPath, "wb");
  if (!file) return localFailure(kCauseCreateFile, localPath, platform::currentSystemError());
  FailureCause cause =
      fetchToFile(baseUrl, remotePath, file.get(), transferTarget, accumulator, maxBytes);
  const bool closed = std::fclose(file.release()) == 0;
  if (cause.empty() && !closed) {
    cause = sinkFailure(kCauseWrite, localPath, platform::currentSystemError(), cause);
  }
  if (cause.local && cause.target.empty()) cause.target = causeTarget(localPath);
  return cause;
}

namespace {

// baseUrl + the percent-escaped remote path, or why the path cannot be escaped.
Outcome<std::string> fileUrl(std::string_view baseUrl, std::string_view remotePath) {
  Outcome<std::string> url;
  if (remotePath.size() > static_cast<std::size_t>(INT_MAX)) {
    url.cause.what = kCauseTransfer;
    url.cause.detail = "remote path too long";
    return url;
  }
  // Every byte but letters, digits and -._~ is escaped, so a slash travels as %2F.
  const std::unique_ptr<char, CurlFree> escaped(
      curl_easy_escape(nullptr, remotePath.data(), static_cast<int>(remotePath.size())));
  if (!escaped) {
    url.cause.what = kCauseTransfer;
    url.cause.target = std::string(baseUrl);
    url.cause.detail = "remote path could not be escaped";
    return url;
  }
  url.value = std::string(baseUrl) + escaped.get();
  return url;
}

}  // namespace

FailureCause HttpClient::State::fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                                            std::FILE* file,
                                            std::atomic<std::int64_t>* transferTarget,
                                            std::atomic<std::int64_t>* accumulator,
                                            std::int64_t maxBytes) {
  if (!multi_) return noHandle(std::string(baseUrl) + std::string(remotePath));
  Outcome<std::string> url = fileUrl(baseUrl, remotePath);
  if (!url.ok()) return url.cause;
  Request request;
  request.url = std::move(url.value);
  request.maxBytes = maxBytes;
  FileSink sink{file};
  request.write = writeToFile;
  request.sink = &sink;
  request.progress.transferTarget = transferTarget;
  request.progress.accumulator = accumulator;
  const FailureCause cause = runAlone(request);
  // The last buffered piece reaches the system only when flushed; a flush
  // that fails (disk full) means the file is incomplete, whatever the server did.
  const bool flushed = std::fflush(file) == 0;
  const int flushError = flushed ? 0 : platform::currentSystemError();
  if (sink.failed) return sinkFailure(kCauseWrite, {}, sink.error, cause);
  if (!flushed) return sinkFailure(kCauseWrite, {}, flushError, cause);
  return cause;
}

void HttpClient::State::startTransfer(FileTransfer& transfer) {
  transfer.rangeRefused = false;
  auto request = std::make_unique<Request>();
  request->transfer = &transfer;
  request->write = writeToTransfer;
  request->resumeFrom = std::max<std::int64_t>(transfer.resumeFrom, 0);
  request->maxBytes = transfer.maxBytes;
  request->progress.transferTarget = transfer.transferTarget;
  request->progress.accumulator = transfer.accumulator;
  request->progress.addToTarget = true;
  if (!multi_) {
    request->cause = noHandle(transfer.baseUrl + transfer.remotePath);
    request->done = true;
  } else {
    Outcome<std::string> url = fileUrl(transfer.baseUrl, transfer.remotePath);
    request->url = std::move(url.value);
    request->cause = std::move(url.cause);
    if (request->url.empty()) {
      request->done = true;
    } else {
      begin(*request);
    }
  }
  running_.push_back(std::move(request));
}

std::vector<Outcome<FileTransfer*>> HttpClient::State::waitForFinished() {
  const Clock::time_point now = Clock::now();
  if (leftAtMs_ >= 0) {
    // The caller's own work since the last wait is no silence of the server.
    const Clock::time_point left{std::chrono::milliseconds(leftAtMs_)};
    for (const auto& request : running_) {
      const Clock::time_point since = std::max(left, request->progress.started);
      if (now > since) {
        request->progress.lastActivity += now - since;
        request->progress.windowStart += now - since;
      }
    }
  }
  const auto anyDone = [this] {
    return std::any_of(running_.begin(), running_.end(), [](const auto& r) { return r->done; });
  };
  if (!running_.empty() && !anyDone()) runUntilSomeEnd();
  std::vector<Outcome<FileTransfer*>> finished;
  std::erase_if(running_, [&](const std::unique_ptr<Request>& request) {
    if (!request->done) return false;
    finished.push_back({request->transfer, std::move(request->cause)});
    return true;
  });
  leftAtMs_ = steadyMs();
  return finished;
}

}  // namespace solvane
