#pragma once

// Private-profile files: [Section] key=value text files. Section and key names
// compare without regard to letter case. Writes keep every other line.

#include <cstdint>
#include <string>

namespace solvane::platform {

// The key's leading decimal number, 0 when the value has none; `defaultValue`
// when the file, section or key is missing.
std::int32_t readProfileInt(const std::wstring& file, const std::wstring& section,
                            const std::wstring& key, std::int32_t defaultValue);

// Sets the key, creating the file and the section when missing. False when the
// file cannot be written; it then stays as it was.
bool writeProfileString(const std::wstring& file, const std::wstring& section,
                        const std::wstring& key, const std::wstring& value);

}  // namespace solvane::platform
