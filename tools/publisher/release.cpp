#include "release.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include "config/ini_reader.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "file_io.h"
#include "game/relative_path.h"
#include "keys.h"
#include "net/digests.h"
#include "net/signed_document.h"
#include "openssl_handles.h"
#include "platform/text_conversion.h"
#include "publish_error.h"
#include "sealing.h"
#include "update/checksum_list.h"
#include "update/patch_download.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kSizeLimit = std::uintmax_t{1} << 31;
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

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t value = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      value = lead & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto byte = static_cast<unsigned char>(text[i + k]);
      if (!isContinuation(byte)) return false;
      value = (value << 6) | (byte & 0x3F);
    }
    const std::uint32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

void checkCarriable(const std::string& path, const fs::path& source) {
  const std::string shown = source.string();
  if (!isUtf8(path)) throw PublishError(shown + ": the name is not UTF-8");
  if (path.find_first_of("\t\r\n") != std::string::npos) {
    throw PublishError(shown + ": the name holds a TAB or line break");
  }
  if (path.find('\\') != std::string::npos) {
    throw PublishError(shown +
                       ": the name holds a backslash, which the launcher reads as a folder");
  }
  if (!isContainedRelativePath(path)) {
    throw PublishError(shown + ": the name holds a control character");
  }
}

void checkNoOverwrites(const std::vector<ReleaseFile>& files) {
  std::set<std::string> paths;
  for (const ReleaseFile& file : files) paths.insert(file.path);
  const std::string unpackSuffix = toUtf8(kUnpackSuffix);
  for (const ReleaseFile& file : files) {
    for (const std::string& suffix : {std::string(".gz"), unpackSuffix}) {
      if (paths.contains(file.path + suffix)) {
        throw PublishError(file.source.string() + suffix +
                           ": the launcher writes this name while it installs " + file.path);
      }
    }
  }
}

PackedFile packFile(const fs::path& source, const fs::path& archive) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw PublishError("cannot read " + source.string());
  fs::create_directories(archive.parent_path());
  GzFilePtr out(gzopen(archive.c_str(), "wb9"));
  if (!out) throw PublishError("cannot create " + archive.string());
  std::vector<char> buffer(kChunk);
  PackedFile packed;
  uLong crc = crc32(0L, Z_NULL, 0);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto count = static_cast<std::size_t>(in.gcount());
    if (count == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(count));
    if (gzwrite(out.get(), buffer.data(), static_cast<unsigned>(count)) !=
        static_cast<int>(count)) {
      throw PublishError("cannot write " + archive.string());
    }
    packed.size += count;
  }
  if (in.bad()) throw PublishError("cannot read " + source.string());
  if (gzclose(out.release()) != Z_OK) throw PublishError("cannot write " + archive.string());
  if (packed.size >= kSizeLimit) throw PublishError(source.string() + ": 2 GiB or larger");
  packed.archiveSize = fs::file_size(archive);
  if (packed.archiveSize >= kSizeLimit) {
    throw PublishError(source.string() + ": its archive is 2 GiB or larger");
  }
  packed.crc32 = crc32Text(static_cast<std::uint32_t>(crc));
  packed.archiveSha256 = sha256FileHex(toWide(archive.string()));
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
    if (error)
      throw PublishError("cannot put " + target.string() + " in place: " + error.message());
    committed_ = true;
  }

 private:
  fs::path path_;
  bool committed_ = false;
};

// The launcher values of the patch info already published with this key.
std::optional<LauncherRecord> currentLauncher(const fs::path& patchFolder, EVP_PKEY* key) {
  const std::string pem = publicKeyPem(key);
  const std::string text = recoverDocumentWithKey(readWholeFile(patchFolder / "latest.txt"), pem);
  if (text.empty() ||
      !verifyDocumentWithKey(text, readWholeFile(patchFolder / "latest.sig"), pem)) {
    return std::nullopt;
  }
  std::istringstream stream(text);
  try {
    const IniReader reader(stream);
    LauncherRecord record;
    record.version = parseIntOrZero(topLevelValue(reader.root, "launcher_version"));
    record.checksum = topLevelValue(reader.root, "launcher_checksum");
    record.size = static_cast<std::uintmax_t>(
        std::max(0, parseIntOrZero(topLevelValue(reader.root, "launcher_size"))));
    if (record.version <= 0) return std::nullopt;
    return record;
  } catch (const IniError&) {
    return std::nullopt;
  }
}

