#pragma once

// Drives the launcher under test from its environment, doing only what a
// player can do through the tray and the window:
// SOLVANE_TEST_ACTIONS=close-on-download presses the close button when the
// progress bar first appears; SOLVANE_TEST_REPAIR_TRIGGER=<file> chooses
// Repair once, at the first tick that offers it while the file exists.

#include <functional>

#include "ui/product_services.h"

namespace solvane::test {

std::function<ui::PlayerActions(const ui::UiModel&)> playerActionsFromEnvironment();

}  // namespace solvane::test
