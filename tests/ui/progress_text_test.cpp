#include "ui/progress_text.h"

#include <gtest/gtest.h>

namespace solvane::ui {
namespace {

constexpr std::int64_t MiB = 1048576;

TEST(ProgressTexts, PiecesFollowTheWholeMiBNumbers) {
  struct Case {
    std::int64_t done, total;
    double speed;
    const wchar_t* progress;
    const wchar_t* percent;
    const wchar_t* speedText;
  };
  const Case cases[] = {
      // 3 of 10 whole MiB, not 35 % of the bytes.
      {3 * MiB + MiB / 2, 10 * MiB, 1.0, L"Updating [3M/10M] (", L"30%",
       L") Download speed 1.00MB/s"},
      {10 * MiB, 10 * MiB, 12.345, L"Updating [10M/10M] (", L"100%", L") Download speed 12.35MB/s"},
      {MiB - 1, 3 * MiB, 0.0, L"Updating [0M/3M] (", L"0%", L") Download speed 0.00MB/s"},
      // Less than 1 MiB in total: the percentage of the bytes.
      {300 * 1024, 600 * 1024, 0.5, L"Updating [0M/0M] (", L"50%", L") Download speed 0.50MB/s"},
      {0, 0, 0.0, L"Updating [0M/0M] (", L"0%", L") Download speed 0.00MB/s"},
      {5 * 1024 * MiB, 8 * 1024 * MiB, 3.0, L"Updating [5120M/8192M] (", L"62%",
       L") Download speed 3.00MB/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.done);
    const ProgressTexts texts = formatProgressTexts(c.done, c.total, c.speed);
    EXPECT_EQ(texts.progress, c.progress);
    EXPECT_EQ(texts.percent, c.percent);
    EXPECT_EQ(texts.speed, c.speedText);
  }
}

TEST(SpeedSampler, SamplesOnlyAfterHalfASecondAndNeverDropsToZero) {
  SpeedSampler sampler;
  sampler.sample(10'000, 0);  // first sample: the clock starts
  struct Step {
    std::int64_t now;
    std::int64_t transferBytes;
    double expectedSpeed;
  };
  const Step steps[] = {
      {11'000, 1048576, 1.0},       // 1 MiB in 1000 ms
      {11'400, 9 * 1048576, 1.0},   // 400 ms later: no sample
      {11'500, 9 * 1048576, 1.0},   // exactly 500 ms: still none
      {12'000, 3 * 1048576, 2.0},   // 2 MiB more over 1000 ms
      {13'000, 3 * 1048576, 2.0},   // nothing new: the last speed stays
      {14'000, 100, 2.0},           // a new file counts from zero: stays
      {14'750, 100 + 786432, 1.0},  // 0.75 MiB in 750 ms
      // A pass's count goes on past 2 GiB and 4 GiB without wrapping.
      {20'000, 4 * 1024 * MiB - MiB, (4.0 * 1024 * MiB - MiB - (100 + 786432)) / 5.25 / MiB},
      {21'000, 4 * 1024 * MiB + MiB, 2.0},  // 2 MiB over 1000 ms across 4 GiB
      {22'000, 4 * 1024 * MiB + 4 * MiB, 3.0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    sampler.sample(step.now, step.transferBytes);
    EXPECT_NEAR(sampler.speedMBps, step.expectedSpeed, 1e-9);
  }
}

}  // namespace
}  // namespace solvane::ui
