#pragma once

// The rights the launcher runs with. Nothing it does needs more than the
// player's own: the game folder lies in the player's home. Started with more
// (root through sudo or pkexec), it gives them up before it does anything
// else: before the toolkit starts, before it reads the environment or a file.

#include <span>
#include <string>
#include <string_view>

namespace solvane::platform {

enum class RightsChange {
  Unchanged,   // started with the player's own rights: nothing to give up
  BecameUser,  // root on behalf of a user: now that user, with no way back
  StayedRoot,  // root on its own behalf: root's home and a desktop environment only
  Failed,      // the launcher must end at once; the message says why
};

struct RightsOutcome {
  RightsChange change = RightsChange::Unchanged;
  std::string message;  // for Failed: one line for the player
};

// The first call of the program. Started as root on behalf of a user (sudo's
// SUDO_UID, pkexec's PKEXEC_UID, or a real user id that is not root's), it
// becomes that user for good, with the groups, home and shell of the user's
// account in the password database. As root either way, the environment is
// reduced to what a desktop session needs and loads no code: the display and
// session bus, the language, the launcher's status log and the variables
// named in `alsoKept`; HOME, USER, LOGNAME and SHELL come from the account,
// PATH is a fixed system path. Started without root it changes nothing.
RightsOutcome giveUpElevatedRights(std::span<const std::string_view> alsoKept = {});

}  // namespace solvane::platform
