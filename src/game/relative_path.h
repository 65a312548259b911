#pragma once

#include <string_view>

namespace solvane {

// True for a UTF-8 path that can only name something inside the folder it is
// joined to: not rooted (`/`, `\`, a drive such as `C:`), no `..` component,
// no control character. Paths from the checksum list and from unins.ini are
// outside input that decides what gets written or deleted.
bool isContainedRelativePath(std::string_view path);

}  // namespace solvane
