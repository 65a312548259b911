#include "release.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <vector>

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
#include "update/patch_info.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 65536;

struct PackedFile {
  std::uintmax_t size = 0;
  std::uintmax_t archiveSize = 0;
  std::string crc32;  // 8 upper-case hex digits
  std::string archiveSha256;
};

struct LauncherRecord {
  std::int32_t version = 0;
  std::string checksum;
  std::uintmax_t size = 0;
};

PackedFile packFile(const fs::path& source, const fs::path& archive) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw PublishError("cannot read " + utf8Of(source));
  fs::create_directories(archive.parent_path());
  GzipWriter out(archive);
  std::vector<char> buffer(kChunk);
  PackedFile packed;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(count));
    out.write(buffer.data(), count);
    packed.size += count;
  }
  if (in.bad()) throw PublishError("cannot read " + utf8Of(source));
  out.finish();
  if (packed.size >= kFileSizeLimit) throw PublishError(utf8Of(source) + ": 2 GiB or larger");
  packed.archiveSize = fs::file_size(archive);
  if (packed.archiveSize >= kFileSizeLimit) {
    throw PublishError(utf8Of(source) + ": its archive is 2 GiB or larger");
  }
  packed.crc32 = crc32Text(static_cast<std::uint32_t>(crc));
  packed.archiveSha256 = sha256FileHex(launcherPathOf(archive));
  return packed;
}

std::string checksumLine(const std::string& path, const PackedFile& packed) {
  return path + "\t" + std::to_string(packed.size) + "\t" + std::to_string(packed.archiveSize) +
         "\t" + packed.crc32 + "\t" + packed.archiveSha256 + "\n";
}

// Removes a half-written version folder unless it was put in place.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    fs::create_directories(path_);
  }
  ~StagingFolder() {
    std::error_code ignored;
    if (!committed_) fs::remove_all(path_, ignored);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const fs::path& path() const { return path_; }
  void commitAs(const fs::path& target) {
    std::error_code error;
    fs::rename(path_, target, error);
    if (error) throw PublishError("cannot put " + utf8Of(target) + " in place: " + error.message());
    committed_ = true;
  }

 private:
  fs::path path_;
  bool committed_ = false;
};

std::string gameVersionText(std::int32_t packed) {
  const GameVersion version = unpackGameVersion(packed);
  return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
         std::to_string(version.build);
}

std::string launcherVersionText(std::int32_t hundredths) {
  std::array<char, 16> text{};
  std::snprintf(text.data(), text.size(), "%d.%02d", hundredths / 100, hundredths % 100);
  return text.data();
}

// The patch info already published in the folder; nothing if none is. A
// document that does not open and verify with this key cannot be compared
// with, so it stops the release.
std::optional<PatchInfo> publishedPatchInfo(const fs::path& patchFolder, EVP_PKEY* key) {
  const fs::path body = patchFolder / "latest.txt";
  if (!fs::exists(body) && !fs::exists(patchFolder / "latest.sig")) return std::nullopt;
  const std::string pem = publicKeyPem(key);
  const std::string text = recoverDocumentWithKey(readWholeFile(body), pem);
  PatchInfo info;
  std::string problem = "does not open and verify with this key";
  if (text.empty() ||
      !verifyDocumentWithKey(text, readWholeFile(patchFolder / "latest.sig"), pem) ||
      !parsePatchInfo(text, info, &problem)) {
    throw PublishError(utf8Of(body) + ": " + problem +
                       ", so the published versions are unknown; remove latest.txt and "
                       "latest.sig to start the patch folder anew");
  }
  return info;
}

// The launcher installs only versions above the ones it has, so a release at
// or below the published version would reach nobody who already updated.
void checkVersionsAdvance(const ReleaseOptions& options, const fs::path& patchFolder,
                          const std::optional<PatchInfo>& published) {
  if (!published || options.allowRollback) return;
  const std::string shown = utf8Of(patchFolder / "latest.txt");
  if (options.gameVersion <= published->gameVersion) {
    throw PublishError(shown + ": game version " + gameVersionText(options.gameVersion) +
                       " is not above the published " + gameVersionText(published->gameVersion) +
                       " (--allow-rollback publishes it all the same)");
  }
  if (options.launcher && options.launcherVersion <= published->launcherVersion) {
    throw PublishError(
        shown + ": launcher version " + launcherVersionText(options.launcherVersion) +
        " is not above the published " + launcherVersionText(published->launcherVersion) +
        " (--allow-rollback publishes it all the same)");
  }
}

