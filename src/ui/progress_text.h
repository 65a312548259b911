#pragma once

// The download speed sample and the three progress text pieces. Pure; UI thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace solvane::ui {

// Samples only after more than this many milliseconds.
inline constexpr std::int64_t kSpeedSamplePeriodMs = 500;

// The speed shown is the rate over the last this many samples (3 s and
// more), so that it holds still on a steady line.
inline constexpr std::size_t kSpeedWindowSamples = 6;

// The one smoothed download rate of the launcher: the speed on the progress
// row is its speedMBps, and whatever else needs the rate (the time left)
// reads the same value rather than sampling again.
struct SpeedSampler {
  std::int64_t lastSampleBytes = 0;
  double speedMBps = 0.0;
  std::int64_t lastSampleTime = 0;  // milliseconds since 1970

  // Takes a sample when more than the sample period has passed. The speed only
  // changes when the transfer count grew, so a new file starting from zero or a
  // pause keeps the last speed on screen; it is the rate since the oldest of
  // the last kSpeedWindowSamples samples.
  void sample(std::int64_t nowMs, std::int64_t transferBytes);

 private:
  struct Mark {
    std::int64_t time = 0;
    std::int64_t counted = 0;  // bytes of every file so far
  };
  std::int64_t counted_ = 0;
  std::array<Mark, kSpeedWindowSamples> marks_{};
  std::size_t marksHeld_ = 0;
  std::size_t nextMark_ = 0;
};

struct ProgressTexts {
  std::wstring progress;  // "Updating [3M/10M] ("
  std::wstring percent;   // "30%"
  std::wstring speed;     // ") Download speed 1.00MB/s"
};

// The percentage of the whole MiB numbers; below 1 MiB in total, of the bytes
// (0 when nothing is to be fetched).
std::int32_t progressPercent(std::int64_t bytesDone, std::int64_t bytesTotal);

ProgressTexts formatProgressTexts(std::int64_t bytesDone, std::int64_t bytesTotal,
                                  double speedMBps);

}  // namespace solvane::ui
