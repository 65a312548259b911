/*
 * Checks the estimate of the time left, its wording, and the mapping between speed limits, menu
 * ids and labels. RemainingTime is fed pairs of milliseconds and a running byte count, and divides
 * the bytes left by a smoothed rate. Without a usable rate or anything left it gives no value
 * instead of zero.
 */
#include "ui/time_left.h"

#include <gtest/gtest.h>

#include "ui/transfer_menu.h"

namespace solvane::ui {
namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20;

TEST(RemainingTime, FollowsASmoothedRateThatABurstMovesLittle) {
  RemainingTime remaining;
  EXPECT_EQ(remaining.secondsLeft(10 * kMiB), std::nullopt);
  // Eleven samples, 1 MiB a second apart, settle the rate at 1 MiB/s, so 10 MiB need 10 s.
  for (int second = 0; second <= 10; ++second) remaining.sample(second * 1000, second * kMiB);
  EXPECT_EQ(remaining.secondsLeft(10 * kMiB), 10);
  // Samples closer than the period change nothing.
  remaining.sample(10500, 30 * kMiB);
  EXPECT_EQ(remaining.secondsLeft(10 * kMiB), 10);
  // One second at 5 MiB/s on a 1 MiB/s line: the estimate moves by a share.
  remaining.sample(11000, 15 * kMiB);
  // The burst adds 5 MiB in the second since the last accepted sample at 10000 ms.
  const double rate = remaining.bytesPerSecond() / static_cast<double>(kMiB);
  EXPECT_GT(rate, 1.2);
  EXPECT_LT(rate, 2.0);
  // Nothing left, or a rate of nothing: no estimate.
  EXPECT_EQ(remaining.secondsLeft(0), std::nullopt);
  RemainingTime stalled;
  stalled.sample(0, 0);
  stalled.sample(5000, 0);
  EXPECT_EQ(stalled.secondsLeft(kMiB), std::nullopt);
}

TEST(RemainingTime, FormatsHoursMinutesAndSeconds) {
  // From one hour on the seconds are dropped: 3725 s is 1 h, 2 min and 5 s.
  const std::pair<std::int64_t, const wchar_t*> cases[] = {
      {0, L"0 s left"},
      {59, L"59 s left"},
      {60, L"1 min 00 s left"},
      {187, L"3 min 07 s left"},
      {3599, L"59 min 59 s left"},
      {3600, L"1 h 00 min left"},
      {3725, L"1 h 02 min left"},
      {100 * 3600, L"100 h 00 min left"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(formatTimeLeft(seconds), text) << seconds;
}

TEST(TransferMenu, SpeedChoicesMapToTheirIdsAndLabels) {
  const std::pair<std::int32_t, const wchar_t*> choices[] = {
      {0, L"Unlimited"}, {10, L"10 MB/s"}, {5, L"5 MB/s"}, {2, L"2 MB/s"}, {1, L"1 MB/s"}};
  // Ids are consecutive in the order of this table, so reordering the choices changes their ids.
  int id = kFirstSpeedLimitId;
  for (const auto& [limit, label] : choices) {
    EXPECT_EQ(speedLimitMenuId(limit), id);
    EXPECT_EQ(speedLimitOfMenuId(id), limit);
    EXPECT_EQ(speedLimitLabel(limit), label);
    ++id;
  }
  EXPECT_EQ(speedLimitOfMenuId(id), std::nullopt);
  EXPECT_EQ(speedLimitOfMenuId(kFirstSpeedLimitId - 1), std::nullopt);
  // A limit the menu does not offer has no id and gives 0.
  EXPECT_EQ(speedLimitMenuId(3), 0);
  EXPECT_EQ(pauseLabel(false), L"Pause download");
  EXPECT_EQ(pauseLabel(true), L"Resume download");
  EXPECT_EQ(trayTooltip(L"Solvane", L""), L"Solvane");
  EXPECT_EQ(trayTooltip(L"Solvane", L"3 min 07 s left"), L"Solvane\n3 min 07 s left");
}

}  // namespace
}  // namespace solvane::ui
