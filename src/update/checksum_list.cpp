#include "update/checksum_list.h"

#include <algorithm>
#include <array>
#include <limits>

#include "core/tokens.h"
#include "game/relative_path.h"
#include "net/digests.h"

namespace solvane {

namespace {

constexpr std::size_t kColumns = 5;
constexpr std::size_t kCrc32HexLength = 8;
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

// The line's columns as splitTokens cuts them at TABs (a run of TABs is one
// separator, none at either end), as views; at most kColumns + 1 are cut, all
// a line with more columns needs to be refused.
struct Columns {
  std::array<std::string_view, kColumns + 1> views;
  std::size_t count = 0;
};

Columns tabColumns(std::string_view line) {
  Columns columns;
  std::size_t pos = line.find_first_not_of('\t');
  while (pos != std::string_view::npos && columns.count < columns.views.size()) {
    const std::size_t end = line.find('\t', pos);
    columns.views[columns.count++] =
        line.substr(pos, end == std::string_view::npos ? end : end - pos);
    pos = line.find_first_not_of('\t', end);
  }
  return columns;
}

// Each byte's value as a hex digit, 0-15; kNotHex for no digit, kUpperHex
// added for 'A'-'F' (which a digest column may not use). A list of many
// files reads 72 digits a line.
constexpr std::uint8_t kNotHex = 0xFF;
constexpr std::uint8_t kUpperHex = 0x10;
constexpr std::array<std::uint8_t, 256> kHexValues = [] {
  std::array<std::uint8_t, 256> values{};
  values.fill(kNotHex);
  for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
  for (int i = 0; i < 6; ++i) {
    values['a' + i] = static_cast<std::uint8_t>(10 + i);
    values['A' + i] = static_cast<std::uint8_t>(kUpperHex | (10 + i));
  }
  return values;
}();

// 0-15, or -1 for a byte that is no hex digit; `lowerOnly` refuses 'A'-'F'.
int hexValue(char c, bool lowerOnly) {
  const std::uint8_t value = kHexValues[static_cast<unsigned char>(c)];
  if (value == kNotHex || (lowerOnly && (value & kUpperHex) != 0)) return -1;
  return value & 0x0F;
}

// The first 64 characters of `column` as a digest, when they are lowercase
// hex digits.
std::optional<Sha256Bytes> sha256FromHex(std::string_view column) {
  if (column.size() < kSha256HexLength) return std::nullopt;
  Sha256Bytes bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = hexValue(column[2 * i], true);
    const int low = hexValue(column[2 * i + 1], true);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace

std::optional<std::uint32_t> crc32FromHex(std::string_view hex) {
  if (hex.size() != kCrc32HexLength) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : hex) {
    const int digit = hexValue(c, false);
    if (digit < 0) return std::nullopt;
    value = value << 4 | static_cast<std::uint32_t>(digit);
  }
  return value;
}

std::optional<std::uint32_t> listedCrc32(const ChecksumEntry& entry) {
  if (!entry.crc32Known) return std::nullopt;
  return entry.crc32;
}

std::string crc32Hex(const ChecksumEntry& entry) {
  if (!entry.crc32Known) return "none";
  std::string hex(kCrc32HexLength, '0');
  for (std::size_t i = 0; i < kCrc32HexLength; ++i) {
    hex[kCrc32HexLength - 1 - i] = kHexDigits[(entry.crc32 >> (4 * i)) & 0xF];
  }
  return hex;
}

bool crc32Matches(const ChecksumEntry& entry, std::string_view hex) {
  return entry.crc32Known && crc32FromHex(hex) == entry.crc32;
}

bool archiveSha256Matches(const ChecksumEntry& entry, std::string_view hex) {
  if (!entry.archiveSha256Known || hex.size() != kSha256HexLength) return false;
  const std::optional<Sha256Bytes> bytes = sha256FromHex(hex);
  return bytes && *bytes == entry.archiveSha256;
}

std::string archiveSha256Hex(const ChecksumEntry& entry) {
  if (!entry.archiveSha256Known) return "none";
  std::string hex;
  hex.reserve(kSha256HexLength);
  for (const std::uint8_t byte : entry.archiveSha256) {
    hex += kLowerHexDigits[byte >> 4];
    hex += kLowerHexDigits[byte & 0xF];
  }
  return hex;
}

std::int64_t addSizes(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
  return b > 0 && a > kMost - b ? kMost : a + b;
}

ChecksumListParser::ChecksumListParser(std::size_t expectedLines) {
  entries_.reserve(expectedLines);
  hashes_.reserve(expectedLines);
  growSlots(expectedLines);
}

// At least twice as many slots as `entries`, a power of two, every entry
// placed again.
void ChecksumListParser::growSlots(std::size_t entries) {
  if (!slots_.empty() && 2 * entries <= slots_.size()) return;
  std::size_t size = 1024;
  while (size < 2 * entries) size *= 2;
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t i = 0; i < hashes_.size(); ++i) {
    std::size_t slot = hashes_[i] & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i + 1);
  }
}