std::optional<LauncherRecord> publishedLauncher(const std::optional<PatchInfo>& published) {
  if (!published || published->launcherVersion <= 0) return std::nullopt;
  return LauncherRecord{published->launcherVersion, published->launcherChecksum,
                        static_cast<std::uintmax_t>(std::max(0, published->launcherSize))};
}

LauncherRecord publishLauncher(const fs::path& patchFolder, const fs::path& launcher,
                               std::int32_t version) {
  if (!fs::is_regular_file(launcher)) throw PublishError("cannot read " + utf8Of(launcher));
  const fs::path target = patchFolder / pathFromUtf8(launcherFileName());
  fs::path temporary = target;
  temporary += ".new";
  std::error_code error;
  fs::copy_file(launcher, temporary, fs::copy_options::overwrite_existing, error);
  if (error) throw PublishError("cannot copy " + utf8Of(launcher) + ": " + error.message());
  LauncherRecord record{version, sha256FileHex(launcherPathOf(temporary)),
                        fs::file_size(temporary)};
  if (record.size >= kFileSizeLimit) {
    fs::remove(temporary, error);
    throw PublishError(utf8Of(launcher) + ": 2 GiB or larger");
  }
  fs::rename(temporary, target, error);
  if (error) throw PublishError("cannot put " + utf8Of(target) + " in place");
  return record;
}

std::string patchInfoText(std::int32_t gameVersion, const std::optional<LauncherRecord>& launcher) {
  std::string text = "game_version=" + decimal(gameVersion) + "\n";
  if (launcher) {
    text += "launcher_version=" + decimal(launcher->version) + "\n";
    text += "launcher_checksum=" + launcher->checksum + "\n";
    text += "launcher_size=" + std::to_string(launcher->size) + "\n";
  }
  text += "update_servers=1\n";
  return text;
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
}

}  // namespace

std::string launcherFileName() { return toUtf8(TextTable::GameExeName); }

std::string crc32Text(std::uint32_t crc) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", crc);
  return text.data();
}

ReleaseSummary publishRelease(const ReleaseOptions& options) {
  checkOptions(options);
  const PkeyPtr key = loadPrivateKey(options.privateKey);
  const std::vector<ReleaseFile> files = collectReleaseFiles(options.gameFolder);
  const fs::path patchFolder = options.serverFolder / "patch";
  const std::string version = decimal(options.gameVersion);
  const fs::path versionFolder = patchFolder / version;
  if (fs::exists(versionFolder)) {
    throw PublishError("version " + version + " is already published in " + utf8Of(versionFolder));
  }
  const std::optional<PatchInfo> published = publishedPatchInfo(patchFolder, key.get());
  checkVersionsAdvance(options, patchFolder, published);
  if (options.launcher && options.launcherSigner) {
    requireAuthenticodeSignature(*options.launcher, *options.launcherSigner);
  }

  fs::create_directories(patchFolder);
  StagingFolder staging(patchFolder / ("." + version + ".staging"));
  std::string list;
  for (const ReleaseFile& file : files) {
    list += checksumLine(file.path, packFile(file.source, staging.path() / "files" /
                                                              pathFromUtf8(file.path + ".gz")));
  }
  writeSignedDocument(staging.path(), "checksums", list, key.get());
  staging.commitAs(versionFolder);

  const std::optional<LauncherRecord> launcher =
      options.launcher ? publishLauncher(patchFolder, *options.launcher, options.launcherVersion)
                       : publishedLauncher(published);
  writeSignedDocument(patchFolder, "latest", patchInfoText(options.gameVersion, launcher),
                      key.get());
  return {versionFolder, files.size()};
}

}  // namespace solvane::publisher
