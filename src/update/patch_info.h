#pragma once

// The patch info document: latest.txt (sealed) and latest.sig under the
// server's patch folder. Worker thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/failure_cause.h"
#include "core/update_task.h"
#include "net/http_client.h"

namespace solvane {

struct PatchInfo {
  std::int32_t gameVersion = 0;
  std::int32_t launcherVersion = 0;
  std::string launcherChecksum;
  // Bytes of the launcher executable, 64-bit; when above 0, the most its
  // download may have. 0 when missing, negative or unreadable.
  std::int64_t launcherSize = 0;
};

// Reads the top-level keys of an opened patch info text. False if the text
// breaks a rule of the nested INI reader; the values are then 0, 0, empty and
// `problem` (if given) holds the reader's message. Any thread.
bool parsePatchInfo(std::string_view text, PatchInfo& info, std::string* problem = nullptr);

// Sets code 2 and "Checking for updates...", then fetches, opens, verifies and
// parses the document. False on any failure, with `info` left at 0, 0, empty
// and `cause` (if given) saying why.
bool loadPatchInfo(UpdateTask& task, HttpClient& http, std::string_view patchBaseUrl,
                   PatchInfo& info, FailureCause* cause = nullptr);

}  // namespace solvane
