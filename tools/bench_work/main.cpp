// What the launcher computes for an update and a check, timed on one thread
// with the launcher's own code, so that two builds (Linux and Windows) can be
// compared on the same data without the network or the system around them:
//
//   solvane-bench-work unpack LIST OUT
//       For each line of LIST (archive path TAB content size TAB archive
//       SHA-256 TAB content CRC-32): the archive's SHA-256, its unpacking
//       into OUT, and the CRC-32 of what it gave, each checked against the
//       line. Prints the seconds spent in each step, their sum ("work") and
//       the whole loop with the opening and closing of the files (JSON).
//       Each file is positioned once after it is opened, outside the timed
//       steps: under Wine the first use of a handle asks the wineserver for
//       its file, a cost of the emulation that the steps should not carry.
//   solvane-bench-work open BODY PUBLIC_KEY OUT
//       Opens the sealed body BODY with the key (PEM) as the launcher opens
//       a checksum list, writes the document to OUT and prints the seconds
//       (JSON).
//   solvane-bench-work open-gzip ARCHIVE SHA256
//       Takes the checksum list from its gzip form ARCHIVE as the launcher
//       does when the patch info names the list's SHA-256 (hex), and prints
//       the seconds and the entries it gave (JSON).
//
// Exits 1 when a digest, a CRC-32 or an unpack does not come out as listed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/digests.h"
#include "net/signed_document.h"
#include "update/checksum_list.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Archive {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::string crc32;
};

std::vector<Archive> readList(const char* file) {
  std::vector<Archive> archives;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    Archive archive;
    if (std::getline(fields, archive.path, '\t') &&
        fields >> archive.size >> archive.sha256 >> archive.crc32) {
      archives.push_back(std::move(archive));
    }
  }
  return archives;
}

std::string readWhole(const char* file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Closer {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, Closer>;

int unpack(const char* listFile, const char* outPath) {
  const std::vector<Archive> archives = readList(listFile);
  if (archives.empty()) {
    std::fprintf(stderr, "no archives listed in %s\n", listFile);
    return 1;
  }
  double hashing = 0, unpacking = 0, checking = 0;
  std::uint64_t bytes = 0;
  solvane::Sha256Stream sha;
  solvane::Crc32Reader crc;
  const Clock::time_point start = Clock::now();
  for (const Archive& archive : archives) {
    const File source(std::fopen(archive.path.c_str(), "rb"));
    const File out(std::fopen(outPath, "w+b"));
    if (!source || !out || std::fseek(source.get(), 0, SEEK_SET) != 0 ||
        std::fseek(out.get(), 0, SEEK_SET) != 0) {
      std::fprintf(stderr, "cannot open %s or %s\n", archive.path.c_str(), outPath);
      return 1;
    }
    Clock::time_point step = Clock::now();
    sha.reset();
    const bool read = sha.updateFromFile(source.get());
    const std::string digest = sha.hex();
    hashing += secondsSince(step);
    step = Clock::now();
    std::rewind(source.get());
    const bool unpacked = solvane::gunzipFile(source.get(), out.get(), archive.size).empty();
    unpacking += secondsSince(step);
    step = Clock::now();
    std::rewind(out.get());
    const std::string check = crc.fileHex(out.get());
    checking += secondsSince(step);
    if (!read || digest != archive.sha256 || !unpacked || check != archive.crc32) {
      std::fprintf(stderr, "%s: not as listed\n", archive.path.c_str());
      return 1;
    }
    bytes += archive.size;
  }
  std::printf(
      "{\"files\": %zu, \"content_bytes\": %llu, \"sha256_s\": %.4f, \"unpack_s\": %.4f, "
      "\"crc32_s\": %.4f, \"work_s\": %.4f, \"total_s\": %.4f}\n",
      archives.size(), static_cast<unsigned long long>(bytes), hashing, unpacking, checking,
      hashing + unpacking + checking, secondsSince(start));
  return 0;
}

int open(const char* bodyFile, const char* keyFile, const char* outPath) {
  const std::string body = readWhole(bodyFile);
  const std::string key = readWhole(keyFile);
  const Clock::time_point start = Clock::now();
  const std::string document = solvane::recoverDocumentWithKey(body, key);
  const double seconds = secondsSince(start);
  if (document.empty()) {
    std::fprintf(stderr, "%s does not open with %s\n", bodyFile, keyFile);
    return 1;
  }
  std::ofstream(outPath, std::ios::binary)
      .write(document.data(), static_cast<std::streamsize>(document.size()));
  std::printf("{\"sealed_bytes\": %zu, \"document_bytes\": %zu, \"open_s\": %.4f}\n", body.size(),
              document.size(), seconds);
  return 0;
}

int openGzip(const char* archiveFile, const char* digest) {
  const std::string archive = readWhole(archiveFile);
  const Clock::time_point start = Clock::now();
  const solvane::Outcome<std::vector<solvane::ChecksumEntry>> list =
      solvane::parseGzipChecksumList(archive, digest, archiveFile);
  const double seconds = secondsSince(start);
  if (!list.ok()) {
    std::fprintf(stderr, "%s\n", solvane::describeCause(list.cause).c_str());
    return 1;
  }
  std::printf("{\"gzip_bytes\": %zu, \"entries\": %zu, \"open_s\": %.4f}\n", archive.size(),
              list.value.size(), seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "unpack" && argc == 4) return unpack(argv[2], argv[3]);
  if (command == "open" && argc == 5) return open(argv[2], argv[3], argv[4]);
  if (command == "open-gzip" && argc == 4) return openGzip(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: solvane-bench-work unpack LIST OUT\n"
               "       solvane-bench-work open BODY PUBLIC_KEY OUT\n"
               "       solvane-bench-work open-gzip ARCHIVE SHA256\n");
  return 2;
}
