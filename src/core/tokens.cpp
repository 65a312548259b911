#include "core/tokens.h"

#include <cctype>
#include <limits>
#include <optional>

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

namespace {

// Leading white space (the white space that strtol skips), an optional sign
// and the digits up to the first other character; nullopt without a digit or
// when the magnitude passes `limit`.
std::optional<std::int64_t> parseBounded(std::string_view text, std::uint64_t limit) {
  std::size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::uint64_t magnitude = 0;
  bool anyDigit = false;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    anyDigit = true;
    const auto digit = static_cast<std::uint64_t>(text[pos] - '0');
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  if (!anyDigit) return std::nullopt;
  if (!negative) return static_cast<std::int64_t>(magnitude);
  // The magnitude of the most negative value has no positive twin.
  return magnitude == 0 ? 0 : -static_cast<std::int64_t>(magnitude - 1) - 1;
}

}  // namespace

std::int32_t parseIntOrZero(std::string_view text) {
  constexpr std::uint64_t kLimit = std::uint64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  const std::optional<std::int64_t> value = parseBounded(text, kLimit);
  if (!value || *value > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::int32_t>(*value);
}

std::int64_t parseSizeOrZero(std::string_view text) {
  constexpr auto kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  const std::optional<std::int64_t> value = parseBounded(text, kLimit);
  return value && *value > 0 ? *value : 0;
}

std::string decimal(std::int64_t value) { return std::to_string(value); }

}  // namespace solvane
