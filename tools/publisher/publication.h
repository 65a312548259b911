#pragma once

// The patch info a publication writes, and what it must agree with in the
// server folder: the patch info already published (its serial and versions
// only ever rise), the launcher that players get (it must carry the key the
// documents are signed with) and the checksum list it names by digest. Any
// thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher_image.h"
#include "net/signed_document.h"
#include "openssl_handles.h"
#include "update/patch_info.h"

namespace solvane::publisher {

inline constexpr std::int64_t kDefaultValidDays = 7;
inline constexpr std::int64_t kMaxValidDays = 3650;

// What every publishing command is told besides its own options.
struct PublicationTerms {
  std::filesystem::path privateKey;
  std::filesystem::path serverFolder;
  // Public keys the published documents may also open with: the key signing
  // was switched from.
  std::vector<std::filesystem::path> previousKeys;
  // The new patch info's serial; by default one above the published one, and
  // at least the current time in seconds, so that a folder restored from a
  // backup still publishes above what players have seen.
  std::optional<std::int64_t> serial;
  std::int64_t validDays = kDefaultValidDays;
};

struct LauncherRecord {
  std::int32_t version = 0;
  std::string checksum;
  std::uintmax_t size = 0;
};

// The state a publication starts from, read before anything is written.
struct Publication {
  PkeyPtr key;
  std::filesystem::path patchFolder;
  // The signing key's public half and the previous keys.
  PublicKeySet openingKeys;
  // The patch info in the folder; nothing when none is published yet.
  std::optional<PatchInfo> published;
};

// Loads the key and the published patch info. Throws PublishError when the
// key is no RSA private key, a previous key no public key, or the published
// patch info does not open, verify and parse with the opening keys.
Publication startPublication(const PublicationTerms& terms);

// The launcher already published, as the published patch info names it.
std::optional<LauncherRecord> publishedLauncher(const Publication& publication);

// Throws PublishError naming the file unless the launcher is a program for
// `platform` that carries the public key of the publication's key.
void checkLauncherImage(const std::filesystem::path& launcher, LauncherPlatform platform,
                        const Publication& publication);
// Throws PublishError unless the launcher published in the folder (if any)
// carries the publication's key: players could not open documents signed
// with a key their launcher lacks.
void checkPublishedLauncherCarriesKey(const Publication& publication);

// The serial of the next patch info. Throws PublishError when a requested
// serial is not above the published one.
std::int64_t nextSerial(const Publication& publication, const PublicationTerms& terms,
                        std::int64_t now);

// Opens <versionFolder>/checksums.txt with the opening keys and verifies
// checksums.sig. Throws PublishError naming the file.
std::string openChecksumList(const std::filesystem::path& versionFolder,
                             const Publication& publication);

struct PatchInfoFields {
  std::int32_t gameVersion = 0;
  std::optional<LauncherRecord> launcher;
  std::string checksumsSha256;
  std::optional<std::string> chunksSha256;
  std::int64_t serial = 0;
  std::int64_t expires = 0;
};

std::string patchInfoText(const PatchInfoFields& fields);

// Seals and signs the patch info into latest.txt and latest.sig (the
// signature first, each through a temporary file).
void writePatchInfo(const Publication& publication, const PatchInfoFields& fields);

// Seconds since 1970-01-01 UTC.
std::int64_t secondsNow();

// The patch info fields for the given version, list and launcher, with the
// next serial and the expiry `terms.validDays` from now.
PatchInfoFields nextPatchInfo(const Publication& publication, const PublicationTerms& terms,
                              std::int32_t gameVersion, const std::string& checksumList,
                              std::optional<LauncherRecord> launcher);

}  // namespace solvane::publisher
