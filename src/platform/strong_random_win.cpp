/*
 * Draws four bytes in one call to the Windows system generator.
 */
#include <windows.h>
// After windows.h.
#include <bcrypt.h>

#include "platform/strong_random.h"

namespace solvane::platform {

std::optional<std::uint32_t> strongRandomNumber() {
  std::uint32_t number = 0;
  // The system-preferred flag goes with a null algorithm handle, so no provider is opened or
  // closed.
  const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&number), sizeof number,
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return std::nullopt;
  return number;
}

}  // namespace solvane::platform
