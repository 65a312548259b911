#pragma once

// Numbers from the system's cryptographic random source, for choices that
// must not be guessed or repeated across machines. Any thread.

#include <cstdint>
#include <optional>

namespace solvane::platform {

// A uniformly drawn 32-bit number; nothing when the system's source fails.
std::optional<std::uint32_t> strongRandomNumber();

}  // namespace solvane::platform
