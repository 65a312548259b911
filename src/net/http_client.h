#pragma once

// HTTPS GETs for one update server. Used on the update worker thread only.
// Every request returns its cause, empty on success (an ended transfer comes
// back with its own); nothing is logged. A request that fails for a transient
// reason is tried again as its retry policy says, and a pause holds every
// request back (transfer_control.h, transfer_retry.h): a try continues with a
// range request from the bytes the last one delivered (a document starts
// over). A cause is `local` when the
// failure was on this machine: the file could not be created or written (a
// full disk), or memory ran out.
//
// All requests of one server share one libcurl multi handle, whose
// connection cache keeps the connections between requests, and a small pool
// of easy handles carrying the common options. Single fetches run alone;
// file transfers may overlap (startTransfer / waitForFinished): over a
// connection that multiplexes (HTTP/2) they share it, otherwise each gets a
// connection of its own, up to kMaxConnections.

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "core/failure_cause.h"
#include "net/transfer_control.h"
#include "net/transfer_retry.h"

namespace solvane {

// Once per process, on the UI thread, before the first client exists.
void initHttpLibrary();

// Default stall rule: a transfer fails after more than this without a new byte.
inline constexpr std::int64_t kStallTimeoutMs = 60000;

// A floor on the average rate: a server that keeps a transfer alive with a
// byte now and then holds the worker no longer than one window. The first
// window starts with the request, each next one where the last ended; a
// window that ends with fewer received bytes than `bytesPerSecond` times its
// length fails the transfer. Requests that run at once share the floor, so a
// slow line that carries many of them fails none. 0 in either field: no floor.
struct RateFloor {
  std::int64_t windowMs = 300000;
  std::int64_t bytesPerSecond = 1024;
};

// Every fetch has a body limit. It holds exactly for the decoded body of a
// successful response (200; 206 for a range request) and ends the transfer
// as soon as the next piece would pass it (kCauseTooLarge). The body of
// another response, an error page, may have kDefaultBodyLimit whatever the
// limit; the bytes received before decoding may pass the limit by that and
// by 0.1%, what encoding adds to bytes it cannot shrink.
//
// The limit where the caller sets none: the patch info and the signatures.
inline constexpr std::int64_t kDefaultBodyLimit = std::int64_t{64} << 10;
// Redirects followed per request; one more is a failure (a loop ends there).
inline constexpr long kMaxRedirects = 10;
// Connections opened to one server at most.
inline constexpr int kMaxConnections = 6;
// Transfers run at once over a connection that multiplexes them.
inline constexpr int kMaxMultiplexedTransfers = 16;

// One file transfer among others that run at the same time.
struct FileTransfer {
  // Set by the caller before startTransfer.
  std::string baseUrl;
  std::string remotePath;  // UTF-8; sent percent-escaped after baseUrl
  // > 0: ask only for the bytes from this offset on (a range request).
  std::int64_t resumeFrom = 0;
  // The body limit of this request: the most bytes the rest after
  // `resumeFrom` may have.
  std::int64_t maxBytes = kDefaultBodyLimit;
  // Receives the body of a successful response (200, or 206 for a range
  // request) in order; bodies of other responses are dropped. False ends the
  // transfer as a local write failure; the system error is read right after.
  std::function<bool(const char* data, std::size_t size)> write;
  // Grow by every increase of this transfer's received-byte count; either may
  // be null. Shared by all transfers of a batch, so `transferTarget` counts
  // the bytes of the whole batch (the caller sets it to 0 first).
  std::atomic<std::int64_t>* transferTarget = nullptr;
  std::atomic<std::int64_t>* accumulator = nullptr;

