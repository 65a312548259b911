#pragma once

// One ordinary launcher per session: a named mutex says one runs, and its main
// window, of the class with the same name, is where a second start hands over.

#include <string_view>

namespace solvane::desktop {

enum class InstanceCheck {
  First,        // the mutex is now ours, held until the process ends
  HandedOver,   // the first launcher's window was brought forward
  OtherSilent,  // another launcher holds the mutex but shows no window
};

// Opens the mutex `name`; if it exists, shows the window of class `name`
// minimised, then restored, and makes it the foreground window. Creates the
// mutex (not owned) when it does not exist.
InstanceCheck claimOrHandOver(std::wstring_view name);

}  // namespace solvane::desktop
