/*
 * Splits and converts short texts without throwing on malformed input. The version parser builds
 * on splitTokens, and the launcher.ini writer uses decimal for its values.
 */
#include "core/tokens.h"

#include <cctype>
#include <limits>

namespace solvane {

std::vector<std::string> splitTokens(std::string_view text, std::string_view delimiters) {
  std::vector<std::string> tokens;
  std::size_t pos = text.find_first_not_of(delimiters);
  while (pos != std::string_view::npos) {
    const std::size_t end = text.find_first_of(delimiters, pos);
    tokens.emplace_back(text.substr(pos, end == std::string_view::npos ? end : end - pos));
    // When the last token ran to the end of the text, end is npos; searching from there finds
    // nothing and the loop stops.
    pos = text.find_first_not_of(delimiters, end);
  }
  return tokens;
}

std::int32_t parseIntOrZero(std::string_view text) {
  std::size_t pos = 0;
  // The white space that strtol skips.
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::int64_t value = 0;
  bool anyDigit = false;
  // One more than the largest int32, so that the digits of -2147483648 pass. Checking after each
  // digit also keeps the 64-bit value from overflowing on long input; the exact range is tested
  // once the sign is applied.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    anyDigit = true;
    value = value * 10 + (text[pos] - '0');
    if (value > kLimit) return 0;
  }
  if (!anyDigit) return 0;
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min()) {
    return 0;
  }
  return static_cast<std::int32_t>(value);
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace solvane
