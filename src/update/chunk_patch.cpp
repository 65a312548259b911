#include "update/chunk_patch.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>

#include "core/text_table.h"
#include "game/installed_files.h"
#include "net/digests.h"
#include "platform/files.h"
#include "platform/last_error.h"
#include "platform/read_advice.h"
#include "platform/text_conversion.h"
#include "update/content_chunks.h"

namespace solvane {

namespace {

// Chunk requests kept on their way at once for one file; each holds at most
// one stored chunk in memory.
constexpr std::size_t kMaxChunkFetches = 8;
// Requests a chunk gets at most when its transfer is cut or the server fails
// on the way; the chunk is small, so each attempt fetches it whole.
constexpr int kChunkAttempts = 3;
// Files named in the summary; more are only counted.
constexpr std::size_t kNamedFallbacks = 8;
constexpr std::int64_t kFromStore = -1;

// Where each chunk of a new file comes from: its offset in the old file, or
// kFromStore.
struct FilePlan {
  std::size_t entry = 0;
  const ChunkedFile* file = nullptr;
  std::vector<std::int64_t> oldOffsets;
  std::int64_t missingStoredBytes = 0;
  std::int64_t reusedBytes = 0;
};

std::string_view bytesView(std::span<const unsigned char> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

ChunkReader::Read readerOf(std::FILE* file) {
  return [file](unsigned char* into, std::size_t size) -> std::int64_t {
    const std::size_t got = std::fread(into, 1, size, file);
    if (got < size && std::ferror(file)) return -1;
    return static_cast<std::int64_t>(got);
  };
}

// Cuts the old file and finds the new file's chunks in it. Nothing when the
// old file cannot be read, holds none of them or the missing ones cost as
// much as the archive.
std::optional<FilePlan> planFile(platform::FolderCache& folders, const ChecksumEntry& entry,
                                 const ChunkedFile& file, std::size_t index) {
  const platform::ReadableFile old = platform::openForReadingBelow(folders, toWide(entry.path));
  if (!old.file) return std::nullopt;
  std::unordered_map<std::string, std::int64_t> found;
  for (const ChunkRef& chunk : file.chunks) found.emplace(chunk.sha256, kFromStore);
  ChunkReader reader(readerOf(old.file.get()));
  for (auto chunk = reader.next(); !chunk.empty(); chunk = reader.next()) {
    const auto wanted = found.find(sha256Hex(bytesView(chunk)));
    if (wanted != found.end() && wanted->second == kFromStore) wanted->second = reader.offset();
  }
  if (reader.failed()) return std::nullopt;
  FilePlan plan{index, &file, {}, 0, 0};
  for (const ChunkRef& chunk : file.chunks) {
    const std::int64_t offset = found.at(chunk.sha256);
    plan.oldOffsets.push_back(offset);
    if (offset == kFromStore) {
      plan.missingStoredBytes += chunk.storedSize;
    } else {
      plan.reusedBytes += chunk.length;
    }
  }
  if (plan.reusedBytes == 0 || plan.missingStoredBytes >= entry.downloadSize) return std::nullopt;
  return plan;
}

struct ChunkFetch {
  std::size_t chunk = 0;
  std::string body;
  bool ended = false;
  int attempts = 0;
  FailureCause cause;  // the transfer's, once it has ended
  FileTransfer transfer;
};

// A failure another request of the same chunk may not meet: no answer, a
// body cut, stalled or crawling, or a server failing for the moment (5xx). A
// refusal (3xx, 4xx), a body over its limit or this machine's failure would
// come again.
bool worthAnotherAttempt(const FailureCause& failure) {
  if (failure.local || failure.what == kCauseTooLarge || failure.what == kCauseCertificate) {
    return false;
  }
  return failure.httpStatus < 300 || failure.httpStatus >= 500;
}

// Points the fetch at the stored object `sha256` of the store, taking at
// most `storedSize` bytes into its body and counting them as downloaded.
void aimAtStore(ChunkFetch& fetch, UpdateTask& task, const ChunkSource& source,
                const std::string& sha256, std::int64_t storedSize) {
  const auto limit = static_cast<std::size_t>(storedSize);
  fetch.transfer.baseUrl = source.storeBaseUrl + sha256.substr(0, 2) + "/";
  fetch.transfer.remotePath = sha256 + ".gz";
  fetch.transfer.write = [&fetch, limit](const char* data, std::size_t size) {
    if (size > limit - fetch.body.size()) return false;
    fetch.body.append(data, size);
    return true;
  };
  fetch.transfer.maxBytes = storedSize;
  fetch.transfer.transferTarget = &task.transferBytes;
  fetch.transfer.accumulator = &task.bytesDone;
}

// One new file on its way into its `.part`.
struct Assembly {
  UpdateTask& task;
  HttpClient& http;
  const ChunkSource& source;
  const FilePlan& plan;
  std::vector<std::size_t> missing;  // chunks to fetch, in order
  std::size_t nextMissing = 0;
  std::deque<std::unique_ptr<ChunkFetch>> fetches;  // in chunk order
  std::int64_t fetchedBytes = 0;

  ~Assembly() { drain(); }

  // Starts requests for the next missing chunks, up to the window.
  void startFetches() {
    while (fetches.size() < kMaxChunkFetches && nextMissing < missing.size()) {
      auto fetch = std::make_unique<ChunkFetch>();
      fetch->chunk = missing[nextMissing++];
      const ChunkRef& ref = plan.file->chunks[fetch->chunk];
      // Never more than the list names for it.
      aimAtStore(*fetch, task, source, ref.sha256, ref.storedSize);
      fetch->attempts = 1;
      http.startTransfer(fetch->transfer);
      fetches.push_back(std::move(fetch));
    }
  }

  // Asks once more for a chunk whose transfer failed on the way, within the
  // bound; its bytes so far count as fetched but no longer as done.
  bool retry(ChunkFetch& fetch) {
    if (fetch.cause.empty() || fetch.attempts >= kChunkAttempts ||
        !worthAnotherAttempt(fetch.cause)) {
      return false;
    }
    ++fetch.attempts;
    fetchedBytes += static_cast<std::int64_t>(fetch.body.size());
    task.bytesDone -= static_cast<std::int64_t>(fetch.body.size());
    fetch.body.clear();
    fetch.ended = false;
    fetch.cause = {};
    http.startTransfer(fetch.transfer);
    return true;
  }

  void noteEnded(std::vector<Outcome<FileTransfer*>>& ended) {
    for (Outcome<FileTransfer*>& transfer : ended) {
      for (const auto& fetch : fetches) {
        if (&fetch->transfer != transfer.value) continue;
        fetch->ended = true;
        fetch->cause = std::move(transfer.cause);
      }
    }
  }

  // The oldest request once it has ended (asked again while that is worth
  // it); null if it never will.
  ChunkFetch* awaitOldest() {
    ChunkFetch& oldest = *fetches.front();
    while (!oldest.ended || retry(oldest)) {
      while (!oldest.ended) {
        std::vector<Outcome<FileTransfer*>> ended = http.waitForFinished();
        if (ended.empty()) return nullptr;
        noteEnded(ended);
      }
    }
    return &oldest;
  }

  // Every request handed back by the client before their records go.
  void drain() {
    while (http.unfinishedTransfers() > 0) {
      std::vector<Outcome<FileTransfer*>> ended = http.waitForFinished();
      if (ended.empty()) break;
      noteEnded(ended);
    }
    fetches.clear();
  }
};

// The size check every stored object passes first: of another size, it
// cannot have its digest.
FailureCause storedSizeFailure(std::string name, std::size_t stored, std::int64_t listed) {
  return contentFailure(
      kCauseDigestMismatch, std::move(name),
      std::to_string(stored) + " bytes stored, the index lists " + std::to_string(listed));
}

// A stored object's failure, named after the object where the step that
// failed named nothing (a transfer names its URL).
FailureCause namedAfter(std::string name, FailureCause cause) {
  if (cause.target.empty()) cause.target = std::move(name);
  return cause;
}

// The chunk's bytes from a fetch that ended, or why not.
Outcome<std::string> chunkFromFetch(Assembly& assembly, ChunkFetch& fetch) {
  const ChunkRef& ref = assembly.plan.file->chunks[fetch.chunk];
  const std::string name = "chunk " + ref.sha256;
  if (!fetch.cause.empty()) return {{}, namedAfter(name, std::move(fetch.cause))};
  assembly.fetchedBytes += static_cast<std::int64_t>(fetch.body.size());
  if (static_cast<std::int64_t>(fetch.body.size()) != ref.storedSize) {
    return {{}, storedSizeFailure(name, fetch.body.size(), ref.storedSize)};
  }
  Outcome<std::string> unpacked = gunzipBytes(fetch.body, static_cast<std::uint64_t>(ref.length));
  if (!unpacked.ok()) return {{}, namedAfter(name, std::move(unpacked.cause))};
  if (static_cast<std::int64_t>(unpacked.value.size()) != ref.length ||
      sha256Hex(unpacked.value) != ref.sha256) {
    return {{}, contentFailure(kCauseDigestMismatch, name, "not the content its digest names")};
  }
  return unpacked;
}

// The installed file and the one assembled beside it, as causes name them.
struct AssemblyFiles {
  std::wstring target;
  std::wstring unpack;
};

FailureCause localFailureAt(std::string_view what, const std::wstring& relative) {
  return localFailure(what, relative, platform::currentSystemError());
}

bool copyFromOld(std::FILE* old, std::int64_t offset, std::int64_t length, std::string& bytes) {
  bytes.resize(static_cast<std::size_t>(length));
  return platform::seekFileTo(old, offset) &&
         std::fread(bytes.data(), 1, bytes.size(), old) == bytes.size();
}

// Writes every chunk of the new file, in order, into `part`.
FailureCause writeChunks(Assembly& assembly, const AssemblyFiles& names, std::FILE* old,
                         std::FILE* part) {
  const FilePlan& plan = assembly.plan;
  for (std::size_t i = 0; i < plan.oldOffsets.size(); ++i) {
    if (plan.oldOffsets[i] == kFromStore) assembly.missing.push_back(i);
  }
  std::string bytes;
  for (std::size_t i = 0; i < plan.oldOffsets.size(); ++i) {
    const ChunkRef& ref = plan.file->chunks[i];
    if (plan.oldOffsets[i] != kFromStore) {
      if (!copyFromOld(old, plan.oldOffsets[i], ref.length, bytes)) {
        return localFailureAt(kCauseRead, names.target);
      }
    } else {
      assembly.startFetches();
      ChunkFetch* fetch = assembly.awaitOldest();
      if (!fetch) {
        return contentFailure(kCauseTransfer, "chunk " + ref.sha256, "the transfer did not end");
      }
      Outcome<std::string> chunk = chunkFromFetch(assembly, *fetch);
      if (!chunk.ok()) return chunk.cause;
      bytes = std::move(chunk.value);
      assembly.fetches.pop_front();
      assembly.startFetches();
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), part) != bytes.size()) {
      return localFailureAt(kCauseWrite, names.unpack);
    }
  }
  return {};
}

// The assembled file holds what the checksum list names.
FailureCause matchesList(std::FILE* part, const AssemblyFiles& names, const ChecksumEntry& entry) {
  if (std::fflush(part) != 0) return localFailureAt(kCauseWrite, names.unpack);
  const std::optional<std::uint64_t> size = platform::openFileSize(part);
  if (!size || *size != static_cast<std::uint64_t>(entry.size)) {
    return contentFailure(kCauseDigestMismatch, causeTarget(names.unpack),
                          "the assembled file has another size than the list names");
  }
  std::rewind(part);
  if (!crc32Matches(entry, crc32FileHex(part))) {
    return contentFailure(kCauseDigestMismatch, causeTarget(names.unpack),
                          "the assembled file has another CRC-32 than the list names");
  }
  return {};
}

// One stored object (a chunk list) fetched whole, at most `storedSize`
// bytes, asked for again as a chunk is; its body, or why not.
Outcome<std::string> fetchStored(UpdateTask& task, HttpClient& http, const ChunkSource& source,
                                 const std::string& sha256, std::int64_t storedSize) {
  const std::string name = "chunk list " + sha256;
  ChunkFetch fetch;
  aimAtStore(fetch, task, source, sha256, storedSize);
  // A list is the index's part, as the documents are: the progress counts
  // the game's bytes.
  fetch.transfer.transferTarget = nullptr;
  fetch.transfer.accumulator = nullptr;
  for (fetch.attempts = 1;; ++fetch.attempts) {
    fetch.body.clear();
    fetch.cause = {};
    http.startTransfer(fetch.transfer);
    bool ended = false;
    while (!ended) {
      std::vector<Outcome<FileTransfer*>> done = http.waitForFinished();
      if (done.empty()) break;
      for (Outcome<FileTransfer*>& transfer : done) {
        if (transfer.value != &fetch.transfer) continue;
        ended = true;
        fetch.cause = std::move(transfer.cause);
      }
    }
    if (!ended) return {{}, contentFailure(kCauseTransfer, name, "the transfer did not end")};
    if (fetch.cause.empty()) break;
    if (fetch.attempts >= kChunkAttempts || !worthAnotherAttempt(fetch.cause)) {
      return {{}, namedAfter(name, std::move(fetch.cause))};
    }
  }
  if (static_cast<std::int64_t>(fetch.body.size()) != storedSize) {
    return {{}, storedSizeFailure(name, fetch.body.size(), storedSize)};
  }
  return {std::move(fetch.body), {}};
}

// The file's chunks from its chunk list in the store, each list checked
// against its digest in the index before use.
Outcome<ChunkedFile> fetchChunkList(UpdateTask& task, HttpClient& http, const ChunkSource& source,
                                    const ChunkedFile& indexed, std::int64_t& fetchedBytes) {
  const std::string name = "chunk list " + indexed.listSha256;
  const Outcome<std::string> stored =
      fetchStored(task, http, source, indexed.listSha256, indexed.listStoredSize);
  if (!stored.ok()) return {{}, stored.cause};
  fetchedBytes += static_cast<std::int64_t>(stored.value.size());
  const Outcome<std::string> text =
      gunzipBytes(stored.value, static_cast<std::uint64_t>(maxChunkListBytes(indexed.size)));
  if (!text.ok() || sha256Hex(text.value) != indexed.listSha256) {
    return {{}, contentFailure(kCauseDigestMismatch, name, "not the list its digest names")};
  }
  Outcome<ChunkedFile> file = parseChunkList(text.value, indexed);
  if (!file.ok()) file.cause = namedAfter(name, std::move(file.cause));
  return file;
}

// Assembles the file beside the old one and swaps it in; a failure leaves
// the old file as it was and no `.part`.
FailureCause assembleFile(UpdateTask& task, HttpClient& http, platform::FolderCache& folders,
                          const ChunkSource& source, const ChecksumEntry& entry,
                          const FilePlan& plan, std::int64_t& fetchedBytes) {
  const std::wstring target = toWide(entry.path);
  const AssemblyFiles names{target, target + std::wstring(kUnpackSuffix)};
  platform::ReadableFile old = platform::openForReadingBelow(folders, target);
  if (!old.file) return localFailureAt(kCauseOpen, target);
  platform::FilePtr part = platform::createFileBelow(folders, names.unpack, newFileModeFor(entry));
  if (!part) return localFailureAt(kCauseCreateFile, names.unpack);
  FailureCause cause;
  {
    Assembly assembly{task, http, source, plan, {}, 0, {}, 0};
    cause = writeChunks(assembly, names, old.file.get(), part.get());
    if (cause.empty()) cause = matchesList(part.get(), names, entry);
    fetchedBytes += assembly.fetchedBytes;
  }
  old.file.reset();
  if (cause.empty()) platform::startWritingOut(part.get());
  if (std::fclose(part.release()) != 0 && cause.empty()) {
    cause = localFailureAt(kCauseWrite, names.unpack);
  }
  if (cause.empty() && !platform::replaceBelow(folders, names.unpack, target)) {
    cause = localFailureAt(kCauseRename, names.unpack);
  }
  if (!cause.empty()) platform::removeFileBelow(folders, names.unpack);
  return cause;
}

}  // namespace

