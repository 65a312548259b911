#include "release_check.h"

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "chunk_store.h"
#include "core/text_table.h"
#include "core/tokens.h"
#include "file_io.h"
#include "game/relative_path.h"
#include "gzip_stream.h"
#include "net/digests.h"
#include "net/signed_document.h"
#include "publication.h"
#include "release.h"
#include "update/checksum_list.h"
#include "update/chunk_index.h"
#include "update/patch_info.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

std::string sha256Of(const fs::path& path) { return sha256FileHex(launcherPathOf(path)); }

// Opens <folder>/<stem>.txt and checks <stem>.sig; empty with a problem noted on failure.
std::string openDocument(const fs::path& folder, const std::string& stem, const std::string& pem,
                         std::vector<std::string>& problems) {
  const fs::path body = folder / (stem + ".txt");
  // The signature covers the recovered text, not the bytes of the .txt file, so the text has to be
  // recovered before it can be verified.
  const std::string text = recoverDocumentWithKey(readWholeFile(body), pem);
  if (text.empty()) {
    problems.push_back(utf8Of(body) + ": missing or does not open with the key");
    return {};
  }
  if (!verifyDocumentWithKey(text, readWholeFile(folder / (stem + ".sig")), pem)) {
    problems.push_back(utf8Of(folder / (stem + ".sig")) + ": missing or not a valid signature");
    return {};
  }
  return text;
}

void checkEntry(const fs::path& filesFolder, const ChecksumEntry& entry,
                std::vector<std::string>& problems) {
  const fs::path archive = filesFolder / pathFromUtf8(entry.path + ".gz");
  const std::string shown = utf8Of(archive);
  std::error_code error;
  const std::uintmax_t archiveSize = fs::file_size(archive, error);
  if (error) {
    problems.push_back(shown + ": missing");
    return;
  }
  if (archiveSize != static_cast<std::uintmax_t>(entry.downloadSize)) {
    problems.push_back(shown + ": " + std::to_string(archiveSize) + " bytes, the list says " +
                       std::to_string(entry.downloadSize));
  }
  if (!archiveSha256Matches(entry, sha256Of(archive))) {
    problems.push_back(shown + ": SHA-256 differs from the list");
    return;
  }
  const std::optional<GzipContent> content = measureGzipContent(archive);
  if (!content) {
    problems.push_back(shown + ": not a complete gzip archive");
  } else if (content->size != static_cast<std::uint64_t>(entry.size) ||
             listedCrc32(entry) != content->crc32) {
    problems.push_back(shown + ": unpacks to " + std::to_string(content->size) + " bytes, CRC-32 " +
                       crc32Text(content->crc32) + "; the list says " + std::to_string(entry.size) +
                       " bytes, " + crc32Hex(entry));
  }
}

void checkLauncher(const fs::path& patchFolder, const PatchInfo& info,
                   std::vector<std::string>& problems) {
  // No launcher is published in this case; patchInfoText then leaves the launcher lines out.
  if (info.launcherVersion <= 0) return;
  const fs::path launcher = patchFolder / pathFromUtf8(launcherFileName());
  const std::string shown = utf8Of(launcher);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(launcher, error);
  if (error) {
    problems.push_back(shown + ": missing, but latest.txt names a launcher");
    return;
  }
  // Digest and size are compared independently, so latest.txt can be found wrong in either or
  // both.
  if (sha256Of(launcher) != info.launcherChecksum) {
    problems.push_back(shown + ": SHA-256 differs from launcher_checksum");
  }
  if (size != static_cast<std::uintmax_t>(info.launcherSize)) {
    problems.push_back(shown + ": size differs from launcher_size");
  }
}

