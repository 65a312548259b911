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
  // The release channel published to; empty: the default patch folder.
  std::string channel;
};

// The patch folder of `channel` (empty: the default one) in a server
// folder: patch/ or patch-<channel>/, as the launcher asks for them. Throws
// PublishError when `channel` is no channel name (or "default").
std::filesystem::path patchFolderOf(const std::filesystem::path& serverFolder,
                                    const std::string& channel);

struct LauncherRecord {
  std::int32_t version = 0;
  std::string checksum;
  std::uintmax_t size = 0;
};

// The state a publication starts from, read before anything is written.
struct Publication {
  PkeyPtr key;
  std::filesystem::path patchFolder;
  std::string channel;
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
  std::string channel;
  // A release offered to a share of the launchers; game_version's release
  // goes to the others and to launchers that read no staged release.
  std::optional<StagedRelease> staged;
};

// The highest game version the published patch info offers anyone (its
// staged release's, when it has one); 0 when nothing is published.
std::int32_t highestPublishedVersion(const Publication& publication);

// The published patch info's releases, checked against the folder: each
// version's list opens with the keys and is the one named by digest, the
// chunk index stays named only while it is still the published one. Throws
// PublishError when nothing is published or a list does not fit.
PatchInfoFields publishedFields(const Publication& publication);

std::string patchInfoText(const PatchInfoFields& fields);

// Seals and signs the patch info into latest.txt and latest.sig (the
// signature first, each through a temporary file). Throws PublishError,
// before writing, when the fields would offer less than the published
// patch info does: a launcher that took the published staged release must
// find it (or a higher one) in every later document.
void writePatchInfo(const Publication& publication, const PatchInfoFields& fields);

// Seconds since 1970-01-01 UTC.
std::int64_t secondsNow();

// The patch info fields for the given version, list and launcher, with the
// next serial, the expiry `terms.validDays` from now and the channel.
PatchInfoFields nextPatchInfo(const Publication& publication, const PublicationTerms& terms,
                              std::int32_t gameVersion, const std::string& checksumList,
                              std::optional<LauncherRecord> launcher);

}  // namespace solvane::publisher
