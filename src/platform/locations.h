#pragma once

#include <optional>
#include <string>

namespace solvane::platform {

// Full path of the running executable, whatever its length; empty if unknown.
std::wstring ownExecutablePath();
// The user's local application data folder, without a trailing separator;
// empty if it cannot be resolved.
std::optional<std::wstring> localAppDataFolder();
// The home (profile) folder of the user this process runs as, from the
// system's user records rather than the environment, without a trailing
// separator; empty if unknown.
std::optional<std::wstring> userHomeFolder();

}  // namespace solvane::platform
