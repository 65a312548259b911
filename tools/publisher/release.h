#pragma once

// Builds a release into a server folder that any static HTTPS server can serve:
//
//   patch/latest.txt, patch/latest.sig        the patch info document
//   patch/Solvane.exe                         the launcher (when published)
//   patch/<version>/checksums.txt, .sig       the checksum list
//   patch/<version>/files/<path>.gz           one gzip archive per game file
//   patch/<version>/chunks.txt, .sig          the chunk index (update/chunk_index.h)
//   patch/chunks/<2 hex>/<sha256>.gz          the chunk store, shared by all versions
//
// The launcher asks for "/patch%2FSolvane.exe" and for "<version>/files/" +
// the escaped path + ".gz", so its slashes arrive as %2F. nginx decodes %2F
// like any other escape before it maps the request to a file, so the files
// lie in plain folders under their decoded names. A server that refuses
// encoded slashes by default (Apache: AllowEncodedSlashes) must be set to
// decode them. Any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "authenticode_check.h"
#include "chunk_store.h"
#include "launcher_image.h"
#include "publication.h"

namespace solvane::publisher {

struct ReleaseOptions {
  std::filesystem::path gameFolder;
  std::int32_t gameVersion = 0;  // packed, above 0
  PublicationTerms terms;
  std::optional<std::filesystem::path> launcher;
  std::int32_t launcherVersion = 0;  // hundredths; used with `launcher`
  LauncherPlatform launcherPlatform = LauncherPlatform::Windows;
  // When given, a `launcher` without this signer's Authenticode signature is
  // refused before anything is written.
  std::optional<AuthenticodeSigner> launcherSigner;
  // When given (0 to 99), the release is staged: offered to that share of
  // the launchers, while the published release stays game_version's, for
  // the others and for launchers that read no staged release.
  std::optional<std::int32_t> rolloutPercent;
};

struct ReleaseFile {
  std::string path;  // relative, UTF-8, '/' between folders
  std::filesystem::path source;
};

// Every file below the folder, in byte order of their paths. Throws
// PublishError naming the first file or folder that the launcher could not
// install as it is: TAB, CR, LF or another control character, a backslash, a
// name that is not UTF-8, a name Windows cannot hold (isPortableName), one of
// the launcher's own files at the top (namesLauncherFile), two names that
// differ only in letter case, a symbolic link or anything else that is not a plain file or folder,
// or a name that the download archive or unpack file of another file takes.
std::vector<ReleaseFile> collectReleaseFiles(const std::filesystem::path& gameFolder);

// The chunk store's folder below the patch folder.
inline constexpr const char* kChunkStoreFolder = "chunks";
// How many earlier versions a release reports the download from.
inline constexpr std::size_t kEstimatedVersions = 3;

struct ReleaseSummary {
  std::filesystem::path versionFolder;
  std::size_t fileCount = 0;
  // From each of the last few published versions, newest first.
  std::vector<DownloadEstimate> downloads;
};

// Writes the version folder under a temporary name and renames it into place,
// then the launcher, then the patch info (latest.txt last), so readers never
// see a release that looks complete but is not. Refuses a version that is
// already published, a game or launcher version or a serial not above the
// published one, a published patch info that does not open with the keys,
// the key file or the server folder inside the game folder, a game file that
// is a PEM private key, and a launcher that is no program for its platform or
// does not carry the signing key (nor may the launcher already published
// lack it). Without a new launcher the launcher values of the current patch
// info are kept. Throws PublishError before anything is visible in the
// server folder when it refuses.
ReleaseSummary publishRelease(const ReleaseOptions& options);

// Every file is also cut into chunks, each stored once in the chunk store, and
// the version gets a chunk index named in the patch info by its digest.
//
// Publishes the content of the published version `oldVersion` again, as
// `newVersion` (by default the published version's build plus one): its
// archives are copied (each checked against the list), its list is signed
// anew, and the patch info names the new version. Throws PublishError as
// publishRelease does.
ReleaseSummary publishRollback(std::int32_t oldVersion, std::optional<std::int32_t> newVersion,
                               const PublicationTerms& terms);

// Signs the published patch info again with a new serial and expiry; the
// release itself stays as it is. Throws PublishError when nothing is
// published, or the published list or launcher does not fit the key.
PatchInfoFields refreshPatchInfo(const PublicationTerms& terms);

// Offers the staged release to `percent` (0 to 100) of the launchers; at
// 100 it becomes the release of every launcher (game_version) and the
// rollout ends. Launchers that took it keep it whatever the share. Throws
// PublishError when no staged release is published.
PatchInfoFields setRolloutShare(std::int32_t percent, const PublicationTerms& terms);

// Publishes the release that `fromChannel`'s patch info names for every
// launcher (game_version) in the folder of `terms.channel` (empty: the
// default one) under the same version: its archives (each checked against
// its list), its list and chunk index as they are, and the chunks the index
// names that the target's store lacks, all before the target's patch info
// names it; staged when `rolloutPercent` is given. The target's launcher
// stays. Throws PublishError, before anything is visible, when the version
// is not above the target's highest, is already there, or the channel's
// documents do not open with the keys.
ReleaseSummary promoteRelease(const std::string& fromChannel,
                              std::optional<std::int32_t> rolloutPercent,
                              const PublicationTerms& terms);

// The server-side name of the published launcher (the decoded request path).
std::string launcherFileName();

// A CRC-32 as the checksum list writes it: 8 upper-case hex digits.
std::string crc32Text(std::uint32_t crc);

}  // namespace solvane::publisher
