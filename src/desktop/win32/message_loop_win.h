#pragma once

// The UI thread's message loop, until the quit message. The tick is the
// window's one-shot timer, armed by the portable driver after every tick:
// the system makes its message only when no other message waits, so a steady
// stream of other messages postpones the tick.

namespace solvane::desktop {

void runMessageLoop();

}  // namespace solvane::desktop
