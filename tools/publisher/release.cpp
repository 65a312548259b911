#include "release.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <vector>

#include "chunk_store.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "core/versions.h"
#include "file_io.h"
#include "gzip_stream.h"
#include "keys.h"
#include "net/digests.h"
#include "net/signed_document.h"
#include "openssl_handles.h"
#include "platform/text_conversion.h"
#include "publish_error.h"
#include "sealing.h"
#include "update/checksum_list.h"
#include "update/patch_info.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 65536;

// `size` and `crc32` describe the unpacked content, `archiveSize` and `archiveSha256` the gzip
// file made from it.
struct PackedFile {
  std::uintmax_t size = 0;
  std::uintmax_t archiveSize = 0;
  std::string crc32;  // 8 upper-case hex digits
  std::string archiveSha256;
};

// Finds a PEM private key ("-----BEGIN ... PRIVATE KEY-----") in content fed
// piece by piece, across the pieces' borders.
class PrivateKeyScan {
 public:
  void feed(const char* data, std::size_t size) {
    window_.append(data, size);
    for (std::size_t at = window_.find(kEnd); at != std::string::npos && !found_;
         at = window_.find(kEnd, at + 1)) {
      const std::size_t lineStart = window_.rfind('\n', at);
      const std::size_t begin = window_.rfind(kBegin, at);
      found_ = begin != std::string::npos &&
               (lineStart == std::string::npos || begin > lineStart) && at - begin <= kLongestType;
    }
    if (window_.size() > kKept) window_.erase(0, window_.size() - kKept);
  }
  bool found() const { return found_; }

 private:
  static constexpr std::string_view kBegin = "-----BEGIN ";
  static constexpr std::string_view kEnd = "PRIVATE KEY-----";
  // "ENCRYPTED " and "OPENSSH " are the longest types before "PRIVATE KEY".
  static constexpr std::size_t kLongestType = 32;
  static constexpr std::size_t kKept = 64;
  std::string window_;
  bool found_ = false;
};

PackedFile packFile(const fs::path& source, const fs::path& archive) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw PublishError("cannot read " + utf8Of(source));
  fs::create_directories(archive.parent_path());
  GzipWriter out(archive);
  std::vector<char> buffer(kChunk);
  PackedFile packed;
  PrivateKeyScan keyScan;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(count));
    keyScan.feed(buffer.data(), count);
    out.write(buffer.data(), count);
    packed.size += count;
  }
  if (in.bad()) throw PublishError("cannot read " + utf8Of(source));
  if (keyScan.found()) {
    throw PublishError(utf8Of(source) +
                       ": holds a PEM private key, which would be published to every player");
  }
  out.finish();
  packed.archiveSize = fs::file_size(archive);
  packed.crc32 = crc32Text(static_cast<std::uint32_t>(crc));
  packed.archiveSha256 = sha256FileHex(launcherPathOf(archive));
  return packed;
}

// One line of the list: path, size, archive size, CRC-32, archive SHA-256. TAB and line feed can
// serve as separators because collectReleaseFiles refuses names that hold them.
std::string checksumLine(const std::string& path, const PackedFile& packed) {
  return path + "\t" + std::to_string(packed.size) + "\t" + std::to_string(packed.archiveSize) +
         "\t" + packed.crc32 + "\t" + packed.archiveSha256 + "\n";
}

// Removes a half-written version folder unless it was put in place.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {
    std::error_code ignored;
    // Clears what an interrupted run may have left under the same name, so no stale archive ends
    // up in the release.
    fs::remove_all(path_, ignored);
    fs::create_directories(path_);
  }
  ~StagingFolder() {
    std::error_code ignored;
    // Runs while an exception unwinds as well, so it uses the overload that reports errors instead
    // of throwing; a second exception here would end the program.
    if (!committed_) fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  void commitAs(const fs::path& target) {
    std::error_code error;
    fs::rename(path_, target, error);
    if (error) throw PublishError("cannot put " + utf8Of(target) + " in place: " + error.message());
    // Set only after the rename worked, so a failed rename still leaves the folder to the
    // destructor.
    committed_ = true;
  }

 private:
  fs::path path_;
  bool committed_ = false;
};

