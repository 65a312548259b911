// The benchmark's yardsticks, one program with three commands:
//
//   bench-reference update MANIFEST BASE_URL DEST CA_FILE PARALLEL
//       Downloads every archive the manifest lists and, in one pass as the
//       bytes arrive, hashes it with SHA-256 and inflates it into
//       DEST/<path>. PARALLEL transfers run at once (1: one at a time, over
//       one reused connection). Fails when any status, digest or archive is
//       wrong.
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
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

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

void makeParents(const std::string& path) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
  }
}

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
    const std::size_t second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    entries.push_back({line.substr(0, first), line.substr(first + 1, second - first - 1),
                       line.substr(second + 1)});
  }
  return entries;
}

// One archive on its way: digest and inflate run in the write callback.
class Transfer {
 public:
  Transfer(const ManifestLine& entry, const std::string& target)
      : entry_(entry), out_(open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    EVP_DigestInit_ex(md_.get(), EVP_sha256(), nullptr);
    inflateInit2(&zs_, 15 + 16);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() { inflateEnd(&zs_); }

  bool opened() const { return out_.get() >= 0; }
  const ManifestLine& entry() const { return entry_; }

  static size_t onData(char* data, size_t size, size_t count, void* self) {
    return static_cast<Transfer*>(self)->consume(reinterpret_cast<unsigned char*>(data),
                                                 size * count);
  }

  bool finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(md_.get(), digest, &length);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
      std::snprintf(two, sizeof two, "%02x", digest[i]);
      hex += two;
    }
    return !failed_ && ended_ && hex == entry_.sha256;
  }

 private:
  size_t consume(unsigned char* data, size_t size) {
    EVP_DigestUpdate(md_.get(), data, size);
    zs_.next_in = data;
    zs_.avail_in = static_cast<uInt>(size);
    while (zs_.avail_in > 0 && !failed_) {
      if (ended_) {
        // Another gzip member follows.
        inflateReset(&zs_);
        ended_ = false;
      }
      zs_.next_out = buffer_;
      zs_.avail_out = sizeof buffer_;
      const int result = inflate(&zs_, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        ended_ = true;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        failed_ = true;
      }
      const std::size_t produced = sizeof buffer_ - zs_.avail_out;
      if (!writeAll(out_.get(), buffer_, produced)) failed_ = true;
      if (result == Z_BUF_ERROR && produced == 0) break;
    }
    return failed_ ? 0 : size;
  }

  const ManifestLine& entry_;
  Fd out_;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> md_{EVP_MD_CTX_new()};
  z_stream zs_{};
  bool ended_ = false;
  bool failed_ = false;
  unsigned char buffer_[256 * 1024];
};

int update(const char* manifestFile, const std::string& baseUrl, const std::string& dest,
           const char* caFile, long parallel) {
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
  };
  std::deque<Active> active;
  std::size_t next = 0;
  int failures = 0;

  auto start = [&]() -> bool {
    const ManifestLine& entry = entries[next++];
    const std::string target = dest + "/" + entry.path;
    makeParents(target);
    auto transfer = std::make_unique<Transfer>(entry, target);
    if (!transfer->opened()) {
      std::fprintf(stderr, "cannot create %s\n", target.c_str());
      return false;
    }
    std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
    const std::string url = baseUrl + "/" + entry.remoteName;
    curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_CAINFO, caFile);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy.get(), CURLOPT_PRIVATE, transfer.get());
    curl_multi_add_handle(multi.get(), easy.get());
    active.push_back({std::move(easy), std::move(transfer)});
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
        if (code != CURLE_OK || status != 200 || !it->transfer->finish()) {
          std::fprintf(stderr, "failed: %s (curl %d, status %ld)\n",
                       it->transfer->entry().path.c_str(), static_cast<int>(code), status);
          ++failures;
        }
        curl_multi_remove_handle(multi.get(), easy);
        active.erase(it);
        break;
      }
    }
    if (running > 0 || !active.empty()) curl_multi_poll(multi.get(), nullptr, 0, 100, nullptr);
  }
  return failures == 0 ? 0 : 1;
}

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

int evictFiles(const char* listFile) {
  for (const std::string& path : readLines(listFile)) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) continue;
    fdatasync(fd.get());
    posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "update" && argc == 7) {
    curl_global_init(CURL_GLOBAL_ALL);
    const long parallel = std::strtol(argv[6], nullptr, 10);
    const int result = update(argv[2], argv[3], argv[4], argv[5], parallel > 0 ? parallel : 1);
    curl_global_cleanup();
    return result;
  }
  if (command == "read" && argc == 3) return readFiles(argv[2]);
  if (command == "crc" && argc == 4) {
    const long threads = std::strtol(argv[3], nullptr, 10);
    return crcFiles(argv[2], threads > 0 ? threads : 1);
  }
  if (command == "evict" && argc == 3) return evictFiles(argv[2]);
  std::fprintf(stderr,
               "usage: bench-reference update MANIFEST BASE_URL DEST CA_FILE PARALLEL\n"
               "       bench-reference read LIST\n"
               "       bench-reference crc LIST THREADS\n"
               "       bench-reference evict LIST\n");
  return 2;
}
