#pragma once

#include <string>
#include <string_view>

namespace solvane::platform {

// A launcher path in this system's form: every `/` turned into `\`.
std::wstring nativePath(std::wstring_view path);

// The absolute form of `path` the system would open for it (GetFullPathNameW:
// "." and ".." taken by name, links left standing); empty on failure.
std::wstring fullPath(const std::wstring& path);

// The absolute path in the form the system takes literally: "\\?\" before a
// drive path, "\\?\UNC\" before a share. No name in it is read as a device,
// trailing dots and blanks stay, and its length is not cut at 260 units.
// Empty if the path cannot be made absolute.
std::wstring literalPath(const std::wstring& path);

}  // namespace solvane::platform