bool ChecksumListParser::seen(const std::string& key, std::uint32_t hash, std::size_t& slot) const {
  const std::size_t mask = slots_.size() - 1;
  for (slot = hash & mask; slots_[slot] != 0; slot = (slot + 1) & mask) {
    const std::size_t entry = slots_[slot] - 1;
    if (hashes_[entry] == hash && sameFileKey(entries_[entry].path) == key) return true;
  }
  return false;
}

void ChecksumListParser::parseLine(std::string_view line) {
  const Columns found = tabColumns(line);
  if (found.count != kColumns || !isInstallablePath(found.views[0])) return;
  const auto& columns = found.views;
  // A later line for a file an earlier one names already (on Windows: in
  // any letter case, with either separator) would fight it on every
  // update; the first line counts, on every system alike.
  const std::string key = sameFileKey(columns[0]);
  // 32 bits tell a list's entries apart as well as 64 until it has tens of
  // thousands of millions of them, at half the memory.
  const auto hash = static_cast<std::uint32_t>(std::hash<std::string>{}(key));
  std::size_t slot = 0;
  if (seen(key, hash, slot)) return;
  slots_[slot] = static_cast<std::uint32_t>(entries_.size() + 1);
  hashes_.push_back(hash);
  ChecksumEntry& entry = entries_.emplace_back();
  entry.path = columns[0];
  entry.size = parseSizeOrZero(columns[1]);
  entry.downloadSize = parseSizeOrZero(columns[2]);
  if (const std::optional<std::uint32_t> crc = crc32FromHex(columns[3])) {
    entry.crc32 = *crc;
    entry.crc32Known = true;
  }
  if (const std::optional<Sha256Bytes> digest = sha256FromHex(columns[4])) {
    entry.archiveSha256 = *digest;
    entry.archiveSha256Known = true;
  }
  growSlots(entries_.size());
}

void ChecksumListParser::feed(std::string_view piece) {
  while (!piece.empty()) {
    const std::size_t end = piece.find('\n');
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return;
    }
    if (partial_.empty()) {
      parseLine(piece.substr(0, end));
    } else {
      partial_.append(piece.substr(0, end));
      parseLine(partial_);
      partial_.clear();
    }
    piece.remove_prefix(end + 1);
  }
}

std::vector<ChecksumEntry> ChecksumListParser::finish() {
  parseLine(partial_);
  std::string().swap(partial_);
  std::vector<std::uint32_t>().swap(slots_);
  std::vector<std::uint32_t>().swap(hashes_);
  return std::move(entries_);
}

std::vector<ChecksumEntry> parseChecksumLines(std::string_view text) {
  ChecksumListParser parser(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) +
                            1);
  parser.feed(text);
  return parser.finish();
}

GzipChecksumListReader::GzipChecksumListReader()
    : gunzip_(static_cast<std::uint64_t>(kMaxChecksumListBytes), [this](std::string_view piece) {
        hash_.update(piece.data(), piece.size());
        parser_.feed(piece);
      }) {}

FailureCause GzipChecksumListReader::feed(std::string_view archivePiece) {
  return gunzip_.feed(archivePiece);
}

Outcome<std::vector<ChecksumEntry>> GzipChecksumListReader::finish(std::string_view digest,
                                                                   const std::string& target) {
  std::vector<ChecksumEntry> entries = parser_.finish();
  if (FailureCause cause = gunzip_.finish(); !cause.empty()) {
    cause.target = target;
    return {{}, std::move(cause)};
  }
  if (const std::string unpacked = hash_.hex(); unpacked != digest) {
    return {{},
            contentFailure(kCauseDigestMismatch, target,
                           "the patch info names SHA-256 " + std::string(digest) +
                               ", the list has " + unpacked)};
  }
  return {std::move(entries), {}};
}

Outcome<std::vector<ChecksumEntry>> parseGzipChecksumList(std::string_view archive,
                                                          std::string_view digest,
                                                          const std::string& target) {
  GzipChecksumListReader reader;
  reader.feed(archive);
  return reader.finish(digest, target);
}

std::int64_t listedBytes(const std::vector<ChecksumEntry>& entries) {
  std::int64_t total = 0;
  for (const ChecksumEntry& entry : entries) total = addSizes(total, entry.size);
  return total;
}

}  // namespace solvane
