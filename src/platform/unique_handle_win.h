#pragma once

#include <windows.h>

#include <memory>

namespace solvane::platform {

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
// Owns one kernel handle; null for none.
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Takes what CreateFileW and its kin return; their failure value becomes null.
inline UniqueHandle ownHandle(HANDLE handle) {
  return UniqueHandle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

}  // namespace solvane::platform
