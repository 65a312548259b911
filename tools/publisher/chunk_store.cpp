/*
 * Cuts release files into chunks, keeps them as gzip objects named by the SHA-256 of their
 * unpacked bytes, and reads the stored lists back to estimate update sizes. Storing runs from the
 * chunks to the list that names them; the list's digest and stored size then lead from an index to
 * that list. Estimating runs the other way: an old and a new index lead to two stored lists, whose
 * chunk digests are compared. What the two paths share is the store folder on disk.
 */
#include "chunk_store.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "core/tokens.h"
#include "file_io.h"
#include "gzip_stream.h"
#include "net/digests.h"
#include "net/signed_document.h"
#include "publish_error.h"
#include "release.h"
#include "update/checksum_list.h"
#include "update/content_chunks.h"
#include "utf8_paths.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

// Stores one chunk or chunk list unless its digest is stored already (with a
// size of at most `maxStored`); the stored size.
std::int64_t storeObject(std::span<const unsigned char> bytes, const std::string& digest,
                         const fs::path& storeFolder, std::int64_t maxStored) {
  const fs::path target = storeFolder / pathFromUtf8(chunkStorePath(digest));
  std::error_code error;
  const std::uintmax_t existing = fs::file_size(target, error);
  // The size returned has to be that of the file really in the store, because readStoredChunkList
  // later compares a list's size with it. An empty or oversized object is written anew.
  if (!error && existing > 0 && static_cast<std::int64_t>(existing) <= maxStored) {
    return static_cast<std::int64_t>(existing);
  }
  fs::create_directories(target.parent_path());
  fs::path temporary = target;
  temporary += ".new";
  {
    // The block ends the writer's life, so its stream is closed before the file is measured and
    // renamed.
    GzipWriter out(temporary);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    out.finish();
  }
  const auto stored = static_cast<std::int64_t>(fs::file_size(temporary));
  fs::rename(temporary, target, error);
  if (error) throw PublishError("cannot put " + utf8Of(target) + " in place: " + error.message());
  return stored;
}

// Each published version's folder name below the patch folder, as numbers.
std::vector<std::int32_t> publishedVersions(const fs::path& patchFolder) {
  std::vector<std::int32_t> versions;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(patchFolder, error)) {
    const std::string name = utf8Of(entry.path().filename());
    if (!entry.is_directory() || name.empty() ||
        name.find_first_not_of("0123456789") != std::string::npos || name.size() > 10) {
      continue;
    }
    const std::int32_t version = parseIntOrZero(name);
    // Turning the number back into text rejects leading zeros: 007 parses to 7, which does not
    // equal the name, so the folder is skipped.
    if (version > 0 && decimal(version) == name) versions.push_back(version);
  }
  std::sort(versions.begin(), versions.end(), std::greater<>());
  return versions;
}

// When a path is listed twice, emplace keeps the first entry.
std::map<std::string, ChecksumEntry> entriesByPath(const std::string& list) {
  std::map<std::string, ChecksumEntry> entries;
  for (ChecksumEntry& entry : parseChecksumLines(list)) entries.emplace(entry.path, entry);
  return entries;
}

// What a player fetches for a file whose old content cut into `old`: its
// chunk list and the chunks the old content lacks; nothing when a list is
// not stored as the index names it.
std::optional<std::int64_t> missingChunkBytes(const fs::path& storeFolder, const ChunkedFile& file,
                                              const ChunkedFile& old) {
  const Outcome<ChunkedFile> listed = readStoredChunkList(storeFolder, file);
  const Outcome<ChunkedFile> before = readStoredChunkList(storeFolder, old);
  if (!listed.ok() || !before.ok()) return std::nullopt;
  std::set<std::string> held;
  for (const ChunkRef& chunk : before.value.chunks) held.insert(chunk.sha256);
  std::int64_t bytes = file.listStoredSize;
  // Example: with a stored list of 300 bytes and new chunks a (1000 stored) and c (700 stored), an
  // old file that held a gives 300 + 700 = 1000.
  for (const ChunkRef& chunk : listed.value.chunks) {
    if (!held.count(chunk.sha256)) bytes += chunk.storedSize;
  }
  return bytes;
}

}  // namespace

ChunkedFile storeChunks(const fs::path& source, const std::string& path,
                        const fs::path& storeFolder) {
  std::ifstream in(source, std::ios::binary);
  if (!in) throw PublishError("cannot read " + utf8Of(source));
  // A short read at the end of the file sets failbit but not badbit, so the last bytes are still
  // handed over and the next call gives 0. Only a real I/O error gives -1.
  ChunkReader reader([&](unsigned char* into, std::size_t size) -> std::int64_t {
    in.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size));
    if (in.bad()) return -1;
    return static_cast<std::int64_t>(in.gcount());
  });
  ChunkedFile file{path, 0, {}, 0, {}};
  for (auto chunk = reader.next(); !chunk.empty(); chunk = reader.next()) {
    const std::string digest =
        sha256Hex(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()));
    const auto length = static_cast<std::int64_t>(chunk.size());
    file.chunks.push_back(
        {length, storeObject(chunk, digest, storeFolder, maxStoredChunkSize()), digest});
    file.size += length;
  }
  // The loop ends on an empty chunk, which a failed read gives as well as the end of the file.
  // Without this check before the list is written, a partly read file would be listed as if it
  // were whole.
  if (reader.failed()) throw PublishError("cannot read " + utf8Of(source));
  const std::string list = chunkListText(file);
  file.listSha256 = sha256Hex(list);
  // The list's size limit depends on file.size, which is complete only after the loop. An empty
  // source still gets a list, one without chunks.
  file.listStoredSize =
      storeObject(std::span(reinterpret_cast<const unsigned char*>(list.data()), list.size()),
                  file.listSha256, storeFolder, maxStoredChunkListSize(file.size));
  return file;
}

