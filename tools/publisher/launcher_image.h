#pragma once

// What the tool checks in a launcher executable before it publishes it: that
// the players' systems can run it, and that it carries the public key the
// release is signed with, so that it can open the releases that follow. Any
// thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace solvane::publisher {

enum class LauncherPlatform { Windows, Linux };

// "windows" or "linux"; nothing for anything else.
std::optional<LauncherPlatform> parseLauncherPlatform(std::string_view text);

// Why `image` is no executable for the platform (a 64-bit Windows program:
// PE32+ for AMD64, not a DLL; for Linux: a 64-bit x86-64 ELF executable or
// position-independent executable); nothing when it is one.
std::optional<std::string> executableProblem(std::string_view image, LauncherPlatform platform);

// The key fingerprints of every key set record (kKeySetRecordPrefix) found in
// the image, in the order they appear; empty when it carries none.
std::vector<std::string> carriedKeyFingerprints(std::string_view image);

}  // namespace solvane::publisher
