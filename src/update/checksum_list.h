#pragma once

// The checksum list of one game version. Worker thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/failure_cause.h"
#include "net/digests.h"

namespace solvane {

// The most a checksum list's sealed body may hold: a list of 1,000,000 files
// with paths of about 90 bytes on average (a line is its path plus about 100
// bytes of columns; sealing adds 40%). The opened text is never longer, which
// makes this the limit of the unpacked gzip form too.
inline constexpr std::int64_t kMaxChecksumListBytes = std::int64_t{256} << 20;
// The most the gzip form of a list may hold: half the sealed limit. A list
// packs to about half its text (its hex digests hardly pack), and its text
// is under three quarters of its sealed body.
inline constexpr std::int64_t kMaxChecksumListGzipBytes = kMaxChecksumListBytes / 2;

// A SHA-256 digest as its 32 bytes.
using Sha256Bytes = std::array<std::uint8_t, 32>;

struct ChecksumEntry {
  std::string path;  // relative, UTF-8 as written in the list
  // Bytes, 64-bit; a column that is negative or not a number reads as 0.
  std::int64_t size = 0;
  std::int64_t downloadSize = 0;
  // The content's CRC-32, when crc32Known: the column was 8 hex digits.
  // Otherwise no content matches it. (The flag sits with the others: a
  // list of many files is held whole, and an optional would pad each entry.)
  std::uint32_t crc32 = 0;
  // The archive's SHA-256 from the first 64 characters of the column, when
  // they are lowercase hex digits; otherwise no archive matches it.
  Sha256Bytes archiveSha256{};
  bool crc32Known = false;
  bool archiveSha256Known = false;
  bool needsDownload = false;
  // Set by the scan when it found no archive of this file to continue, so
  // the download does not look again.
  bool noArchiveLeft = false;
};

// The listed CRC-32, or none.
std::optional<std::uint32_t> listedCrc32(const ChecksumEntry& entry);
// 8 hex digits, either letter case, as a CRC-32; none for anything else.
std::optional<std::uint32_t> crc32FromHex(std::string_view hex);
// The listed CRC-32 as 8 uppercase hex digits, or "none".
std::string crc32Hex(const ChecksumEntry& entry);
// True when `hex` (8 hex digits, as crc32FileHex gives them) is the listed CRC-32.
bool crc32Matches(const ChecksumEntry& entry, std::string_view hex);
// True when `hex` (64 lowercase hex digits) is the listed archive SHA-256.
bool archiveSha256Matches(const ChecksumEntry& entry, std::string_view hex);
// The listed archive SHA-256 as 64 lowercase hex digits, or "none".
std::string archiveSha256Hex(const ChecksumEntry& entry);

// Lines of exactly five TAB-separated columns with a usable path, in order;
// every other line is skipped, and so is a line whose path names the same
// file as an earlier line's on Windows (sameFileKey). Empty if no line is
// usable.
std::vector<ChecksumEntry> parseChecksumLines(std::string_view text);

// parseChecksumLines over text that arrives in pieces, cut anywhere: only the
// line not ended yet is kept beside the entries.
class ChecksumListParser {
 public:
  // `expectedLines`: room made at once for that many entries.
  explicit ChecksumListParser(std::size_t expectedLines = 0);

  void feed(std::string_view piece);
  // The entries, after the last line (which needs no line end).
  std::vector<ChecksumEntry> finish();

 private:
  void parseLine(std::string_view line);
  // True when an entry so far has `key`; otherwise the free slot to take
  // for it is left in `slot`.
  bool seen(const std::string& key, std::uint32_t hash, std::size_t& slot) const;
  void growSlots(std::size_t entries);

  std::vector<ChecksumEntry> entries_;
  // The entries so far by a hash of their sameFileKey, in open addressing:
  // a slot holds an entry's index + 1 (0 is free), and each entry's hash is
  // kept beside it. A list of many files takes a fraction of the memory a
  // set of the keys themselves would, and a lookup costs no allocation.
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> hashes_;
  std::string partial_;
};

// The list from its gzip form as it arrives, cut anywhere: each piece is
// unpacked, hashed and parsed as it comes, so neither the archive nor its
// text is ever held. The entries are built before the digest at the end has
// vouched for them, and all of them are dropped if it does not: a server
// without the key can cost at most the entries of a list within the limit.
class GzipChecksumListReader {
 public:
  GzipChecksumListReader();

  // Why not, once the bytes so far are no gzip or unpack to more than
  // kMaxChecksumListBytes; every later piece is then ignored.
  FailureCause feed(std::string_view archivePiece);
  // The entries, when the archive ended whole and its text has the SHA-256
  // `digest` (64 lowercase hex digits). Otherwise none and the cause: not
  // gzip, cut short, too long, or not the named list (`target` names the
  // file in it).
  Outcome<std::vector<ChecksumEntry>> finish(std::string_view digest, const std::string& target);

 private:
  Sha256Stream hash_;
  ChecksumListParser parser_;
  GunzipStream gunzip_;
};

// The same for an archive held whole.
Outcome<std::vector<ChecksumEntry>> parseGzipChecksumList(std::string_view archive,
                                                          std::string_view digest,
                                                          const std::string& target);

// a + b, or the largest value where the sum would overflow: a list may name
// any 64-bit size, and no disk holds that much.
std::int64_t addSizes(std::int64_t a, std::int64_t b);

// The sum of the listed sizes, for the progress display; it stops at the
// largest value rather than overflow.
std::int64_t listedBytes(const std::vector<ChecksumEntry>& entries);

}  // namespace solvane
