#pragma once

// Removal of paths that come from outside input, confined below a trusted
// folder. The relative path uses `\` or `/`; a ".." component refuses the
// call, and no symbolic link on the way is followed, so nothing outside the
// folder is ever touched. Each call reports through its result only.

#include <string>
#include <string_view>

namespace solvane::platform {

// Removes the file (or symbolic link itself) at root/relative; never a directory.
bool removeFileBelow(const std::wstring& root, std::wstring_view relative);
// Removes the empty directory at root/relative; never root itself.
bool removeEmptyDirectoryBelow(const std::wstring& root, std::wstring_view relative);

}  // namespace solvane::platform
