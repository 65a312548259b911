/*
 * Alternates one tick with a message pump; `running` is asked only between ticks, so the quit
 * message ends the loop only if `running` has turned false by then.
 */
#include "desktop/win32/message_loop_win.h"

#include <windows.h>

#include <stdexcept>

namespace solvane::desktop {

void runMessageLoop(const std::function<bool()>& running, int tickIntervalMs,
                    const std::function<void()>& tick) {
  while (running()) {
    tick();
    for (;;) {
      const UINT_PTR timer = SetTimer(nullptr, 0, static_cast<UINT>(tickIntervalMs), nullptr);
      MSG message{};
      const BOOL got = GetMessageW(&message, nullptr, 0, 0);
      KillTimer(nullptr, timer);
      if (got == -1) throw std::runtime_error("GetMessage failed");
      if (got == 0) break;  // the quit message
      // KillTimer leaves an already posted WM_TIMER in the queue, so the id is compared too.
      if (message.message == WM_TIMER && message.hwnd == nullptr && message.wParam == timer) break;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
}

}  // namespace solvane::desktop
