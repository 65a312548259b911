#include "core/versions.h"

#include <charconv>
#include <cwchar>

#include "core/text_table.h"
#include "core/tokens.h"

namespace solvane {

namespace {

constexpr std::uint32_t kMajorBits = 4;
constexpr std::uint32_t kMinorBits = 6;
constexpr std::uint32_t kBuildBits = 22;

// The whole text must be digits: from_chars takes no leading blank or sign here, reports overflow
// as an error, and the end check rejects anything left over.
std::optional<std::uint32_t> parseUnsigned(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

GameVersion unpackGameVersion(std::int32_t packed) {
  // Shifting the signed number would copy the sign bit down, and a major part of 8 or more makes
  // the packed number negative.
  const auto bits = static_cast<std::uint32_t>(packed);
  return {bits >> (kMinorBits + kBuildBits), (bits >> kBuildBits) & ((1u << kMinorBits) - 1),
          bits & ((1u << kBuildBits) - 1)};
}

// For example, 1.0.2 becomes (1 << 28) | 2, which is 268435458.
std::int32_t packGameVersion(const GameVersion& version) {
  const std::uint32_t bits =
      ((version.major & ((1u << kMajorBits) - 1)) << (kMinorBits + kBuildBits)) |
      ((version.minor & ((1u << kMinorBits) - 1)) << kBuildBits) |
      (version.build & ((1u << kBuildBits) - 1));
  return static_cast<std::int32_t>(bits);
}

std::wstring formatVersionLine(std::int32_t installedGameVersion, std::int32_t latestGameVersion) {
  const GameVersion installed = unpackGameVersion(installedGameVersion);
  const GameVersion latest = unpackGameVersion(latestGameVersion);
  // The widest fields, 15.63.4194303 on both sides, give 38 characters, so the line and its
  // terminator fit.
  wchar_t buffer[64] = {};
  const std::wstring format(TextTable::VersionFormat);
  std::swprintf(buffer, 64, format.c_str(), static_cast<int>(installed.major),
                static_cast<int>(installed.minor), static_cast<int>(installed.build),
                static_cast<int>(latest.major), static_cast<int>(latest.minor),
                static_cast<int>(latest.build));
  return buffer;
}

std::string gameVersionText(std::int32_t packed) {
  const GameVersion version = unpackGameVersion(packed);
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build);
}

std::optional<std::int32_t> parseGameVersion(std::string_view text) {
  const std::vector<std::string> parts = splitTokens(text, ".");
  const bool dotted = text.find('.') != std::string_view::npos;
  if (!dotted) {
    std::int32_t packed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), packed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
      return std::nullopt;
    }
    return packed;
  }
  // splitTokens drops empty parts, so "1..0.2" would also yield three; the dot checks reject it.
  // The count is tested first, which ensures that the text is not empty when front and back are
  // read.
  if (parts.size() != 3 || text.front() == '.' || text.back() == '.' ||
      text.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  const auto major = parseUnsigned(parts[0]);
  const auto minor = parseUnsigned(parts[1]);
  const auto build = parseUnsigned(parts[2]);
  if (!major || !minor || !build || *major >= (1u << kMajorBits) || *minor >= (1u << kMinorBits) ||
      *build >= (1u << kBuildBits)) {
    return std::nullopt;
  }
  return packGameVersion({*major, *minor, *build});
}

std::optional<std::int32_t> parseLauncherVersion(std::string_view text) {
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) {
    const auto whole = parseUnsigned(text);
    if (!whole || *whole > 0x7fffffffu) return std::nullopt;
    return static_cast<std::int32_t>(*whole);
  }
  const auto units = parseUnsigned(text.substr(0, dot));
  std::string_view fraction = text.substr(dot + 1);
  const auto hundredths = parseUnsigned(fraction);
  // The cap on units keeps the result in range: 20000000 * 100 + 99 is below the int32 maximum.
  if (!units || !hundredths || fraction.size() > 2 || *units > 20000000u) return std::nullopt;
  // A single decimal stands for tenths, so "1.5" gives 150, while "1.05" gives 105.
  const std::uint32_t scaled = fraction.size() == 1 ? *hundredths * 10 : *hundredths;
  return static_cast<std::int32_t>(*units * 100 + scaled);
}

}  // namespace solvane
