// The benchmark's yardsticks, one program with several commands:
//
//   bench-reference update MANIFEST BASE_URL DEST CA_FILE PARALLEL [isal|zlib]
//       Downloads every archive the manifest lists and, in one pass as the
//       bytes arrive, hashes it with SHA-256 and inflates it (with ISA-L
//       unless told zlib) into DEST/<path>; then flushes DEST's file system.
//       PARALLEL transfers run at once (1: one at a time, over one reused
//       connection). Fails when any status, digest or archive is wrong.
//   bench-reference fetch MANIFEST BASE_URL CA_FILE PARALLEL
//       The transfers alone: every archive received and dropped.
//   bench-reference rates MANIFEST ARCHIVES DEST OUT
//       The CPU time of each step of an update on this machine, one core:
//       SHA-256 of every archive under ARCHIVES (read into memory first),
//       inflating it with ISA-L, writing the content to DEST/<path>
//       and the flush of DEST's file system. Writes "sha256 S", "inflate S",
//       "write S" and "flush S" lines (seconds) to OUT.
//   bench-reference read LIST       reads every file named in LIST (one path
//       a line) with read() and a 1 MiB buffer; prints the bytes read.
//   bench-reference crc LIST THREADS  reads every file named in LIST with
//       read() into a 256 KiB buffer per thread and computes its CRC-32
//       with ISA-L (as the launcher's integrity scan does), THREADS threads
//       each taking the next file; prints the bytes read and the XOR of the
//       CRCs.
//   bench-reference evict LIST      drops every listed file from the page
//       cache with posix_fadvise(DONTNEED) (for runs without root).
//
// MANIFEST lines: path TAB escaped remote name TAB archive SHA-256 (hex).
#include <curl/curl.h>
#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Digest of the archive as downloaded, still compressed. It must be lowercase hex, because
// finish() compares it with lowercase text byte for byte. The remote name is appended to the base
// URL unchanged, so it has to be URL-escaped already.
struct ManifestLine {
  std::string path;
  std::string remoteName;
  std::string sha256;
};

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiCleanup {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

class Fd {
 public:
  // A negative value means nothing is held: get() hands it back, so callers test for a failed
  // open(), and the destructor leaves it alone.
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Loops because write() may take fewer bytes than asked or be interrupted by a signal before it
// takes any. A size of 0 succeeds without a system call.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

// The search starts at index 1, so an absolute path does not yield an empty first folder:
// "/d/a/b.pak" makes "/d", then "/d/a". Results of mkdir() are ignored since the folders usually
// exist already; a real failure shows when the file itself cannot be created.
void makeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

// Drops empty lines. A file that cannot be opened gives an empty vector, just like an empty one.
std::vector<std::string> readLines(const char* file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::vector<ManifestLine> readManifest(const char* file) {
  std::vector<ManifestLine> entries;
  for (const std::string& line : readLines(file)) {
    const std::size_t first = line.find('\t');
    // Without a first tab, first + 1 wraps to 0 and this search finds nothing either, so the check
    // below can safely come after both. For "a.pak TAB a.gz TAB ff" the tabs are at 5 and 10,
    // which gives "a.pak", "a.gz" and "ff".
    const std::size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    entries.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                       line.substr(second + 1)});
  }
  return entries;
}

// A gzip stream (members one after another) inflated piece by piece into a
// file descriptor, with zlib or ISA-L.
class Inflater {
 public:
  explicit Inflater(bool isal) : isal_(isal) {
    if (isal_) {
      isal_inflate_init(&state_);
      state_.crc_flag = ISAL_GZIP;
    } else {
      inflateInit2(&zs_, 15 + 16);
    }
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  ~Inflater() {
    if (!isal_) inflateEnd(&zs_);
  }

  // Feeds `size` bytes; the content goes to `out` (or nowhere when -1).
  bool feed(unsigned char* data, std::size_t size, int out) {
    return isal_ ? feedIsal(data, size, out) : feedZlib(data, size, out);
  }
  bool ended() const { return ended_; }

 private:
  bool emit(int out, std::size_t produced) { return out < 0 || writeAll(out, buffer_, produced); }

  bool feedIsal(unsigned char* data, std::size_t size, int out) {
    state_.next_in = data;
    state_.avail_in = static_cast<std::uint32_t>(size);
    while (state_.avail_in > 0) {
      if (ended_) {
        // Another gzip member follows.
        isal_inflate_reset(&state_);
        state_.crc_flag = ISAL_GZIP;
        ended_ = false;
      }
      state_.next_out = buffer_;
      state_.avail_out = sizeof buffer_;
      if (isal_inflate(&state_) != ISAL_DECOMP_OK) return false;
      const std::size_t produced = sizeof buffer_ - state_.avail_out;
      if (!emit(out, produced)) return false;
      if (state_.block_state == ISAL_BLOCK_FINISH) {
        ended_ = true;
      } else if (produced == 0 && state_.avail_out > 0) {
        break;  // wants more input
      }
    }
    return true;
  }

  bool feedZlib(unsigned char* data, std::size_t size, int out) {
    zs_.next_in = data;
    zs_.avail_in = static_cast<uInt>(size);
    while (zs_.avail_in > 0) {
      if (ended_) {
        inflateReset(&zs_);
        ended_ = false;
      }
      zs_.next_out = buffer_;
      zs_.avail_out = sizeof buffer_;
      const int result = inflate(&zs_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        return false;
      }
      const std::size_t produced = sizeof buffer_ - zs_.avail_out;
      if (!emit(out, produced)) return false;
      if (result == Z_BUF_ERROR && produced == 0) break;
    }
    return true;
  }

  bool isal_;
  inflate_state state_{};
  z_stream zs_{};
  bool ended_ = false;
  unsigned char buffer_[256 * 1024];
};

std::string sha256Hex(EVP_MD_CTX* md) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(md, digest, &length);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// One archive on its way: digest and inflate run in the write callback.
class Transfer {
 public:
  Transfer(const ManifestLine& entry, const std::string& target, bool isal)
      : entry_(entry),
        out_(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)),
        inflater_(isal) {
    EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  bool opened() const { return out_.get() >= 0; }
  const ManifestLine& entry() const { return entry_; }

  // Static because libcurl calls it through a plain C function pointer; self is the pointer given
  // as CURLOPT_WRITEDATA.
  static size_t onData(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->consume(reinterpret_cast<unsigned char*>(data),
                                                 size * count);
  }

  bool finish() { return !failed_ && inflater_.ended() && sha256Hex(md_.get()) == entry_.sha256; }

 private:
  size_t consume(unsigned char* data, size_t size) {
    EVP_DigestUpdate(md_.get(), data, size);
    if (!inflater_.feed(data, size, out_.get())) failed_ = true;
    return failed_ ? 0 : size;
  }

  const ManifestLine& entry_;
  Fd out_;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md_{EVP_MD_CTX_new()};
  Inflater inflater_;
  bool failed_ = false;
};

// A transfer whose body is only counted.
size_t dropData(char*, size_t size, size_t count, void* total) {
  *static_cast<unsigned long long*>(total) += size * count;
  return size * count;
}

bool flushFileSystem(const std::string& folder) {
  Fd fd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() >= 0 && syncfs(fd.get()) == 0;
}

// Runs every manifest line's transfer, PARALLEL at once. With `dest` empty
// the bodies are only counted; otherwise they are checked and unpacked there.
int transferAll(const char* manifestFile, const std::string& baseUrl, const std::string& dest,
                const char* caFile, long parallel, bool isal) {
  const std::vector<ManifestLine> entries = readManifest(manifestFile);
  if (entries.empty()) {
    std::fprintf(stderr, "empty manifest %s\n", manifestFile);
    return 1;
  }
  std::unique_ptr<CURLM, MultiCleanup> multi(curl_multi_init());
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS, parallel);
  curl_multi_setopt(multi.get(), CURLMOPT_MAX_TOTAL_CONNECTIONS, parallel);

  struct Active {
    std::unique_ptr<CURL, EasyCleanup> easy;
    std::unique_ptr<Transfer> transfer;
    const ManifestLine* entry;
  };
  std::deque<Active> active;
  std::size_t next = 0;
  int failures = 0;
  unsigned long long dropped = 0;

  auto start = [&]() -> bool {
    const ManifestLine& entry = entries[next++];
    std::unique_ptr<Transfer> transfer;
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    if (dest.empty()) {
      curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &dropData);
      curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &dropped);
    } else {
      const std::string target = dest + "/" + entry.path;
      makeParents(target);
      transfer = std::make_unique<Transfer>(entry, target, isal);
      if (!transfer->opened()) {
        std::fprintf(stderr, "cannot create %s\n", target.c_str());
        return false;
      }
      curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::onData);
      curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, transfer.get());
    }
    const std::string url = baseUrl + "/" + entry.remoteName;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, caFile);
    curl_multi_add_handle(multi.get(), easy.get());
    active.push_back({std::move(easy), std::move(transfer), &entry});
    return true;
  };

  while (next < entries.size() || !active.empty()) {
    while (next < entries.size() && static_cast<long>(active.size()) < parallel) {
      if (!start()) ++failures;
    }
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      const CURLcode code = message->data.result;
      for (auto it = active.begin(); it != active.end(); ++it) {
        if (it->easy.get() != easy) continue;
        if (code != CURLE_OK || status != 200 || (it->transfer && !it->transfer->finish())) {
          std::fprintf(stderr, "failed: %s (curl %d, status %ld)\n", it->entry->path.c_str(),
                       static_cast<int>(code), status);
          ++failures;
        }
        curl_multi_remove_handle(multi.get(), easy);
        active.erase(it);
        break;
      }
    }
    if (running > 0 || !active.empty()) curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  if (!dest.empty() && !flushFileSystem(dest)) ++failures;
  return failures == 0 ? 0 : 1;
}

double threadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::vector<unsigned char> readWhole(const std::string& path) {
  std::vector<unsigned char> bytes;
  Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return bytes;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0) return bytes;
  bytes.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

// The CPU time of each step of an update, one archive at a time, each step
// timed on its own: the archive is read first (untimed) and hashed, then
// inflated piece by piece into a buffer that stays in the core's cache, each
// piece written out as it comes; the flush ends the write step.
int measureRates(const char* manifestFile, const std::string& archives, const std::string& dest,
                 const char* outFile) {
  const std::vector<ManifestLine> entries = readManifest(manifestFile);
  double sha = 0, inflating = 0, writing = 0;
  std::vector<unsigned char> piece(1 << 20);
  for (const ManifestLine& entry : entries) {
    std::vector<unsigned char> archive = readWhole(archives + "/" + entry.path + ".gz");
    double begin = threadSeconds();
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> md(EVP_MD_CTX_new());
    EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
    EVP_DigestUpdate(md.get(), archive.data(), archive.size());
    bool ok = sha256Hex(md.get()) == entry.sha256;
    sha += threadSeconds() - begin;
    const std::string target = dest + "/" + entry.path;
    makeParents(target);
    begin = threadSeconds();
    Fd out(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    writing += threadSeconds() - begin;
    inflate_state state{};
    isal_inflate_init(&state);
    state.crc_flag = ISAL_GZIP;
    state.next_in = archive.data();
    state.avail_in = static_cast<std::uint32_t>(archive.size());
    while (ok && out.get() >= 0 && state.avail_in > 0) {
      begin = threadSeconds();
      state.next_out = piece.data();
      state.avail_out = static_cast<std::uint32_t>(piece.size());
      ok = isal_inflate(&state) == ISAL_DECOMP_OK;
      const std::size_t produced = piece.size() - state.avail_out;
      if (ok && state.block_state == ISAL_BLOCK_FINISH && state.avail_in > 0) {
        isal_inflate_reset(&state);
        state.crc_flag = ISAL_GZIP;
      }
      const double inflated = threadSeconds();
      inflating += inflated - begin;
      ok = ok && writeAll(out.get(), piece.data(), produced);
      writing += threadSeconds() - inflated;
    }
    if (!ok || out.get() < 0) {
      std::fprintf(stderr, "bad archive, digest or target: %s\n", entry.path.c_str());
      return 1;
    }
  }
  const double begin = threadSeconds();
  if (!flushFileSystem(dest)) return 1;
  const double flushing = threadSeconds() - begin;
  std::FILE* out = std::fopen(outFile, "w");
  if (!out) return 1;
  std::fprintf(out, "sha256 %.4f\ninflate %.4f\nwrite %.4f\nflush %.4f\n", sha, inflating, writing,
               flushing);
  return std::fclose(out) == 0 ? 0 : 1;
}

// Stops at the first file that cannot be opened or read and then prints no total, so a printed
// number covers the whole list.
int readFiles(const char* listFile) {
  std::vector<unsigned char> buffer(1 << 20);
  unsigned long long total = 0;
  for (const std::string& path : readLines(listFile)) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
      std::fprintf(stderr, "cannot open %s\n", path.c_str());
      return 1;
    }
    ssize_t got;
    while ((got = read(fd.get(), buffer.data(), buffer.size())) > 0) total += got;
    if (got < 0) return 1;
  }
  std::printf("%llu\n", total);
  return 0;
}