std::string launcherVersionText(std::int32_t hundredths) {
  // The two-digit padding keeps the hundredths readable: 116 gives "1.16" and 205 gives "2.05",
  // not "2.5".
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%d.%02d", hundredths / 100, hundredths % 100);
  return text.data();
}

// The launcher installs only versions above the ones it has accepted, so a
// release at or below the published version would reach nobody.
void checkVersionsAdvance(const ReleaseOptions& options, const Publication& publication) {
  if (!publication.published) return;
  const PatchInfo& published = *publication.published;
  const std::string shown = utf8Of(publication.patchFolder / "latest.txt");
  const std::int32_t highest = highestPublishedVersion(publication);
  if (options.gameVersion <= highest) {
    throw PublishError(shown + ": game version " + gameVersionText(options.gameVersion) +
                       " is not above the published " + gameVersionText(highest) +
                       " (rollback-to publishes an older release's content as a new version)");
  }
  if (options.launcher && options.launcherVersion <= published.launcherVersion) {
    throw PublishError(
        shown + ": launcher version " + launcherVersionText(options.launcherVersion) +
        " is not above the published " + launcherVersionText(published.launcherVersion));
  }
}

LauncherRecord publishLauncher(const fs::path& patchFolder, const fs::path& launcher,
                               std::int32_t version) {
  const fs::path target = patchFolder / pathFromUtf8(launcherFileName());
  fs::path temporary = target;
  temporary += ".new";
  std::error_code error;
  fs::copy_file(launcher, temporary, fs::copy_options::overwrite_existing, error);
  if (error) throw PublishError("cannot copy " + utf8Of(launcher) + ": " + error.message());
  LauncherRecord record{version, sha256FileHex(launcherPathOf(temporary)),
                        fs::file_size(temporary)};
  fs::rename(temporary, target, error);
  if (error) throw PublishError("cannot put " + utf8Of(target) + " in place");
  return record;
}

// True when `inner` is `outer` or lies below it, links resolved.
bool isInside(const fs::path& inner, const fs::path& outer) {
  const fs::path folder = fs::weakly_canonical(outer);
  const fs::path path = fs::weakly_canonical(inner);
  const auto [mismatch, rest] =
      std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return mismatch == folder.end() || (std::next(mismatch) == folder.end() && mismatch->empty());
}

void checkOptions(const ReleaseOptions& options) {
  if (options.gameVersion <= 0) {
    throw PublishError("the game version must be above 0.0.0 and below 8.0.0");
  }
  if (options.launcher && options.launcherVersion <= 0) {
    throw PublishError("the launcher version must be above 0");
  }
  if (!fs::is_directory(options.gameFolder)) {
    throw PublishError(utf8Of(options.gameFolder) + " is not a folder");
  }
  const std::string game = utf8Of(options.gameFolder);
  if (isInside(options.terms.privateKey, options.gameFolder)) {
    throw PublishError(utf8Of(options.terms.privateKey) +
                       ": the private key lies inside the game folder " + game +
                       " and would be published to every player; keep it elsewhere");
  }
  if (isInside(options.terms.serverFolder, options.gameFolder)) {
    throw PublishError(utf8Of(options.terms.serverFolder) +
                       ": the server folder lies inside the game folder " + game +
                       ", so every release would carry the ones before it");
  }
}

// The opened list gzip-compressed beside the sealed one, for launchers that
// take it by the digest the patch info names.
void writeGzipList(const fs::path& folder, std::string_view list) {
  GzipWriter out(folder / fs::path(TextTable::ChecksumsGzPath.substr(1)));
  out.write(list.data(), list.size());
  out.finish();
}