// The checks go from cheap to costly: presence, stored size, then unpacking under a limit derived
// from file.size and comparing the digest. Only text that passes them all is parsed. A refusal
// hands back `file` as it was given, together with the cause.
Outcome<ChunkedFile> readStoredChunkList(const fs::path& storeFolder, const ChunkedFile& file) {
  const fs::path stored = storeFolder / pathFromUtf8(chunkStorePath(file.listSha256));
  Outcome<std::string> list;
  std::error_code error;
  const std::uintmax_t size = fs::file_size(stored, error);
  std::string why;
  if (error) {
    why = "missing";
  } else if (size != static_cast<std::uintmax_t>(file.listStoredSize)) {
    why = std::to_string(size) + " bytes, the chunk index says " +
          std::to_string(file.listStoredSize);
  } else if (list = gunzipBytes(readWholeFile(stored),
                                static_cast<std::uint64_t>(maxChunkListBytes(file.size)));
             !list.ok() || sha256Hex(list.value) != file.listSha256) {
    why = "does not unpack to the chunk list its name and the index give";
  }
  if (!why.empty()) return {file, contentFailure(kCauseUnreadableDocument, utf8Of(stored), why)};
  Outcome<ChunkedFile> listed = parseChunkList(list.value, file);
  listed.cause.target = utf8Of(stored);
  return listed;
}

// The text must both open from its sealed body and match the separate signature before it is
// parsed. An unreadable file counts as empty content, so a missing index and a refused one both
// come out as nothing.
std::optional<ChunkIndex> openChunkIndex(const fs::path& versionFolder,
                                         const Publication& publication) {
  const std::string text =
      recoverDocumentWithKeys(readWholeFile(versionFolder / "chunks.txt"), publication.openingKeys);
  if (text.empty() || !verifyDocumentWithKeys(text, readWholeFile(versionFolder / "chunks.sig"),
                                              publication.openingKeys)) {
    return std::nullopt;
  }
  Outcome<ChunkIndex> parsed = parseChunkIndex(text);
  if (!parsed.ok()) return std::nullopt;
  return std::move(parsed.value);
}

// Walks the published versions from the newest down and compares each one's checksum list with the
// new list, adding up the changed files. A version whose checksum list does not open is skipped
// and does not use up one of the `count` places.
std::vector<DownloadEstimate> estimateDownloads(const Publication& publication,
                                                std::int32_t newVersion, const std::string& newList,
                                                const ChunkIndex& newIndex, std::size_t count) {
  std::vector<DownloadEstimate> estimates;
  for (const std::int32_t version : publishedVersions(publication.patchFolder)) {
    if (version >= newVersion) continue;
    if (estimates.size() == count) break;
    const fs::path folder = publication.patchFolder / decimal(version);
    std::map<std::string, ChecksumEntry> old;
    try {
      old = entriesByPath(openChecksumList(folder, publication));
    } catch (const PublishError&) {
      continue;
    }
    const std::optional<ChunkIndex> oldIndex = openChunkIndex(folder, publication);
    DownloadEstimate estimate{version, std::int64_t{0}, 0};
    for (const ChecksumEntry& entry : parseChecksumLines(newList)) {
      const auto before = old.find(entry.path);
      // Equal size and equal CRC-32 count as unchanged, which adds nothing to either figure.
      if (before != old.end() && before->second.size == entry.size &&
          listedCrc32(before->second) == listedCrc32(entry)) {
        continue;
      }
      estimate.wholeFileBytes += entry.downloadSize;
      // Once chunkBytes has been dropped for want of an old index, only the whole-file sum goes on
      // growing.
      if (!estimate.chunkBytes) continue;
      const ChunkedFile* file = newIndex.find(entry.path);
      const ChunkedFile* oldFile = oldIndex ? oldIndex->find(entry.path) : nullptr;
      // The tests ahead of missingChunkBytes guard the pointers it is given, so a value in
      // `missing` also means that `file` is not null in the sum below.
      const std::optional<std::int64_t> missing =
          before == old.end() || !file || !oldFile
              ? std::nullopt
              : missingChunkBytes(publication.patchFolder / kChunkStoreFolder, *file, *oldFile);
      // The chunk figure for a file is capped at its list plus the whole file: with a list of 300
      // bytes and a download of 5000, 6000 missing bytes count as 5300.
      if (!oldIndex) {
        estimate.chunkBytes.reset();
      } else {
        // A file the launcher cannot patch comes whole.
        *estimate.chunkBytes += missing
                                    ? std::min(*missing, file->listStoredSize + entry.downloadSize)
                                    : entry.downloadSize;
      }
    }
    estimates.push_back(estimate);
  }
  return estimates;
}

}  // namespace solvane::publisher
