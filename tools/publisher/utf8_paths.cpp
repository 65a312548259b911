/*
 * Converts between paths and UTF-8 strings by copying code units unchanged between char and
 * char8_t, leaving any re-encoding to std::filesystem.
 */
#include "utf8_paths.h"

#include "platform/text_conversion.h"

namespace solvane::publisher {

namespace {

std::string fromU8(const std::u8string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8Of(const std::filesystem::path& path) { return fromU8(path.u8string()); }

std::string genericUtf8Of(const std::filesystem::path& path) {
  return fromU8(path.generic_u8string());
}

// Goes through UTF-8 first because toWide takes that text, not a path.
std::wstring launcherPathOf(const std::filesystem::path& path) { return toWide(utf8Of(path)); }

}  // namespace solvane::publisher
