#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace solvane::platform {

struct ProcessEntry {
  std::uint32_t id = 0;
  std::wstring imageName;  // file name of the main image, no folder
};

// A snapshot of the running processes; empty optional if none can be taken.
std::optional<std::vector<ProcessEntry>> processSnapshot();

// Full path of the process's main image, cut to at most `maxUnits` characters
// as a fixed buffer of that size would; empty if the process cannot be opened.
std::wstring processImagePath(std::uint32_t id, std::size_t maxUnits);

}  // namespace solvane::platform
