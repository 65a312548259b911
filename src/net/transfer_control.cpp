#include "net/transfer_control.h"

#include <algorithm>
#include <thread>

namespace solvane {

namespace {

// How far ahead of the cap a transfer may run after an idle spell: a tenth of
// a second of bytes, small beside any span the rate is looked at over.
constexpr std::chrono::milliseconds kBurst{100};

}  // namespace

void TransferControl::setRateLimit(std::int64_t bytesPerSecond) {
  rateLimit_.store(std::max<std::int64_t>(bytesPerSecond, 0));
}

TransferControl::Clock::duration TransferControl::take(std::int64_t bytes, Clock::time_point now) {
  const std::int64_t rate = rateLimit_.load();
  if (rate <= 0 || bytes <= 0) {
    dueRate_ = 0;
    return Clock::duration::zero();
  }
  // A new cap starts its schedule now: what was owed at the old one is void.
  if (rate != dueRate_ || due_ < now - kBurst) due_ = now - kBurst;
  dueRate_ = rate;
  const auto cost = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(bytes) / static_cast<double>(rate)));
  due_ += cost;
  return due_ > now ? due_ - now : Clock::duration::zero();
}

void keepToRate(TransferControl& control, std::int64_t bytes) {
  const TransferControl::Clock::duration wait = control.take(bytes, TransferControl::Clock::now());
  if (wait > TransferControl::Clock::duration::zero()) std::this_thread::sleep_for(wait);
}

}  // namespace solvane
