#include "update/checksum_list.h"

#include <cstdio>

#include "core/text_table.h"
#include "core/tokens.h"
#include "game/install_locations.h"
#include "game/relative_path.h"
#include "net/digests.h"
#include "platform/files.h"
#include "platform/text_conversion.h"

namespace solvane {

namespace {

constexpr std::size_t kColumns = 5;
constexpr std::size_t kSha256HexLength = 64;

std::string upperAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void markStale(ChecksumEntry& entry, ScanResult& result) {
  entry.needsDownload = true;
  ++result.staleCount;
  result.staleBytes += entry.downloadSize;
}

}  // namespace

std::vector<ChecksumEntry> parseChecksumLines(std::string_view text) {
  std::vector<ChecksumEntry> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::vector<std::string> columns = splitTokens(text.substr(start, end - start), "\t");
    start = end + 1;
    if (columns.size() != kColumns || !isInstallablePath(columns[0])) continue;
    ChecksumEntry entry;
    entry.path = columns[0];
    entry.size = parseIntOrZero(columns[1]);
    entry.downloadSize = parseIntOrZero(columns[2]);
    entry.crc32 = upperAscii(columns[3]);
    entry.archiveSha256 = columns[4].substr(0, kSha256HexLength);
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<ChecksumEntry> parseChecksumList(UpdateTask& task, std::string_view text) {
  std::vector<ChecksumEntry> entries = parseChecksumLines(text);
  std::int64_t total = 0;
  for (const ChecksumEntry& entry : entries) total += entry.size;
  task.bytesDone = 0;
  task.bytesTotal = total;
  return entries;
}

std::wstring localPathOf(const std::wstring& gameFolder, const ChecksumEntry& entry) {
  return gameFolder + L"\\" + toWide(entry.path);
}

ScanResult scanInstallation(UpdateTask& task, const std::wstring& gameFolder,
                            std::vector<ChecksumEntry>& entries) {
  task.state = UpdateState::CheckingIntegrity;
  task.setStatusText(TextTable::MsgCheckingGame);
  task.filesDone = 0;
  task.bytesDone = 0;
  task.filesTotal = static_cast<std::int32_t>(entries.size());
  ScanResult result;
  for (ChecksumEntry& entry : entries) {
    const std::wstring path = localPathOf(gameFolder, entry);
    if (!fileExists(path)) {
      markStale(entry, result);
      continue;
    }
    const platform::FilePtr file = platform::openFile(path, "rb");
    if (!file) {
      entry.needsDownload = false;
      ++result.unreadableCount;
      continue;
    }
    // Compared in 64 bits, so a file of 4 GiB plus a few bytes never passes as small.
    const bool atEnd = std::fseek(file.get(), 0, SEEK_END) == 0;
    const long length = atEnd ? std::ftell(file.get()) : -1;
    if (length < 0 || length != entry.size) {
      markStale(entry, result);
      continue;
    }
    std::rewind(file.get());
    if (crc32FileHex(file.get()) != entry.crc32) {
      markStale(entry, result);
      continue;
    }
    entry.needsDownload = false;
    ++task.filesDone;
    task.bytesDone += entry.downloadSize;
  }
  return result;
}

}  // namespace solvane
