#pragma once

// When a transfer that failed is worth another try: the failures a flaky
// line or a busy server cause (a connection reset or cut, a 5xx answer, a
// stall), not those that would come again (a refused connection, a missing
// file, a refused certificate, a body too large, this machine's disk).

#include <chrono>
#include <cstdint>

namespace solvane {

struct RetryPolicy {
  // Tries after the first one; 0: none.
  int retries = 0;
  // The wait before the first retry; each further one waits twice as long.
  std::chrono::milliseconds firstDelay{1000};
};

// The launcher's: three more tries, after 1, 2 and 4 s.
inline constexpr RetryPolicy kLauncherRetries{3, std::chrono::milliseconds{1000}};

// What ended one try of a request.
struct TryOutcome {
  int transferResult = 0;  // the transfer library's result code
  long httpStatus = 0;     // the final status; 0 without a response
  bool stalled = false;    // the stall rule ended it
  bool local = false;      // this machine failed (a write, memory)
};

bool isTransient(const TryOutcome& outcome);

// The wait before retry number `retry` (0 for the first).
std::chrono::milliseconds retryDelay(const RetryPolicy& policy, int retry);

}  // namespace solvane
