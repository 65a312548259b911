// Version numbers and token splitting on text from documents, state files and
// command lines. The first byte gives the number of delimiters (0 to 3) that
// follow it; the rest is the text. Results are checked against the rules each
// function states.

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tokens.h"
#include "core/versions.h"

namespace {

// Maximal runs of characters outside the set, character by character.
std::vector<std::string> runsOutside(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> runs;
  std::string run;
  for (const char c : text) {
    if (delimiters.find(c) == std::string_view::npos) {
      run.push_back(c);
    } else if (!run.empty()) {
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  if (!run.empty()) runs.push_back(std::move(run));
  return runs;
}

// The C library's conversion up to the first NUL; 0 outside the 32-bit range.
std::int32_t standardConversion(std::string_view text) {
  const std::string terminated(text);
  errno = 0;
  const long long value = std::strtoll(terminated.c_str(), nullptr, 10);
  if (errno == ERANGE || value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min()) {
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

// The same in 64 bits, where a negative count is no size either.
std::int64_t standardSize(std::string_view text) {
  const std::string terminated(text);
  errno = 0;
  const long long value = std::strtoll(terminated.c_str(), nullptr, 10);
  return errno == ERANGE || value < 0 ? 0 : static_cast<std::int64_t>(value);
}

std::string dotted(std::int32_t packed) {
  const solvane::GameVersion version = solvane::unpackGameVersion(packed);
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build);
}

std::string hundredths(std::int32_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d.%02d", value / 100, value % 100);
  return text;
}

// Both written forms of a packed version read back as the same number.
void checkGameVersionForms(std::int32_t packed) {
  if (solvane::parseGameVersion(std::to_string(packed)) != packed ||
      solvane::parseGameVersion(dotted(packed)) != packed) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t count = std::min<std::size_t>(data[0] % 4, size - 1);
  const std::string_view delimiters = input.substr(1, count);
  const std::string_view text = input.substr(1 + count);

  if (solvane::splitTokens(text, delimiters) != runsOutside(text, delimiters)) std::abort();
  if (solvane::parseIntOrZero(text) != standardConversion(text)) std::abort();
  if (solvane::parseSizeOrZero(text) != standardSize(text)) std::abort();

  if (const std::optional<std::int32_t> game = solvane::parseGameVersion(text)) {
    checkGameVersionForms(*game);
  }
  if (text.size() >= 4) {
    std::uint32_t bits = 0;
    for (std::size_t i = 0; i < 4; ++i) bits = bits << 8 | static_cast<unsigned char>(text[i]);
    checkGameVersionForms(static_cast<std::int32_t>(bits));
  }

  if (const std::optional<std::int32_t> launcher = solvane::parseLauncherVersion(text)) {
    if (*launcher < 0 || solvane::parseLauncherVersion(std::to_string(*launcher)) != launcher) {
      std::abort();
    }
    if (text.find('.') != std::string_view::npos &&
        solvane::parseLauncherVersion(hundredths(*launcher)) != launcher) {
      std::abort();
    }
  }
  return 0;
}