int crcFiles(const char* listFile, long threads) {
  const std::vector<std::string> paths = readLines(listFile);
  std::atomic<std::size_t> next{0};
  std::atomic<unsigned long long> total{0};
  std::atomic<std::uint32_t> crcs{0};
  std::atomic<bool> failed{false};
  const auto work = [&] {
    std::vector<unsigned char> buffer(256 << 10);
    for (std::size_t i = next++; i < paths.size(); i = next++) {
      Fd fd(open(paths[i].c_str(), O_RDONLY | O_CLOEXEC));
      if (fd.get() < 0) {
        failed = true;
        return;
      }
      std::uint32_t crc = 0;
      ssize_t got;
      while ((got = read(fd.get(), buffer.data(), buffer.size())) > 0) {
        crc = crc32_gzip_refl(crc, buffer.data(), static_cast<std::uint64_t>(got));
        total += static_cast<unsigned long long>(got);
      }
      if (got < 0) failed = true;
      crcs ^= crc;
    }
  };
  std::vector<std::thread> helpers;
  for (long i = 1; i < threads; ++i) helpers.emplace_back(work);
  work();
  for (std::thread& helper : helpers) helper.join();
  if (failed) {
    std::fprintf(stderr, "a file could not be read\n");
    return 1;
  }
  std::printf("%llu %08X\n", total.load(), static_cast<unsigned>(crcs.load()));
  return 0;
}