// A new version folder written under a temporary name, its list signed and
// gzip-compressed, and the folder put in place.
fs::path commitVersion(const Publication& publication, std::int32_t gameVersion,
                       const std::function<std::string(const fs::path& staging)>& fill) {
  const std::string version = decimal(gameVersion);
  const fs::path versionFolder = publication.patchFolder / version;
  fs::create_directories(publication.patchFolder);
  StagingFolder staging(publication.patchFolder / ("." + version + ".staging"));
  const std::string list = fill(staging.path());
  writeSignedDocument(staging.path(), "checksums", list, publication.key.get());
  writeGzipList(staging.path(), list);
  staging.commitAs(versionFolder);
  return versionFolder;
}

// A staged release needs the release the others keep, and leaves the one
// launcher file alone: it is replaced in place for everyone.
PatchInfoFields stagingBase(const ReleaseOptions& options, const Publication& publication) {
  if (options.launcher) {
    throw PublishError(
        "a launcher is one file for every player and cannot be staged; publish it with a "
        "release to everyone, or in a channel");
  }
  if (!publication.published || publication.published->gameVersion <= 0) {
    throw PublishError(utf8Of(publication.patchFolder / "latest.txt") +
                       ": no release is published for the players outside the share");
  }
  return publishedFields(publication);
}

// The published releases with `release` staged beside them, under the new
// release's serial and expiry.
PatchInfoFields stagedOn(PatchInfoFields base, const PatchInfoFields& release,
                         std::int32_t percent) {
  base.staged =
      StagedRelease{release.gameVersion, release.checksumsSha256, release.chunksSha256, percent};
  base.serial = release.serial;
  base.expires = release.expires;
  return base;
}

void checkShare(std::int32_t percent, std::int32_t highest) {
  if (percent < 0 || percent > highest) {
    throw PublishError("a rollout share is a percentage from 0 to " + std::to_string(highest));
  }
}

// Copies `from` to `to` through a temporary name beside it.
void copyInPlace(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::path temporary = to;
  temporary += ".new";
  std::error_code error;
  // A temporary file a stopped run left; removed first, as copy_file's
  // overwrite is not honoured by every standard library (mingw's).
  fs::remove(temporary, error);
  fs::copy_file(from, temporary, error);
  if (!error) fs::rename(temporary, to, error);
  if (error) throw PublishError("cannot copy " + utf8Of(from) + ": " + error.message());
}

void checkNotPublished(const Publication& publication, std::int32_t gameVersion) {
  const fs::path versionFolder = publication.patchFolder / decimal(gameVersion);
  if (fs::exists(versionFolder)) {
    throw PublishError("version " + decimal(gameVersion) + " is already published in " +
                       utf8Of(versionFolder));
  }
}

// Copies every archive the list names from one version's files to
// another's, each checked against the list on the way.
void copyArchives(const std::string& list, const fs::path& from, const fs::path& to) {
  for (const ChecksumEntry& entry : parseChecksumLines(list)) {
    const fs::path source = from / pathFromUtf8(entry.path + ".gz");
    const fs::path target = to / pathFromUtf8(entry.path + ".gz");
    fs::create_directories(target.parent_path());
    std::error_code error;
    fs::copy_file(source, target, error);
    if (error || !archiveSha256Matches(entry, sha256FileHex(launcherPathOf(target)))) {
      throw PublishError(utf8Of(source) +
                         ": missing or not the archive its checksum list names; the release "
                         "cannot be published again");
    }
  }
}

