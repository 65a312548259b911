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
  constexpr double kMiB = 1048576.0;
  const Step steps[] = {
      {11'000, 1048576, 1.0},      // 1 MiB in 1000 ms
      {11'400, 9 * 1048576, 1.0},  // 400 ms later: no sample
      {11'500, 9 * 1048576, 1.0},  // exactly 500 ms: still none
      {12'000, 3 * 1048576, 1.5},  // 3 MiB since the clock started, 2000 ms ago
      {13'000, 3 * 1048576, 1.5},  // nothing new: the last speed stays
      {14'000, 100, 1.5},          // a new file counts from zero: stays
      // 3.75 MiB and 100 bytes since 10'000.
      {14'750, 100 + 786432, (3.75 * kMiB + 100) / 4.75 / kMiB},
      // The window reaches back six samples: to 10'000, then to 11'000.
      {16'000, 100 + 2 * 786432, (4.5 * kMiB + 100) / 6.0 / kMiB},
      {17'000, 100 + 3 * 786432, (4.25 * kMiB + 100) / 6.0 / kMiB},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.now);
    sampler.sample(step.now, step.transferBytes);
    EXPECT_NEAR(sampler.speedMBps, step.expectedSpeed, 1e-9);
  }
}

// A steady 0.925 MiB/s line whose bytes arrive in uneven half seconds (0.73
// and 1.12 MiB/s in turn, as reads land around the sample time): once the
// window is full, the speed shown stays within a few hundredths.
TEST(SpeedSampler, HoldsStillOnASteadyLineWithUnevenHalfSeconds) {
  SpeedSampler sampler;
  sampler.sample(1'000, 0);
  std::int64_t now = 1'000;
  std::int64_t bytes = 0;
  for (int step = 1; step <= 40; ++step) {
    now += 501;
    bytes += static_cast<std::int64_t>((step % 2 == 0 ? 1.12 : 0.73) * 1048576 * 0.501);
    sampler.sample(now, bytes);
    if (step > static_cast<int>(kSpeedWindowSamples)) {
      EXPECT_NEAR(sampler.speedMBps, 0.925, 0.04) << "sample " << step;
    }
  }
}

// A pass's count goes on past 2 GiB and 4 GiB without wrapping: 2 MiB a
// second from just below 4 GiB reads 2.00 once the window holds that pace only.
TEST(SpeedSampler, CountsPastFourGiBWithoutWrapping) {
  SpeedSampler sampler;
  sampler.sample(10'000, 0);
  for (std::int64_t step = 0; step <= 10; ++step) {
    const std::int64_t now = 11'000 + step * 1000;
    sampler.sample(now, 4096 * MiB - 6 * MiB + step * 2 * MiB);
    if (now >= 11'000 + static_cast<std::int64_t>(kSpeedWindowSamples) * 1000) {
      EXPECT_DOUBLE_EQ(sampler.speedMBps, 2.0) << "at " << now;
    }
  }
}

}  // namespace
}  // namespace solvane::ui
