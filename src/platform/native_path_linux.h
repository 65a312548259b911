#pragma once

#include <string>
#include <string_view>

namespace solvane::platform {

// A launcher path in this system's form: UTF-8, every `\` turned into `/`.
std::string nativePath(std::wstring_view path);

// The whole target of a symbolic link, however long; empty if it cannot be read.
std::string readWholeLink(const std::string& link);

}  // namespace solvane::platform
