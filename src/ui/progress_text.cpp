/*
 * Turns raw transfer counts into the download speed, the percentage and the three texts of the
 * progress row. SpeedSampler keeps a ring of past samples and a byte count that runs on across
 * files, and derives the speed from the difference to the oldest one. The formatting functions
 * keep no state and take that speed as an argument.
 */
#include "ui/progress_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/text_table.h"

namespace solvane::ui {

namespace {

constexpr double kBytesToMiB = 1.0 / 1048576.0;

std::int64_t wholeMiB(std::int64_t bytes) {
  return static_cast<std::int64_t>(static_cast<double>(bytes) * kBytesToMiB);
}

// Truncation toward zero without the undefined cases of a plain cast.
std::int32_t truncateToInt32(float value) {
  if (std::isnan(value)) return 0;
  // As a float this literal is 2147483648, one past the int32 maximum, so >= stops exactly the
  // values the cast below could not hold.
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace

// Once the ring is full, nextMark_ points at the mark about to be overwritten, which is the
// oldest. Samples 1000 ms apart with 1 MiB each then give 6 MiB over 6 s, so 1.00. With a clock
// counting from 1970, the very first sample divides by the whole time since then and shows
// practically 0.
void SpeedSampler::sample(std::int64_t nowMs, std::int64_t transferBytes) {
  const std::int64_t elapsed = nowMs - lastSampleTime;
  if (elapsed <= kSpeedSamplePeriodMs) return;
  const std::int64_t current = transferBytes;
  // Before the first sample the window starts where the clock does.
  const Mark oldest = marksHeld_ == 0                    ? Mark{lastSampleTime, counted_}
                      : marksHeld_ < kSpeedWindowSamples ? marks_[0]
                                                         : marks_[nextMark_];
  if (current > lastSampleBytes) {
    counted_ += current - lastSampleBytes;
    speedMBps = static_cast<double>(counted_ - oldest.counted) /
                (static_cast<double>(nowMs - oldest.time) / 1000.0) * kBytesToMiB;
  } else if (current < lastSampleBytes) {
    // Keeps counted_ growing when the transfer count drops: 5 MiB followed by 1 MiB of the next
    // file makes 6 MiB. The speed waits for the next growth.
    counted_ += current;  // a new file, counted from zero
  }
  lastSampleTime = nowMs;
  lastSampleBytes = current;
  // Stored even when no bytes came, so time spent stalled inside the window lowers the next speed.
  marks_[nextMark_] = {nowMs, counted_};
  nextMark_ = (nextMark_ + 1) % kSpeedWindowSamples;
  marksHeld_ = std::min(marksHeld_ + 1, kSpeedWindowSamples);
}

// Truncates and does not clamp: 999 of 1000 MiB is 99, and more done than the total gives over
// 100. With 262144 of 524288 bytes the MiB total is 0, so the bytes decide and give 50.
std::int32_t progressPercent(std::int64_t bytesDone, std::int64_t bytesTotal) {
  const std::int64_t doneMB = wholeMiB(bytesDone);
  const std::int64_t totalMB = wholeMiB(bytesTotal);
  if (totalMB != 0) {
    return truncateToInt32(static_cast<float>(doneMB) / static_cast<float>(totalMB) * 100.0f);
  }
  if (bytesTotal == 0) return 0;
  return truncateToInt32(static_cast<float>(bytesDone) / static_cast<float>(bytesTotal) * 100.0f);
}

ProgressTexts formatProgressTexts(std::int64_t bytesDone, std::int64_t bytesTotal,
                                  double speedMBps) {
  // "%.2fMB/s" (TextTable::SpeedFormat), written without the C locale so a
  // toolkit that switches the process locale cannot turn the point into a comma.
  char number[48] = {};
  const auto written =
      std::to_chars(number, number + sizeof number - 1, speedMBps, std::chars_format::fixed, 2);
  // If the number does not fit, the buffer's content is unspecified, so the range is made empty
  // and only the unit is shown.
  const char* end = written.ec == std::errc() ? written.ptr : static_cast<const char*>(number);
  const std::wstring speed = std::wstring(static_cast<const char*>(number), end) + L"MB/s";

  ProgressTexts texts;
  texts.progress = std::wstring(TextTable::ProgressPrefix) + std::to_wstring(wholeMiB(bytesDone)) +
                   std::wstring(TextTable::ProgressSizeSeparator) +
                   std::to_wstring(wholeMiB(bytesTotal)) + std::wstring(TextTable::ProgressSizeEnd);
  texts.percent = std::to_wstring(progressPercent(bytesDone, bytesTotal)) +
                  std::wstring(TextTable::PercentSign);
  texts.speed = std::wstring(TextTable::SpeedPrefix) + speed;
  return texts;
}

}  // namespace solvane::ui