void checkChecksumList(const fs::path& versionFolder, const std::string& pem, ReleaseCheck& check) {
  const std::string list = openDocument(versionFolder, "checksums", pem, check.problems);
  if (list.empty()) return;
  std::size_t lineNumber = 0;
  std::map<std::string, std::size_t> lineOfFile;  // by sameFileKey
  for (std::size_t start = 0; start < list.size();) {
    std::size_t end = list.find('\n', start);
    if (end == std::string::npos) end = list.size();
    const std::string_view line = std::string_view(list).substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    if (line.empty()) continue;
    const std::vector<ChecksumEntry> entries = parseChecksumLines(line);
    if (entries.size() != 1) {
      check.problems.push_back("checksums.txt line " + std::to_string(lineNumber) +
                               ": not a usable entry");
      continue;
    }
    const auto [first, added] = lineOfFile.emplace(sameFileKey(entries.front().path), lineNumber);
    if (!added) {
      check.problems.push_back("checksums.txt line " + std::to_string(lineNumber) +
                               ": names the same file on Windows as line " +
                               std::to_string(first->second) +
                               " (letter case, separators or \".\" parts); the launcher skips it");
      continue;
    }
    checkEntry(versionFolder / "files", entries.front(), check.problems);
    ++check.fileCount;
  }
  if (check.fileCount == 0) check.problems.push_back("checksums.txt: no entries");
}

// A stored chunk that is missing or not the chunk its digest names.
std::optional<std::string> chunkProblem(const fs::path& storeFolder, const ChunkRef& chunk) {
  const fs::path stored = storeFolder / pathFromUtf8(chunkStorePath(chunk.sha256));
  const std::string shown = utf8Of(stored);
  std::error_code error;
  const std::uintmax_t size = fs::file_size(stored, error);
  if (error) return shown + ": missing";
  if (size != static_cast<std::uintmax_t>(chunk.storedSize)) {
    return shown + ": " + std::to_string(size) + " bytes, the chunk index says " +
           std::to_string(chunk.storedSize);
  }
  const Outcome<std::string> content =
      gunzipBytes(readWholeFile(stored), static_cast<std::uint64_t>(chunk.length));
  if (!content.ok() || static_cast<std::int64_t>(content.value.size()) != chunk.length ||
      sha256Hex(content.value) != chunk.sha256) {
    return shown + ": does not unpack to the chunk its name and the index give";
  }
  return std::nullopt;
}

// The chunk index latest.txt names: it opens and verifies, lists every file
// of the checksum list with its size, and every chunk it lists is stored.
// Players fall back to whole files where it does not, so a problem here
// costs bandwidth, not an update.
void checkChunkIndex(const fs::path& patchFolder, const fs::path& versionFolder,
                     const std::optional<std::string>& digest, std::string_view digestKey,
                     const std::string& pem, ReleaseCheck& check) {
  if (!digest) return;
  const std::string text = openDocument(versionFolder, "chunks", pem, check.problems);
  if (text.empty()) return;
  const std::string shown = utf8Of(versionFolder / "chunks.txt");
  if (sha256Hex(text) != *digest) {
    check.problems.push_back(shown + ": not the index latest.txt names by " +
                             std::string(digestKey));
    return;
  }
  const Outcome<ChunkIndex> parsed = parseChunkIndex(text);
  if (!parsed.ok()) {
    check.problems.push_back(shown + ": " + parsed.cause.detail);
    return;
  }
  const ChunkIndex* index = &parsed.value;
  const std::string list =
      recoverDocumentWithKey(readWholeFile(versionFolder / "checksums.txt"), pem);
  for (const ChecksumEntry& entry : parseChecksumLines(list)) {
    const ChunkedFile* file = index->find(entry.path);
    if (!file || file->size != entry.size) {
      check.problems.push_back(shown + ": lists " + entry.path +
                               (file ? " with another size" : " not at all"));
    }
  }
  std::set<std::string> checked;
  for (const ChunkedFile& indexed : index->files) {
    const Outcome<ChunkedFile> file = readStoredChunkList(patchFolder / kChunkStoreFolder, indexed);
    if (!file.ok()) {
      check.problems.push_back(file.cause.target + ": " + file.cause.detail);
      continue;
    }
    for (const ChunkRef& chunk : file.value.chunks) {
      if (!checked.insert(chunk.sha256).second) continue;
      if (const auto found = chunkProblem(patchFolder / kChunkStoreFolder, chunk)) {
        check.problems.push_back(*found);
      }
    }
  }
}

