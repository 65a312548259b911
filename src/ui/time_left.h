#pragma once

// How long the download has left, from a rate smoothed over several seconds
// so that the estimate does not jump with every burst. Pure; UI thread.

#include <cstdint>
#include <optional>
#include <string>

namespace solvane::ui {

// Samples come at most this often; the rate forgets a sample's weight over
// about kRateSmoothingMs.
inline constexpr std::int64_t kRateSamplePeriodMs = 1000;
inline constexpr std::int64_t kRateSmoothingMs = 8000;

class RemainingTime {
 public:
  // The download's done bytes at `nowMs`.
  void sample(std::int64_t nowMs, std::int64_t bytesDone);
  // The download stands still on purpose (a pause) or none runs: the time
  // until the next sample counts for nothing, the rate so far stays.
  void interrupt() { last_.reset(); }
  void reset() { *this = RemainingTime{}; }

  // Smoothed bytes per second; 0 before the first rate.
  double bytesPerSecond() const { return rate_; }
  // Whole seconds for `bytesLeft` at the smoothed rate; none without a rate
  // or with nothing left.
  std::optional<std::int64_t> secondsLeft(std::int64_t bytesLeft) const;

 private:
  struct Mark {
    std::int64_t time = 0;
    std::int64_t bytes = 0;
  };
  std::optional<Mark> last_;
  double rate_ = 0.0;
  bool rated_ = false;
};

// "1 h 05 min left", "3 min 07 s left", "42 s left".
std::wstring formatTimeLeft(std::int64_t seconds);

}  // namespace solvane::ui
