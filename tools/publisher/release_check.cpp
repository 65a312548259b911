#include "release_check.h"

#include <sstream>
#include <vector>

#include "config/ini_reader.h"
#include "core/tokens.h"
#include "file_io.h"
#include "net/digests.h"
#include "net/signed_document.h"
#include "openssl_handles.h"
#include "platform/text_conversion.h"
#include "release.h"
#include "update/checksum_list.h"

namespace solvane::publisher {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 65536;

std::string sha256Of(const fs::path& path) { return sha256FileHex(toWide(path.string())); }

// Opens <folder>/<stem>.txt and checks <stem>.sig; empty with a problem noted on failure.
std::string openDocument(const fs::path& folder, const std::string& stem, const std::string& pem,
                         std::vector<std::string>& problems) {
  const fs::path body = folder / (stem + ".txt");
  const std::string text = recoverDocumentWithKey(readWholeFile(body), pem);
  if (text.empty()) {
    problems.push_back(body.string() + ": missing or does not open with the key");
    return {};
  }
  if (!verifyDocumentWithKey(text, readWholeFile(folder / (stem + ".sig")), pem)) {
    problems.push_back((folder / (stem + ".sig")).string() + ": missing or not a valid signature");
    return {};
  }
  return text;
}

struct Unpacked {
  bool ok = false;
  std::uint64_t size = 0;
  std::string crc32;
};

Unpacked unpackAndMeasure(const fs::path& archive) {
  Unpacked result;
  GzFilePtr in(gzopen(archive.c_str(), "rb"));
  if (!in) return result;
  std::vector<char> buffer(kChunk);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (;;) {
    const int count = gzread(in.get(), buffer.data(), static_cast<unsigned>(buffer.size()));
    if (count < 0) return result;
    if (count == 0) break;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(count));
    result.size += static_cast<std::uint64_t>(count);
  }
  // A cut-short archive shows only here.
  if (gzclose(in.release()) != Z_OK) return result;
  result.crc32 = crc32Text(static_cast<std::uint32_t>(crc));
  result.ok = true;
  return result;
}

void checkEntry(const fs::path& filesFolder, const ChecksumEntry& entry,
                std::vector<std::string>& problems) {
  const fs::path archive = filesFolder / (entry.path + ".gz");
  const std::string shown = archive.string();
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
  if (sha256Of(archive) != entry.archiveSha256) {
    problems.push_back(shown + ": SHA-256 differs from the list");
    return;
  }
  const Unpacked unpacked = unpackAndMeasure(archive);
  if (!unpacked.ok) {
    problems.push_back(shown + ": not a complete gzip archive");
  } else if (unpacked.size != static_cast<std::uint64_t>(entry.size) ||
             unpacked.crc32 != entry.crc32) {
    problems.push_back(shown + ": unpacks to " + std::to_string(unpacked.size) + " bytes, CRC-32 " +
                       unpacked.crc32 + "; the list says " + std::to_string(entry.size) +
                       " bytes, " + entry.crc32);
  }
}

void checkLauncher(const fs::path& patchFolder, const IniDocument& info,
                   std::vector<std::string>& problems) {
  if (parseIntOrZero(topLevelValue(info, "launcher_version")) <= 0) return;
  const fs::path launcher = patchFolder / launcherFileName();
  std::error_code error;
  const std::uintmax_t size = fs::file_size(launcher, error);
  if (error) {
    problems.push_back(launcher.string() + ": missing, but latest.txt names a launcher");
    return;
  }
  if (sha256Of(launcher) != topLevelValue(info, "launcher_checksum")) {
    problems.push_back(launcher.string() + ": SHA-256 differs from launcher_checksum");
  }
  if (size != static_cast<std::uintmax_t>(parseIntOrZero(topLevelValue(info, "launcher_size")))) {
    problems.push_back(launcher.string() + ": size differs from launcher_size");
  }
}

void checkChecksumList(const fs::path& versionFolder, const std::string& pem, ReleaseCheck& check) {
  const std::string list = openDocument(versionFolder, "checksums", pem, check.problems);
  if (list.empty()) return;
  std::size_t lineNumber = 0;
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
    checkEntry(versionFolder / "files", entries.front(), check.problems);
    ++check.fileCount;
  }
  if (check.fileCount == 0) check.problems.push_back("checksums.txt: no entries");
}

}  // namespace

ReleaseCheck checkRelease(const fs::path& serverFolder, const std::string& publicKeyPem) {
  ReleaseCheck check;
  const fs::path patchFolder = serverFolder / "patch";
  const std::string latest = openDocument(patchFolder, "latest", publicKeyPem, check.problems);
  if (latest.empty()) return check;
  std::istringstream stream(latest);
  try {
    const IniReader reader(stream);
    check.gameVersion = parseIntOrZero(topLevelValue(reader.root, "game_version"));
    checkLauncher(patchFolder, reader.root, check.problems);
  } catch (const IniError& error) {
    check.problems.push_back(std::string("latest.txt: ") + error.what());
    return check;
  }
  if (check.gameVersion <= 0) {
    check.problems.push_back("latest.txt: game_version is missing or not above 0");
    return check;
  }
  checkChecksumList(patchFolder / decimal(check.gameVersion), publicKeyPem, check);
  return check;
}

}  // namespace solvane::publisher