// The list's gzip form, when there is one (releases of older publishers have
// none; launchers then take the sealed list): exactly the opened list.
void checkGzipList(const fs::path& versionFolder, const std::string& pem, ReleaseCheck& check) {
  const fs::path archive = versionFolder / fs::path(TextTable::ChecksumsGzPath.substr(1));
  std::error_code error;
  if (!fs::exists(archive, error)) return;
  const std::string shown = utf8Of(archive);
  const std::string list =
      recoverDocumentWithKey(readWholeFile(versionFolder / "checksums.txt"), pem);
  if (list.empty()) return;
  const std::string packed = readWholeFile(archive);
  if (packed.size() > static_cast<std::size_t>(kMaxChecksumListGzipBytes)) {
    check.problems.push_back(shown + ": larger than a launcher takes");
    return;
  }
  const Outcome<std::string> unpacked =
      gunzipBytes(packed, static_cast<std::uint64_t>(kMaxChecksumListBytes));
  if (!unpacked.ok()) {
    check.problems.push_back(shown + ": " + unpacked.cause.detail);
  } else if (unpacked.value != list) {
    check.problems.push_back(shown + ": not the opened checksums.txt");
  }
}

// A release as the patch info names it: its version and digests, with the
// keys that carry the digests.
struct NamedRelease {
  std::int32_t version = 0;
  std::optional<std::string> checksumsDigest;
  std::optional<std::string> chunksDigest;
  std::string_view checksumsKey;
  std::string_view chunksKey;
};

// One release the patch info names: its list, archives and chunk index.
void checkVersion(const fs::path& patchFolder, const NamedRelease& release, const std::string& pem,
                  ReleaseCheck& check) {
  const std::int32_t version = release.version;
  const std::optional<std::string>& checksumsDigest = release.checksumsDigest;
  const fs::path versionFolder = patchFolder / decimal(version);
  checkChecksumList(versionFolder, pem, check);
  checkGzipList(versionFolder, pem, check);
  if (checksumsDigest) {
    const std::string list =
        recoverDocumentWithKey(readWholeFile(versionFolder / "checksums.txt"), pem);
    if (!list.empty() && sha256Hex(list) != *checksumsDigest) {
      check.problems.push_back(utf8Of(versionFolder / "checksums.txt") +
                               ": not the list latest.txt names by " +
                               std::string(release.checksumsKey));
    }
  }
  checkChunkIndex(patchFolder, versionFolder, release.chunksDigest, release.chunksKey, pem, check);
}

}  // namespace

ReleaseCheck checkRelease(const fs::path& serverFolder, const std::string& publicKeyPem,
                          const std::string& channel) {
  ReleaseCheck check;
  const fs::path patchFolder = patchFolderOf(serverFolder, channel);
  const std::string latest = openDocument(patchFolder, "latest", publicKeyPem, check.problems);
  if (latest.empty()) return check;
  const Outcome<PatchInfo> parsed = parsePatchInfo(latest);
  if (!parsed.ok()) {
    check.problems.push_back("latest.txt: " + parsed.cause.detail);
    return check;
  }
  const PatchInfo& info = parsed.value;
  check.gameVersion = info.gameVersion;
  checkLauncher(patchFolder, info, check.problems);
  if (check.gameVersion <= 0) {
    check.problems.push_back("latest.txt: game_version is missing or not above 0");
    return check;
  }
  if (info.channel != channel) {
    check.problems.push_back("latest.txt: published for another channel; its launchers refuse it");
  }
  checkVersion(patchFolder,
               {info.gameVersion, info.checksumsSha256, info.chunksSha256, kChecksumsDigestKey,
                kChunksDigestKey},
               publicKeyPem, check);
  if (const auto& staged = info.staged) {
    check.stagedVersion = staged->gameVersion;
    checkVersion(patchFolder,
                 {staged->gameVersion, staged->checksumsSha256, staged->chunksSha256,
                  kRolloutChecksumsDigestKey, kRolloutChunksDigestKey},
                 publicKeyPem, check);
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (info.expires && *info.expires < now) {
    check.problems.push_back("latest.txt: expired; players refuse it (run refresh)");
  }
  return check;
}

}  // namespace solvane::publisher
