#pragma once

#include <string>

#include "platform/contained_files.h"

namespace solvane {

// Starts game folder + "\" + GameExeName with the argument "-" in the game
// folder, without waiting. When the launcher runs with more rights than the
// player who started it, the game runs with the player's rights. False if the
// start failed; the error stays the thread's last error.
bool startGameAsUser(const platform::HeldRoot& gameFolder);

// Starts `file` in `folder` with `parameters`, detached from the launcher.
// True if the start succeeded.
bool shellExecuteIn(const std::wstring& folder, const std::wstring& file,
                    const std::wstring& parameters);

}  // namespace solvane
