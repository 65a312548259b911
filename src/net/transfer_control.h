#pragma once

// What the player asks of the transfers in flight: one cap on their combined
// rate, and a pause. The UI thread sets both at any time; the HTTP client
// on the worker thread reads them while its transfers run, so a change
// applies at once to every running transfer.
//
// The cap is a token bucket that every transfer draws from as its body
// arrives: all transfers of a client run on the one worker thread, so waiting
// for the bucket holds all of them back together, and TCP's own flow control
// passes the wait on to the server. A pause ends every running transfer (its
// connection may close); the client continues each one with a range request
// once the pause is lifted, as after a cut.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace solvane {

// The caps the player can choose, in bytes per second (1 MB = 2^20 bytes, as
// the speed on the progress row counts them); 0 is no cap.
inline constexpr std::int64_t kMegabyte = std::int64_t{1} << 20;

class TransferControl {
 public:
  using Clock = std::chrono::steady_clock;

  // Any thread. 0 or less: no cap.
  void setRateLimit(std::int64_t bytesPerSecond);
  std::int64_t rateLimit() const { return rateLimit_.load(); }
  void setPaused(bool paused) { paused_.store(paused); }
  bool paused() const { return paused_.load(); }

  // Worker thread: `bytes` of a body arrived at `now`. How long the worker
  // should wait before it takes more, so that all transfers together keep to
  // the cap; zero without one.
  Clock::duration take(std::int64_t bytes, Clock::time_point now);

 private:
  std::atomic<std::int64_t> rateLimit_{0};
  std::atomic<bool> paused_{false};
  // Worker thread only: when the bytes taken so far would have arrived at
  // the cap. It never lags `now` by more than the burst, so an idle spell
  // earns no long run at full speed afterwards.
  Clock::time_point due_{};
  std::int64_t dueRate_ = 0;
};

// Waits as take() says; the HTTP client's hook.
void keepToRate(TransferControl& control, std::int64_t bytes);

}  // namespace solvane
