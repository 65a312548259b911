#pragma once

// The UI thread's message loop: the tick runs once, then the thread waits for
// messages with a fresh one-shot thread timer of `tickIntervalMs` armed before
// every wait; the tick runs again only when that very timer fires (or after
// the quit message), so a steady stream of other messages postpones it.

#include <functional>

namespace solvane::desktop {

void runMessageLoop(const std::function<bool()>& running, int tickIntervalMs,
                    const std::function<void()>& tick);

}  // namespace solvane::desktop
