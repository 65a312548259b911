#pragma once

// Removing old version folders from a server folder. The launcher only ever
// reads the version that latest.txt names, so older folders serve nobody
// once the patch info has moved on; a few are kept to roll back to without
// packing them again. Any thread.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace solvane::publisher {

// Keeps the `keep` highest version folders and always the ones the patch info
// names (game_version's and a staged release's) in `channel`'s patch folder
// (empty: the default one), and removes the other version folders (only folders named by a
// packed version). Refuses, before removing anything, unless the published
// release verifies completely with the public key. Returns the removed
// folders' names. Throws PublishError.
std::vector<std::string> pruneVersions(const std::filesystem::path& serverFolder,
                                       const std::string& publicKeyPem, std::size_t keep,
                                       const std::string& channel = {});

}  // namespace solvane::publisher