// The version's chunk index from another patch folder, when it opens, with
// the chunks it names that the target's store lacks, those first: an index
// in place names only stored chunks.
void copyChunkIndex(const Publication& source, const fs::path& sourceFolder,
                    const Publication& target, const fs::path& staging) {
  const std::optional<ChunkIndex> index = openChunkIndex(sourceFolder, source);
  if (!index) return;
  const fs::path sourceStore = source.patchFolder / kChunkStoreFolder;
  const auto copyStored = [&](std::string_view sha256) {
    const fs::path stored = pathFromUtf8(chunkStorePath(sha256));
    const fs::path into = target.patchFolder / kChunkStoreFolder / stored;
    if (!fs::exists(into)) copyInPlace(sourceStore / stored, into);
  };
  for (const ChunkedFile& file : index->files) {
    const Outcome<ChunkedFile> listed = readStoredChunkList(sourceStore, file);
    if (!listed.ok()) throw PublishError(describeCause(listed.cause));
    for (const ChunkRef& chunk : listed.value.chunks) copyStored(chunk.sha256);
    copyStored(file.listSha256);  // after its chunks: a list in place names only stored chunks
  }
  for (const char* name : {"chunks.sig", "chunks.txt"}) {
    copyInPlace(sourceFolder / name, staging / name);
  }
}

}  // namespace

std::string launcherFileName() { return toUtf8(TextTable::GameExeName); }

std::string crc32Text(std::uint32_t crc) {
  // Eight digits and the terminating zero. Small values are padded, 0xBEEF to "0000BEEF", which
  // matters because checkRelease compares CRCs as text.
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", crc);
  return text.data();
}

ReleaseSummary publishRelease(const ReleaseOptions& options) {
  checkOptions(options);
  const Publication publication = startPublication(options.terms);
  const std::vector<ReleaseFile> files = collectReleaseFiles(options.gameFolder);
  checkNotPublished(publication, options.gameVersion);
  checkVersionsAdvance(options, publication);
  if (options.launcher) {
    checkLauncherImage(*options.launcher, options.launcherPlatform, publication);
  } else {
    checkPublishedLauncherCarriesKey(publication);
  }
  if (options.launcher && options.launcherSigner) {
    requireAuthenticodeSignature(*options.launcher, *options.launcherSigner);
  }
  if (options.rolloutPercent) checkShare(*options.rolloutPercent, 99);
  const std::optional<PatchInfoFields> base =
      options.rolloutPercent ? std::optional(stagingBase(options, publication)) : std::nullopt;
  nextSerial(publication, options.terms, secondsNow());

  std::string list;
  std::vector<ChunkedFile> chunked;
  std::string index;
  const fs::path versionFolder =
      commitVersion(publication, options.gameVersion, [&](const fs::path& staging) {
        for (const ReleaseFile& file : files) {
          list += checksumLine(
              file.path,
              packFile(file.source, staging / "files" / pathFromUtf8(file.path + ".gz")));
          chunked.push_back(
              storeChunks(file.source, file.path, publication.patchFolder / kChunkStoreFolder));
        }
        index = chunkIndexText(chunked);
        writeSignedDocument(staging, "chunks", index, publication.key.get());
        return list;
      });
  std::optional<LauncherRecord> launcher =
      options.launcher
          ? publishLauncher(publication.patchFolder, *options.launcher, options.launcherVersion)
          : publishedLauncher(publication);
  PatchInfoFields fields =
      nextPatchInfo(publication, options.terms, options.gameVersion, list, std::move(launcher));
  fields.chunksSha256 = sha256Hex(index);
  if (base) fields = stagedOn(*base, fields, *options.rolloutPercent);
  writePatchInfo(publication, fields);
  const Outcome<ChunkIndex> parsed = parseChunkIndex(index);
  return {versionFolder, files.size(),
          parsed.ok() ? estimateDownloads(publication, options.gameVersion, list, parsed.value,
                                          kEstimatedVersions)
                      : std::vector<DownloadEstimate>{}};
}

