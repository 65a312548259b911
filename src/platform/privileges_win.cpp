#include "platform/privileges.h"

namespace solvane::platform {

// An elevated Windows launcher keeps its token: the manifest asks for it, and
// the game is started with the desktop user's rights instead.
RightsOutcome giveUpElevatedRights(std::span<const std::string_view>) { return {}; }

}  // namespace solvane::platform
