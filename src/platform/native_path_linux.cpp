#include "platform/native_path_linux.h"

#include <algorithm>

#include "platform/text_conversion.h"

namespace solvane::platform {

std::string nativePath(std::wstring_view path) {
  std::string native = toUtf8(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

}  // namespace solvane::platform