ReleaseSummary publishRollback(std::int32_t oldVersion, std::optional<std::int32_t> newVersion,
                               const PublicationTerms& terms) {
  const Publication publication = startPublication(terms);
  if (!publication.published) {
    throw PublishError(utf8Of(publication.patchFolder / "latest.txt") +
                       ": nothing is published to roll back from");
  }
  // Above a staged release too: its players must take the rollback as well.
  const std::int32_t version = newVersion.value_or(highestPublishedVersion(publication) + 1);
  ReleaseOptions check;
  check.gameVersion = version;
  checkVersionsAdvance(check, publication);
  checkNotPublished(publication, version);
  checkPublishedLauncherCarriesKey(publication);
  const fs::path oldFolder = publication.patchFolder / decimal(oldVersion);
  const std::string list = openChecksumList(oldFolder, publication);
  nextSerial(publication, terms, secondsNow());

  const fs::path versionFolder = commitVersion(publication, version, [&](const fs::path& staging) {
    copyArchives(list, oldFolder / "files", staging / "files");
    return list;
  });
  writePatchInfo(publication,
                 nextPatchInfo(publication, terms, version, list, publishedLauncher(publication)));
  return {versionFolder, parseChecksumLines(list).size(), {}};
}

// The published releases signed again with the next serial and expiry.
PatchInfoFields renewedFields(const Publication& publication, const PublicationTerms& terms) {
  checkPublishedLauncherCarriesKey(publication);
  PatchInfoFields fields = publishedFields(publication);
  const PatchInfoFields next = nextPatchInfo(publication, terms, fields.gameVersion, {}, {});
  fields.serial = next.serial;
  fields.expires = next.expires;
  return fields;
}

PatchInfoFields refreshPatchInfo(const PublicationTerms& terms) {
  const Publication publication = startPublication(terms);
  const PatchInfoFields fields = renewedFields(publication, terms);
  writePatchInfo(publication, fields);
  return fields;
}

PatchInfoFields setRolloutShare(std::int32_t percent, const PublicationTerms& terms) {
  checkShare(percent, 100);
  const Publication publication = startPublication(terms);
  PatchInfoFields fields = renewedFields(publication, terms);
  if (!fields.staged) {
    throw PublishError(utf8Of(publication.patchFolder / "latest.txt") +
                       ": no staged release is published");
  }
  fields.staged->percent = percent;
  if (percent == 100) {
    fields.gameVersion = fields.staged->gameVersion;
    fields.checksumsSha256 = fields.staged->checksumsSha256;
    fields.chunksSha256 = fields.staged->chunksSha256;
    fields.staged.reset();
  }
  writePatchInfo(publication, fields);
  return fields;
}

ReleaseSummary promoteRelease(const std::string& fromChannel,
                              std::optional<std::int32_t> rolloutPercent,
                              const PublicationTerms& terms) {
  if (fromChannel == terms.channel) throw PublishError("a channel cannot be promoted to itself");
  PublicationTerms sourceTerms = terms;
  sourceTerms.channel = fromChannel;
  const Publication source = startPublication(sourceTerms);
  const Publication target = startPublication(terms);
  const PatchInfoFields promoted = publishedFields(source);
  const std::int32_t version = promoted.gameVersion;
  ReleaseOptions check;
  check.gameVersion = version;
  check.rolloutPercent = rolloutPercent;
  checkVersionsAdvance(check, target);
  checkNotPublished(target, version);
  checkPublishedLauncherCarriesKey(target);
  if (rolloutPercent) checkShare(*rolloutPercent, 99);
  const std::optional<PatchInfoFields> base =
      rolloutPercent ? std::optional(stagingBase(check, target)) : std::nullopt;
  const fs::path sourceFolder = source.patchFolder / decimal(version);
  const std::string list = openChecksumList(sourceFolder, source);
  nextSerial(target, terms, secondsNow());

  const fs::path versionFolder = commitVersion(target, version, [&](const fs::path& staging) {
    copyArchives(list, sourceFolder / "files", staging / "files");
    if (promoted.chunksSha256) copyChunkIndex(source, sourceFolder, target, staging);
    return list;
  });
  PatchInfoFields fields = nextPatchInfo(target, terms, version, list, publishedLauncher(target));
  if (fs::exists(versionFolder / "chunks.txt")) fields.chunksSha256 = promoted.chunksSha256;
  if (base) fields = stagedOn(*base, fields, *rolloutPercent);
  writePatchInfo(target, fields);
  return {versionFolder, parseChecksumLines(list).size(), {}};
}

}  // namespace solvane::publisher
