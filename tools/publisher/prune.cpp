/*
 * Deletes surplus version folders from one patch folder. The release is verified first, and the
 * same check supplies the versions that must survive, so nothing is deleted on the word of
 * unverified patch info. Folder names are then read as numbers, sorted from high to low and
 * removed from position `keep` on. A failed removal throws and leaves the earlier ones done.
 */
#include "prune.h"

#include <algorithm>
#include <cstdint>
#include <system_error>

#include "core/tokens.h"
#include "publication.h"
#include "publish_error.h"
#include "release_check.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

// The packed version a folder is named by, or 0.
std::int32_t versionOfFolder(const fs::directory_entry& entry) {
  const std::string name = utf8Of(entry.path().filename());
  if (!entry.is_directory() || name.empty() || name.size() > 10 ||
      !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  const long long value = std::stoll(name);
  // Ten digits can still exceed a 32-bit version, and writing the number back refuses names such
  // as 0100.
  if (value <= 0 || value > INT32_MAX || decimal(value) != name) return 0;
  return static_cast<std::int32_t>(value);
}

}  // namespace

std::vector<std::string> pruneVersions(const fs::path& serverFolder,
                                       const std::string& publicKeyPem, std::size_t keep,
                                       const std::string& channel) {
  const ReleaseCheck check = checkRelease(serverFolder, publicKeyPem, channel);
  if (!check.problems.empty()) {
    throw PublishError("the published release does not verify (" + check.problems.front() +
                       "); pruning nothing");
  }
  const fs::path patch = patchFolderOf(serverFolder, channel);
  std::vector<std::int32_t> versions;
  for (const fs::directory_entry& entry : fs::directory_iterator(patch)) {
    if (const std::int32_t version = versionOfFolder(entry)) versions.push_back(version);
  }
  std::sort(versions.rbegin(), versions.rend());
  std::vector<std::string> removed;
  for (std::size_t i = keep; i < versions.size(); ++i) {
    // With 5, 4, 3 and 2 present, `keep` 2 and 3 published, only 2 goes. A stagedVersion of 0
    // matches no folder.
    if (versions[i] == check.gameVersion || versions[i] == check.stagedVersion) continue;
    const std::string name = decimal(versions[i]);
    std::error_code error;
    fs::remove_all(patch / name, error);
    if (error) throw PublishError("cannot remove " + utf8Of(patch / name) + ": " + error.message());
    removed.push_back(name);
  }
  return removed;
}

}  // namespace solvane::publisher
