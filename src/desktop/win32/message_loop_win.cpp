#include "desktop/win32/message_loop_win.h"

#include <windows.h>

#include <stdexcept>

namespace solvane::desktop {

void runMessageLoop() {
  for (;;) {
    MSG message{};
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == -1) throw std::runtime_error("GetMessage failed");
    if (got == 0) return;  // the quit message
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

}  // namespace solvane::desktop