LauncherRecord publishLauncher(const fs::path& patchFolder, const fs::path& launcher,
                               std::int32_t version) {
  if (!fs::is_regular_file(launcher)) throw PublishError("cannot read " + launcher.string());
  const fs::path target = patchFolder / launcherFileName();
  fs::path temporary = target;
  temporary += ".new";
  std::error_code error;
  fs::copy_file(launcher, temporary, fs::copy_options::overwrite_existing, error);
  if (error) throw PublishError("cannot copy " + launcher.string() + ": " + error.message());
  LauncherRecord record{version, sha256FileHex(toWide(temporary.string())),
                        fs::file_size(temporary)};
  if (record.size >= kSizeLimit) {
    fs::remove(temporary, error);
    throw PublishError(launcher.string() + ": 2 GiB or larger");
  }
  fs::rename(temporary, target, error);
  if (error) throw PublishError("cannot put " + target.string() + " in place");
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
    throw PublishError(options.gameFolder.string() + " is not a folder");
  }
}

}  // namespace

std::string launcherFileName() { return toUtf8(TextTable::GameExeName); }

std::string crc32Text(std::uint32_t crc) {
  std::array<char, 9> text{};
  std::snprintf(text.data(), text.size(), "%08X", crc);
  return text.data();
}

std::vector<ReleaseFile> collectReleaseFiles(const fs::path& gameFolder) {
  std::vector<ReleaseFile> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(gameFolder)) {
    const std::string path = entry.path().lexically_relative(gameFolder).generic_string();
    checkCarriable(path, entry.path());
    if (entry.is_directory() && !entry.is_symlink()) continue;
    if (!entry.is_regular_file()) {
      throw PublishError(entry.path().string() + ": not a plain file or folder");
    }
    if (entry.file_size() >= kSizeLimit) {
      throw PublishError(entry.path().string() + ": 2 GiB or larger");
    }
    files.push_back({path, entry.path()});
  }
  if (files.empty()) throw PublishError(gameFolder.string() + " holds no files to publish");
  std::sort(files.begin(), files.end(),
            [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });
  checkNoOverwrites(files);
  return files;
}

ReleaseSummary publishRelease(const ReleaseOptions& options) {
  checkOptions(options);
  const PkeyPtr key = loadPrivateKey(options.privateKey);
  const std::vector<ReleaseFile> files = collectReleaseFiles(options.gameFolder);
  const fs::path patchFolder = options.serverFolder / "patch";
  const std::string version = decimal(options.gameVersion);
  const fs::path versionFolder = patchFolder / version;
  if (fs::exists(versionFolder)) {
    throw PublishError("version " + version + " is already published in " + versionFolder.string());
  }

  fs::create_directories(patchFolder);
  StagingFolder staging(patchFolder / ("." + version + ".staging"));
  std::string list;
  for (const ReleaseFile& file : files) {
    list += checksumLine(file.path,
                         packFile(file.source, staging.path() / "files" / (file.path + ".gz")));
  }
  writeSignedDocument(staging.path(), "checksums", list, key.get());
  staging.commitAs(versionFolder);

  std::optional<LauncherRecord> launcher;
  if (options.launcher) {
    launcher = publishLauncher(patchFolder, *options.launcher, options.launcherVersion);
  } else {
    launcher = currentLauncher(patchFolder, key.get());
  }
  writeSignedDocument(patchFolder, "latest", patchInfoText(options.gameVersion, launcher),
                      key.get());
  return {versionFolder, files.size()};
}

}  // namespace solvane::publisher
