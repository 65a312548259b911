/*
 * Prepares and writes the signed patch info that names the current version and its checksum list.
 * startPublication comes first: it loads the signing key and opens what is already published, and
 * the Publication it returns is the state the later steps share. nextPatchInfo builds the new
 * fields, with a serial from nextSerial, and writePatchInfo formats, signs and stores them. The
 * launcher checks belong before that write, which does not run them itself.
 */
#include "publication.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "core/tokens.h"
#include "core/versions.h"
#include "file_io.h"
#include "keys.h"
#include "net/digests.h"
#include "publish_error.h"
#include "release.h"
#include "sealing.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

// An empty fingerprint is the sign that the text is no usable key, so a wrong file is named here
// instead of failing later as a document that does not open.
std::string readPublicKey(const fs::path& file) {
  const std::string pem = readWholeFile(file);
  if (publicKeyFingerprint(pem).empty()) {
    throw PublishError(utf8Of(file) + " is not an RSA public key in PEM form");
  }
  return pem;
}

std::optional<PatchInfo> readPublishedPatchInfo(const fs::path& patchFolder,
                                                const PublicKeySet& keys) {
  const fs::path body = patchFolder / "latest.txt";
  // Only the absence of both files means a fresh folder. One without the other goes on to the
  // checks below, so half a pair is not taken for a first publication, which would let the serial
  // start over.
  if (!fs::exists(body) && !fs::exists(patchFolder / "latest.sig")) return std::nullopt;
  const std::string text = recoverDocumentWithKeys(readWholeFile(body), keys);
  const bool verified = !text.empty() && verifyDocumentWithKeys(
                                             text, readWholeFile(patchFolder / "latest.sig"), keys);
  // The text is parsed only once its signature holds; the message below then tells a key that does
  // not fit from patch info that does not parse.
  Outcome<PatchInfo> info = verified ? parsePatchInfo(text) : Outcome<PatchInfo>{};
  if (!verified || !info.ok()) {
    const std::string problem =
        verified ? info.cause.detail : "does not open and verify with this key";
    throw PublishError(utf8Of(body) + ": " + problem +
                       ", so the published versions are unknown (after a change of key give "
                       "the old public key with --previous-key; or remove latest.txt and "
                       "latest.sig to start the patch folder anew)");
  }
  return std::move(info.value);
}

std::string keyFingerprint(const Publication& publication) {
  return publicKeyFingerprint(publicKeyPem(publication.key.get()));
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : ", ") + word;
  return text.empty() ? "none" : text;
}

}  // namespace

// The order matters: the private key is loaded first because its public half leads openingKeys,
// and these must be complete before the published patch info is read. After a change of key,
// documents signed with the old one need it in previousKeys.
Publication startPublication(const PublicationTerms& terms) {
  Publication publication;
  publication.key = loadPrivateKey(terms.privateKey);
  publication.patchFolder = terms.serverFolder / "patch";
  publication.openingKeys.push_back(publicKeyPem(publication.key.get()));
  for (const fs::path& previous : terms.previousKeys) {
    publication.openingKeys.push_back(readPublicKey(previous));
  }
  if (terms.validDays < 1 || terms.validDays > kMaxValidDays) {
    throw PublishError("--valid-days must be between 1 and " + std::to_string(kMaxValidDays));
  }
  publication.published = readPublishedPatchInfo(publication.patchFolder, publication.openingKeys);
  return publication;
}

// A launcher version of 0 or less counts as no launcher. A negative size is raised to 0 before the
// cast, since -1 as an unsigned number would be enormous.
std::optional<LauncherRecord> publishedLauncher(const Publication& publication) {
  const std::optional<PatchInfo>& published = publication.published;
  if (!published || published->launcherVersion <= 0) return std::nullopt;
  return LauncherRecord{
      published->launcherVersion, published->launcherChecksum,
      static_cast<std::uintmax_t>(std::max<std::int64_t>(0, published->launcherSize))};
}

void checkLauncherImage(const fs::path& launcher, LauncherPlatform platform,
                        const Publication& publication) {
  const std::string image = readWholeFile(launcher);
  const std::string shown = utf8Of(launcher);
  if (image.empty()) throw PublishError("cannot read " + shown);
  if (const auto problem = executableProblem(image, platform)) {
    throw PublishError(shown + ": " + *problem + "; players could not start it");
  }
  const std::vector<std::string> carried = carriedKeyFingerprints(image);
  const std::string signing = keyFingerprint(publication);
  // One match is enough, so a launcher carrying both an old and a new key passes whichever of them
  // signs.
  if (std::find(carried.begin(), carried.end(), signing) == carried.end()) {
    throw PublishError(shown + ": does not carry the public key of the signing key (sha256 " +
                       signing + "; it carries: " + joined(carried) +
                       "); players who install it could open no later release");
  }
}

