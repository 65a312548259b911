#pragma once

#include <string>
#include <string_view>

namespace solvane::platform {

// A launcher path in this system's form: UTF-8, every `\` turned into `/`.
std::string nativePath(std::wstring_view path);

}  // namespace solvane::platform
