#pragma once

// The toolkit's loop on Linux: its start, and the primitives the portable
// driver paces the tick and posts actions with.

#include "desktop/qt/shell_qt.h"

class QApplication;

namespace solvane::desktop {

// Creates the application object (never destroyed: the process ends from
// inside the loop's shut-down). The toolkit gets no arguments of its own: the
// command line is the launcher's. A display that cannot be opened ends the
// process with exit code 1 and a text a player understands.
QApplication* startToolkit();

// The tick is a one-shot timer; posted actions run from the application
// object's loop.
ui::ShellPrimitives primitivesOf(Shell& shell);

}  // namespace solvane::desktop