// Makes the fingerprint test of checkLauncherImage on the copy in the patch folder, without
// testing the platform again. A folder whose patch info names no launcher passes.
void checkPublishedLauncherCarriesKey(const Publication& publication) {
  if (!publishedLauncher(publication)) return;
  const fs::path launcher = publication.patchFolder / pathFromUtf8(launcherFileName());
  const std::string image = readWholeFile(launcher);
  if (image.empty()) return;  // verify reports a launcher that is missing
  const std::vector<std::string> carried = carriedKeyFingerprints(image);
  const std::string signing = keyFingerprint(publication);
  if (std::find(carried.begin(), carried.end(), signing) == carried.end()) {
    throw PublishError(utf8Of(launcher) +
                       ": the published launcher does not carry the public key of the signing "
                       "key (sha256 " +
                       signing +
                       "); players could open nothing signed with it. Publish a launcher "
                       "carrying both keys with the old key first");
  }
}

std::int64_t nextSerial(const Publication& publication, const PublicationTerms& terms,
                        std::int64_t now) {
  const std::int64_t published =
      publication.published ? publication.published->serial.value_or(0) : 0;
  // A requested serial is compared with the published one alone, not with `now`. With nothing
  // published the bound is 0, so 1 is the lowest that passes.
  if (terms.serial) {
    if (*terms.serial <= published) {
      throw PublishError(utf8Of(publication.patchFolder / "latest.txt") + ": serial " +
                         std::to_string(*terms.serial) + " is not above the published " +
                         std::to_string(published));
    }
    return *terms.serial;
  }
  // Adding 1 to the largest value would overflow a signed number, which is undefined, so it is
  // refused first.
  if (published == std::numeric_limits<std::int64_t>::max()) {
    throw PublishError(utf8Of(publication.patchFolder / "latest.txt") +
                       ": the published serial cannot be passed");
  }
  // With 100 published and `now` at 1700000000 the result is 1700000000; with 1700000005 published
  // it is 1700000006, so a clock that runs behind cannot lower the serial.
  return std::max(published + 1, now);
}

std::string openChecksumList(const fs::path& versionFolder, const Publication& publication) {
  const fs::path body = versionFolder / "checksums.txt";
  const std::string text = recoverDocumentWithKeys(readWholeFile(body), publication.openingKeys);
  // Text that did not open is refused before its signature is looked at, so the caller gets
  // verified text or an exception, never an empty list.
  if (text.empty() || !verifyDocumentWithKeys(text, readWholeFile(versionFolder / "checksums.sig"),
                                              publication.openingKeys)) {
    throw PublishError(utf8Of(body) + ": missing, or does not open and verify with the key");
  }
  return text;
}

// The launcher's three lines appear together or not at all, and the chunk digest only when it is
// set, so a missing value is never written as an empty one.
std::string patchInfoText(const PatchInfoFields& fields) {
  std::string text = "game_version=" + decimal(fields.gameVersion) + "\n";
  if (fields.launcher) {
    text += "launcher_version=" + decimal(fields.launcher->version) + "\n";
    text += "launcher_checksum=" + fields.launcher->checksum + "\n";
    text += "launcher_size=" + std::to_string(fields.launcher->size) + "\n";
  }
  text += "update_servers=1\n";
  text += std::string(kChecksumsDigestKey) + "=" + fields.checksumsSha256 + "\n";
  if (fields.chunksSha256) {
    text += std::string(kChunksDigestKey) + "=" + *fields.chunksSha256 + "\n";
  }
  text += std::string(kSerialKey) + "=" + decimal(fields.serial) + "\n";
  text += std::string(kExpiresKey) + "=" + decimal(fields.expires) + "\n";
  return text;
}

void writePatchInfo(const Publication& publication, const PatchInfoFields& fields) {
  writeSignedDocument(publication.patchFolder, "latest", patchInfoText(fields),
                      publication.key.get());
}

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

PatchInfoFields nextPatchInfo(const Publication& publication, const PublicationTerms& terms,
                              std::int32_t gameVersion, const std::string& checksumList,
                              std::optional<LauncherRecord> launcher) {
  // The clock is read once, so the serial and the expiry start from the same moment. Seven valid
  // days add 604800 seconds.
  const std::int64_t now = secondsNow();
  // The values are matched to PatchInfoFields by position, so reordering its members or inserting
  // one among them changes what is filled here. The chunk digest starts unset; a caller with a
  // chunk index has to add it before writing.
  return {gameVersion,
          std::move(launcher),
          sha256Hex(checksumList),
          std::nullopt,
          nextSerial(publication, terms, now),
          now + terms.validDays * kSecondsPerDay};
}

}  // namespace solvane::publisher
