#pragma once

// Putting a server folder behind a CDN or onto an object store: the order in
// which its files go up, so that no reader ever sees a half release, and the
// Cache-Control header each file is served with. Any thread.
//
//   step 1  patch/<version>/...   every file of the version folders:
//                                 immutable, cached for a year
//   step 2  patch/Solvane.exe     replaced in place: revalidated each time
//   step 3  patch/latest.sig,     the pair that points at the rest, last and
//           patch/latest.txt      together: never stored by a cache
//
// A step starts once the one before it is complete everywhere. Until step 3
// nobody is sent to the new version, and the launcher re-reads both halves
// of the patch info on every start, so an edge can never keep an old pair.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace solvane::publisher {

inline constexpr const char* kImmutableCaching = "public, max-age=31536000, immutable";
inline constexpr const char* kRevalidateCaching = "no-cache";
inline constexpr const char* kNoStoreCaching = "no-store";

struct UploadItem {
  int step = 0;
  std::string path;          // below the server folder, '/' between folders, UTF-8
  std::string cacheControl;  // the Cache-Control value to serve it with
};

// The plan for `channel`'s patch folder (empty: patch/, else
// patch-<channel>/, whose files take the same steps): every version
// folder, or only `version` (packed, in decimal as the folder is named).
// Throws PublishError when the folder holds no patch info or the version
// folder is missing.
std::vector<UploadItem> uploadPlan(const std::filesystem::path& serverFolder,
                                   const std::optional<std::string>& version,
                                   const std::string& channel = {});

// One line per item: step, Cache-Control and path, separated by TABs.
std::string uploadPlanText(const std::vector<UploadItem>& plan);

}  // namespace solvane::publisher
