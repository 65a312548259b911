/*
 * Estimates the time a download still needs. Each sample compares the byte count with the previous
 * mark and blends the resulting rate into a smoothed one, which secondsLeft divides into the
 * remaining bytes. Two marks are needed before there is a first rate.
 */
#include "ui/time_left.h"

#include <cmath>
#include <cwchar>

#include "core/text_table.h"

namespace solvane::ui {

void RemainingTime::sample(std::int64_t nowMs, std::int64_t bytesDone) {
  if (!last_) {
    last_ = Mark{nowMs, bytesDone};
    return;
  }
  const std::int64_t elapsed = nowMs - last_->time;
  if (elapsed < kRateSamplePeriodMs) return;
  // A file fetched again whole takes its bytes back: no negative rate.
  const double bytes = static_cast<double>(std::max<std::int64_t>(bytesDone - last_->bytes, 0));
  const double rate = bytes * 1000.0 / static_cast<double>(elapsed);
  // The weight grows with the gap, so uneven ticks smooth alike. After 1000 ms it is about 0.118:
  // a rate of 1.00 MB/s followed by a sample of 2.00 moves to about 1.12.
  const double weight =
      1.0 - std::exp(-static_cast<double>(elapsed) / static_cast<double>(kRateSmoothingMs));
  rate_ = rated_ ? rate_ + weight * (rate - rate_) : rate;
  rated_ = true;
  last_ = Mark{nowMs, bytesDone};
}

std::optional<std::int64_t> RemainingTime::secondsLeft(std::int64_t bytesLeft) const {
  // A rate below one byte per second counts as none, which also keeps the division away from zero.
  if (!rated_ || rate_ < 1.0 || bytesLeft <= 0) return std::nullopt;
  return static_cast<std::int64_t>(std::ceil(static_cast<double>(bytesLeft) / rate_));
}

std::wstring formatTimeLeft(std::int64_t seconds) {
  const auto whole = [](std::int64_t value) { return static_cast<int>(value); };
  wchar_t text[64];
  // From an hour up the odd seconds are dropped: 3900 gives 1 and 5, while 187 gives 3 and 7.
  if (seconds >= 3600) {
    std::swprintf(text, 64, TextTable::TimeLeftHoursFormat.data(), whole(seconds / 3600),
                  whole(seconds % 3600 / 60));
  } else if (seconds >= 60) {
    std::swprintf(text, 64, TextTable::TimeLeftMinutesFormat.data(), whole(seconds / 60),
                  whole(seconds % 60));
  } else {
    std::swprintf(text, 64, TextTable::TimeLeftSecondsFormat.data(), whole(seconds));
  }
  return text;
}

}  // namespace solvane::ui
