/*
 * Lists the files of one patch folder as upload steps and turns that list into text; it reads the
 * folder but uploads nothing itself. uploadPlan first makes sure that both halves of the patch
 * info exist, then picks the version folders, and appends items in rising step order. filesBelow
 * supplies the paths for step 1, relative to the server folder. uploadPlanText keeps the order it
 * is given, so the order of the plan is the order of the lines.
 */
#include "upload_plan.h"

#include <algorithm>

#include "publication.h"
#include "publish_error.h"
#include "release.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

bool isVersionFolder(const fs::directory_entry& entry) {
  const std::string name = utf8Of(entry.path().filename());
  // The empty test is needed because all_of is true for an empty range.
  return entry.is_directory() && !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Every plain file below `folder`, in byte order of their paths.
std::vector<std::string> filesBelow(const fs::path& serverFolder, const fs::path& folder) {
  std::vector<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      // Relative to the server folder, not to `folder`, so each path begins with the patch
      // folder's name.
      files.push_back(genericUtf8Of(fs::relative(entry.path(), serverFolder)));
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::vector<UploadItem> uploadPlan(const fs::path& serverFolder,
                                   const std::optional<std::string>& version,
                                   const std::string& channel) {
  const fs::path patch = patchFolderOf(serverFolder, channel);
  const std::string patchName = utf8Of(patch.filename());
  for (const char* name : {"latest.txt", "latest.sig"}) {
    if (!fs::is_regular_file(patch / name)) {
      throw PublishError(utf8Of(patch / name) + " is missing: not a server folder");
    }
  }
  std::vector<fs::path> versions;
  if (version) {
    // Allowing digits only also keeps separators and ".." out of the path joined below.
    if (version->empty() || !std::all_of(version->begin(), version->end(),
                                         [](char c) { return c >= '0' && c <= '9'; })) {
      throw PublishError("not a packed version in decimal: " + *version);
    }
    versions.push_back(patch / pathFromUtf8(*version));
    if (!fs::is_directory(versions.back())) {
      throw PublishError(utf8Of(versions.back()) + " is not a version folder");
    }
  } else {
    for (const fs::directory_entry& entry : fs::directory_iterator(patch)) {
      if (isVersionFolder(entry)) versions.push_back(entry.path());
    }
    // Orders by text, not by number: 100 comes before 99. All version folders share step 1, so
    // this only makes the plan repeatable.
    std::sort(versions.begin(), versions.end());
  }
  std::vector<UploadItem> plan;
  // The chunk store first: a version's chunk index names chunks in it. Its
  // files are named by their content, so none ever changes.
  if (fs::is_directory(patch / kChunkStoreFolder)) {
    // The whole store is listed even when a single version was asked for.
    for (std::string& file : filesBelow(serverFolder, patch / kChunkStoreFolder)) {
      plan.push_back({1, std::move(file), kImmutableCaching});
    }
  }
  for (const fs::path& folder : versions) {
    for (std::string& file : filesBelow(serverFolder, folder)) {
      plan.push_back({1, std::move(file), kImmutableCaching});
    }
  }
  // A patch folder without the launcher is accepted; the plan then goes from step 1 to step 3.
  if (fs::is_regular_file(patch / pathFromUtf8(launcherFileName()))) {
    plan.push_back({2, patchName + "/" + launcherFileName(), kRevalidateCaching});
  }
  plan.push_back({3, patchName + "/latest.sig", kNoStoreCaching});
  plan.push_back({3, patchName + "/latest.txt", kNoStoreCaching});
  return plan;
}

std::string uploadPlanText(const std::vector<UploadItem>& plan) {
  std::string text;
  for (const UploadItem& item : plan) {
    // The path comes last, as in "3", "no-store", "patch/latest.txt" with TABs between. An empty
    // plan gives an empty text.
    text += std::to_string(item.step) + "\t" + item.cacheControl + "\t" + item.path + "\n";
  }
  return text;
}

}  // namespace solvane::publisher
