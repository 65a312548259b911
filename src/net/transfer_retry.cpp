#include "net/transfer_retry.h"

#include <curl/curl.h>

#include <algorithm>

namespace solvane {

namespace {

// Answers a server gives while it is busy or its back end is away for a moment.
bool transientStatus(long status) {
  return status == 408 || status == 429 || status == 500 || status == 502 || status == 503 ||
         status == 504;
}

}  // namespace

bool isTransient(const TryOutcome& outcome) {
  if (outcome.local) return false;
  if (outcome.stalled) return true;
  switch (static_cast<CURLcode>(outcome.transferResult)) {
    case CURLE_OK:
      return transientStatus(outcome.httpStatus);
    case CURLE_RECV_ERROR:    // connection reset while receiving
    case CURLE_SEND_ERROR:    // ... or while sending the request
    case CURLE_PARTIAL_FILE:  // the body ended before its announced length
    case CURLE_GOT_NOTHING:   // the connection closed without an answer
    case CURLE_HTTP2:         // the connection's framing broke
    case CURLE_HTTP2_STREAM:  // the server reset the stream
    case CURLE_OPERATION_TIMEDOUT:
      return true;
    case CURLE_RANGE_ERROR:
      // A range request answered with an error status: the status decides.
      return transientStatus(outcome.httpStatus);
    default:
      return false;
  }
}

std::chrono::milliseconds retryDelay(const RetryPolicy& policy, int retry) {
  const int doublings = std::clamp(retry, 0, 16);
  return policy.firstDelay * (std::int64_t{1} << doublings);
}

}  // namespace solvane