platform::NewFileMode newFileModeFor(const ChecksumEntry& entry) {
  return entry.path == toUtf8(TextTable::GameExeName) ? platform::NewFileMode::Executable
                                                      : platform::NewFileMode::Regular;
}

std::string describeChunkPatch(const ChunkPatchSummary& summary) {
  std::string text = "chunks: " + std::to_string(summary.patchedFiles) + " files patched, " +
                     std::to_string(summary.fetchedBytes) + " bytes fetched, " +
                     std::to_string(summary.reusedBytes) + " bytes reused";
  if (summary.fellBack.empty()) return text;
  text += "; " + std::to_string(summary.fellBack.size()) + " fell back to whole files: ";
  for (std::size_t i = 0; i < summary.fellBack.size() && i < kNamedFallbacks; ++i) {
    text += (i == 0 ? "" : "; ") + summary.fellBack[i];
  }
  if (summary.fellBack.size() > kNamedFallbacks) text += "; ...";
  return text;
}

ChunkPatchSummary patchByChunks(UpdateTask& task, HttpClient& http, platform::FolderCache& folders,
                                const ChunkSource& source,
                                const std::vector<ChecksumEntry>& entries,
                                std::vector<bool>& installed) {
  ChunkPatchSummary summary;
  installed.assign(entries.size(), false);
  if (!source.index) return summary;
  // One file at a time, its chunk list in memory only while it is patched.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ChecksumEntry& entry = entries[i];
    if (!entry.needsDownload || entry.size <= 0) continue;
    const ChunkedFile* indexed = source.index->find(entry.path);
    if (!indexed || indexed->size != static_cast<std::int64_t>(entry.size)) continue;
    if (!platform::openForReadingBelow(folders, toWide(entry.path)).file) continue;
    const Outcome<ChunkedFile> file =
        fetchChunkList(task, http, source, *indexed, summary.fetchedBytes);
    FailureCause cause = file.cause;
    const std::optional<FilePlan> plan =
        file.ok() ? planFile(folders, entry, file.value, i) : std::optional<FilePlan>();
    if (plan) {
      task.bytesTotal += plan->missingStoredBytes - std::max<std::int64_t>(entry.downloadSize, 0);
      cause = assembleFile(task, http, folders, source, entry, *plan, summary.fetchedBytes);
      if (cause.empty()) {
        installed[i] = true;
        ++summary.patchedFiles;
        summary.reusedBytes += plan->reusedBytes;
        ++task.filesDone;
        continue;
      }
      task.bytesTotal += std::max<std::int64_t>(entry.downloadSize, 0);
    }
    if (!cause.empty()) summary.fellBack.push_back(entry.path + " (" + describeCause(cause) + ")");
  }
  return summary;
}

}  // namespace solvane