  // A range request the server did not answer with the rest (it sent the
  // whole file, or refused the range): the bytes the caller has are still
  // valid, but the file must be fetched whole.
  bool rangeRefused = false;
};

// Where a document's body goes piece by piece, in order, as it arrives, for
// a document too large to hold whole beside what is made of it.
struct DocumentSink {
  // Receives the next piece of the body of a successful response (200);
  // bodies of other responses are dropped. False ends the transfer; the
  // caller knows why.
  std::function<bool(std::string_view piece)> write;
  // A new try starts the body over: nothing handed on before it is part of
  // the document.
  std::function<void()> restart;
};

class HttpClient {
 public:
  // `caBundle`: the PEM text of the CA certificates that verify servers, then
  // the only trust; empty means the system trust store. `rateFloor` applies to
  // every transfer.
  explicit HttpClient(std::int64_t stallTimeoutMs = kStallTimeoutMs,
                      std::string caBundle = build::kCaBundle, RateFloor rateFloor = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Releases every handle and connection and creates a fresh multi handle.
  // Leaves the client without handles if creation fails.
  void reset();
  void release();

  // GET `url` + "?v=<seconds>" (cut to 511 characters) into `body`, appending.
  // Empty only on CURLE_OK and status 200; `body` holds what arrived either
  // way. `maxBytes` is the body limit.
  FailureCause fetchToMemory(std::string_view url, std::string& body,
                             std::int64_t maxBytes = kDefaultBodyLimit);

  // fetchToMemory with the body handed to `sink` instead of held: the same
  // request, limit, tries and cause. After a failure, what `sink` received is
  // no document.
  FailureCause fetchInPieces(std::string_view url, const DocumentSink& sink,
                             std::int64_t maxBytes = kDefaultBodyLimit);

  // GET `baseUrl` + percent-escaped `remotePath` (UTF-8) into the file at
  // `localPath`, whose folder must exist. `transferTarget` receives the bytes
  // received so far; `accumulator` grows by every increase. Either may be
  // null. Empty only on CURLE_OK, status 200 and a file that closed cleanly;
  // after a failure the file may be left partly written. No request is made
  // when the file cannot be created. `maxBytes` is the body limit.
  FailureCause fetchToFile(std::string_view baseUrl, std::string_view remotePath,
                           const std::wstring& localPath, std::atomic<std::int64_t>* transferTarget,
                           std::atomic<std::int64_t>* accumulator,
                           std::int64_t maxBytes = kDefaultBodyLimit);
  // The same into a file the caller has opened for writing and closes, from
  // its current position; empty only if every byte also left the stream's
  // buffer. A local failure's cause names no path; the caller knows it.
  FailureCause fetchToFile(std::string_view baseUrl, std::string_view remotePath, std::FILE* file,
                           std::atomic<std::int64_t>* transferTarget,
                           std::atomic<std::int64_t>* accumulator,
                           std::int64_t maxBytes = kDefaultBodyLimit);

  // Overlapped file transfers. A single fetch in between moves them along too.
  //
  // How many transfers should run at once: kMaxMultiplexedTransfers once a
  // response of this server came over HTTP/2, kMaxConnections before.
  int transferWindow() const;
  // Starts `transfer`, which must stay in place until waitForFinished hands
  // it back. Without a handle it fails at once and is handed back by the next
  // wait. Every transfer has its own stall clock from its start.
  void startTransfer(FileTransfer& transfer);
  // Runs the started transfers until at least one has ended and returns the
  // ended ones, each with its cause; empty when none was running.
  // Time the calling thread spends outside this call (unpacking what arrived)
  // does not count against the stall clocks.
  std::vector<Outcome<FileTransfer*>> waitForFinished();
  // Transfers started and not handed back yet.
  std::size_t unfinishedTransfers() const;

  // The player's cap and pause, followed by every request from then on;
  // null: neither. `control` outlives the client's requests.
  void setControl(TransferControl* control);
  // Tries after a transient failure; none unless set.
  void setRetryPolicy(RetryPolicy policy);

 private:
  struct State;  // the handles, the settings and the requests on their way
  std::unique_ptr<State> state_;
};

}  // namespace solvane
