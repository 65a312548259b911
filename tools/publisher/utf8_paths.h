#pragma once

// Paths to and from UTF-8 text. The tool's arguments, the checksum list and
// its messages are UTF-8, while std::filesystem reads a narrow string in the
// system's code page on Windows; every conversion therefore goes through the
// char8_t forms. Any thread.

#include <filesystem>
#include <string>
#include <string_view>

namespace solvane::publisher {

std::filesystem::path pathFromUtf8(std::string_view text);
// The path as UTF-8, with the system's separators.
std::string utf8Of(const std::filesystem::path& path);
// The path as UTF-8 with '/' between folders, as the checksum list writes it.
std::string genericUtf8Of(const std::filesystem::path& path);
// The path in the launcher's wide form, for the launcher's own file functions.
std::wstring launcherPathOf(const std::filesystem::path& path);

}  // namespace solvane::publisher
