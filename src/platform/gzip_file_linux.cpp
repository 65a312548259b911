#include "platform/gzip_file.h"

#include "platform/native_path_linux.h"

namespace solvane::platform {

gzFile openGzipFile(const std::wstring& path, const char* mode) {
  return gzopen(nativePath(path).c_str(), mode);
}

}  // namespace solvane::platform
