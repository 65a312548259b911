#pragma once

// The patch info document: latest.txt (sealed) and latest.sig under the
// server's patch folder. Worker thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "config/launcher_state.h"
#include "core/failure_cause.h"
#include "core/update_task.h"
#include "net/http_client.h"
#include "net/signed_document.h"

namespace solvane {

// Top-level keys that newer publishers add; a launcher that predates them
// ignores them, and a document without them is read as before.
inline constexpr std::string_view kChecksumsDigestKey = "checksums_sha256";
inline constexpr std::string_view kSerialKey = "serial";
inline constexpr std::string_view kExpiresKey = "expires";
inline constexpr std::string_view kChunksDigestKey = "chunks_sha256";

// How far the player's clock may run ahead of the publisher's before a patch
// info counts as expired.
inline constexpr std::int64_t kClockSkewSeconds = 3600;

struct PatchInfo {
  std::int32_t gameVersion = 0;
  std::int32_t launcherVersion = 0;
  std::string launcherChecksum;
  // Bytes of the launcher executable, 64-bit; when above 0, the most its
  // download may have. 0 when missing, negative or unreadable.
  std::int64_t launcherSize = 0;
  // SHA-256 (64 lowercase hex digits) of the opened checksum list of
  // gameVersion; when present, no other list is taken for that version.
  std::optional<std::string> checksumsSha256;
  // SHA-256 of the opened chunk index of gameVersion; without it no index is used.
  std::optional<std::string> chunksSha256;
  // Rises with every publication; a document without one counts as 0.
  std::optional<std::int64_t> serial;
  // Seconds since 1970-01-01 UTC after which the document is stale.
  std::optional<std::int64_t> expires;
};

// Reads the top-level keys of an opened patch info text. False if the text
// breaks a rule of the nested INI reader, or if one of the newer keys is
// present with a value that is not of its form (a decimal number without
// sign, 64 lowercase hex digits); the values are then 0, 0, empty and the
// cause (kCauseUnreadableDocument, no target) says why in its detail. Any
// thread.
Outcome<PatchInfo> parsePatchInfo(std::string_view text);

// Why a verified patch info must not be used, as a cause naming `url`; an
// empty cause when it may. Refused: a serial below the accepted one (no
// serial counts as 0), a document whose expiry lies more than the clock skew
// before `now` (seconds since 1970), a game version below the highest
// accepted one, and on a repair one below the installed version. Any thread.
FailureCause patchInfoRefusal(const PatchInfo& info, const AcceptedPublication& accepted,
                              std::int32_t installedGameVersion, bool repair, std::int64_t now,
                              const std::string& url);

// Sets code 2 and "Checking for updates...", then fetches, opens, verifies
// (under any key of `keys`) and parses the document. After any failure the
// info is left at 0, 0, empty and the cause says why.
Outcome<PatchInfo> loadPatchInfo(UpdateTask& task, HttpClient& http, std::string_view patchBaseUrl,
                                 const PublicKeySet& keys = builtinPublicKeys());

}  // namespace solvane
