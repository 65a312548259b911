// The patch info reader and the launcher's rules for a verified patch info on
// arbitrary text: values or a refusal, nothing else. The first 16 bytes pick
// what the launcher has accepted before and the clock; the rest is the text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "update/patch_info.h"

namespace {

std::int64_t takeNumber(const std::uint8_t*& data, std::size_t& size) {
  std::uint64_t value = 0;
  const std::size_t taken = size < 8 ? size : 8;
  std::memcpy(&value, data, taken);
  data += taken;
  size -= taken;
  return static_cast<std::int64_t>(value >> 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  solvane::AcceptedPublication accepted;
  accepted.serial = takeNumber(data, size) % 4096;
  const std::int64_t now = takeNumber(data, size) % 8192;
  accepted.gameVersion = static_cast<std::int32_t>(now % 64);
  const std::string text(reinterpret_cast<const char*>(data), size);

  const solvane::Outcome<solvane::PatchInfo> parsed = solvane::parsePatchInfo(text);
  const solvane::PatchInfo& info = parsed.value;
  if (!parsed.ok()) {
    // A text that is refused leaves nothing behind and says why.
    if (info.gameVersion != 0 || info.serial || info.expires || info.checksumsSha256 ||
        info.chunksSha256 || parsed.cause.detail.empty()) {
      std::abort();
    }
    return 0;
  }
  if ((info.serial && *info.serial < 0) || (info.expires && *info.expires < 0) ||
      (info.checksumsSha256 && info.checksumsSha256->size() != 64) ||
      (info.chunksSha256 && info.chunksSha256->size() != 64)) {
    std::abort();
  }
  for (const bool repair : {false, true}) {
    const solvane::FailureCause refusal =
        solvane::patchInfoRefusal(info, accepted, accepted.gameVersion, repair, now, "latest.txt");
    // Whatever is taken is at or above what was accepted, and not expired.
    if (refusal.empty() &&
        (info.serial.value_or(0) < accepted.serial || info.gameVersion < accepted.gameVersion ||
         (info.expires && now - *info.expires > solvane::kClockSkewSeconds))) {
      std::abort();
    }
    if (!refusal.empty() && refusal.target != "latest.txt") std::abort();
  }
  return 0;
}
