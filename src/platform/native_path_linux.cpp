/*
 * Converts wide launcher paths to UTF-8 with forward slashes, and reads link targets into a buffer
 * that doubles until they fit.
 */
#include "platform/native_path_linux.h"

#include <unistd.h>

#include <algorithm>

#include "platform/text_conversion.h"

namespace solvane::platform {

std::string nativePath(std::wstring_view path) {
  std::string native = toUtf8(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return native;
}

std::string readWholeLink(const std::string& link) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length < 0) return {};
    // readlink cuts without an error, so a result of all 256 bytes may be incomplete and is read
    // again with 512.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace solvane::platform