// Best effort: files that cannot be opened are skipped and the result is 0 regardless.
int evictFiles(const char* listFile) {
  for (const std::string& path : readLines(listFile)) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) continue;
    // DONTNEED does not drop dirty pages, so they are written back first. In the call after it,
    // length 0 means up to the end of the file.
    fdatasync(fd.get());
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if ((command == "update" && (argc == 7 || argc == 8)) || (command == "fetch" && argc == 6)) {
    curl_global_init(CURL_GLOBAL_ALL);
    const bool fetchOnly = command == "fetch";
    const long parallel = std::strtol(argv[fetchOnly ? 5 : 6], nullptr, 10);
    const bool isal = argc != 8 || std::string(argv[7]) != "zlib";
    const int result = transferAll(argv[2], argv[3], fetchOnly ? "" : argv[4],
                                   argv[fetchOnly ? 4 : 5], parallel > 0 ? parallel : 1, isal);
    curl_global_cleanup();
    return result;
  }
  if (command == "rates" && argc == 6) return measureRates(argv[2], argv[3], argv[4], argv[5]);
  if (command == "read" && argc == 3) return readFiles(argv[2]);
  if (command == "crc" && argc == 4) {
    const long threads = std::strtol(argv[3], nullptr, 10);
    return crcFiles(argv[2], threads > 0 ? threads : 1);
  }
  if (command == "evict" && argc == 3) return evictFiles(argv[2]);
  std::fprintf(stderr,
               "usage: bench-reference update MANIFEST BASE_URL DEST CA_FILE PARALLEL [isal|zlib]\n"
               "       bench-reference fetch MANIFEST BASE_URL CA_FILE PARALLEL\n"
               "       bench-reference rates MANIFEST ARCHIVES DEST OUT\n"
               "       bench-reference read LIST\n"
               "       bench-reference crc LIST THREADS\n"
               "       bench-reference evict LIST\n");
  return 2;
}
