#pragma once

// File digests and gzip unpacking. Each streams in pieces of a fixed size, so
// memory does not grow with the file size.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/failure_cause.h"

namespace solvane {

// The unpack reads its files in pieces of this size: large
// reads cost fewer calls and let the system read ahead. Each unpacking thread
// holds two blocks of about this size, so it is no larger.
inline constexpr std::size_t kReadPieceBytes = std::size_t{256} << 10;

// How many hex digits a SHA-256 digest has.
inline constexpr std::size_t kSha256HexLength = 64;

// 64 lowercase hex digits of bytes held in memory; empty if the library fails.
std::string sha256Hex(std::string_view bytes);
// 64 lowercase hex digits; empty if the file cannot be opened or read to its end.
std::string sha256FileHex(const std::wstring& path);
// The same for the rest of an open file.
std::string sha256FileHex(std::FILE* file);

// SHA-256 of bytes fed piece by piece, for content hashed while it arrives.
// Owns one OpenSSL digest context. Once the library has failed, hex() stays
// empty until reset().
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  void update(const void* data, std::size_t size);
  // Feeds the rest of an open file, read in large pieces; false on a read
  // error (the digest then covers a prefix and is no digest of the file).
  bool updateFromFile(std::FILE* file);
  // 64 lowercase hex digits of everything fed since the start or the last
  // reset; feeding may go on afterwards.
  std::string hex() const;
  // How many bytes that was.
  std::uint64_t size() const { return size_; }
  // Starts again from no bytes.
  void reset();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::uint64_t size_ = 0;
  bool failed_ = false;
};

// CRC-32 (ISO-HDLC) of the rest of an open file: 8 uppercase hex digits. A
// read error ends the input early.
std::string crc32FileHex(std::FILE* file);

// The same text for bytes held in memory.
std::string crc32Hex(std::span<const unsigned char> bytes);

// crc32FileHex for many files in a row on one thread (a worker of the
// integrity scan), with one buffer for all of them. The pieces are small
// enough to stay in the core's cache between their read and their CRC-32, so
// computing costs little beside the copy out of the system's file cache.
class Crc32Reader {
 public:
  static constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

  Crc32Reader();
  ~Crc32Reader();
  Crc32Reader(const Crc32Reader&) = delete;
  Crc32Reader& operator=(const Crc32Reader&) = delete;

  // The same text as crc32FileHex.
  std::string fileHex(std::FILE* file);

 private:
  std::unique_ptr<unsigned char[]> piece_;
};

// Unpacks all of `source` (an open gzip file, read from its start) into
// `destination` (open for writing, written from its position); the caller
// opened both and closes them. Empty only when the content is whole and exactly
// `expectedBytes` long, written and flushed: every gzip member read to the end
// of its deflate data, its trailer's CRC-32 and length matching what it gave.
// Members follow one another where the gzip magic does; anything else after a
// complete member is ignored. Input that does not start with the gzip magic is
// copied as it is. Content longer than `expectedBytes` stops as soon as it
// would pass that size (a few bytes of archive may unpack to gigabytes).
// Whichever inflater the build has (ISA-L's or zlib's), zlib's rules decide,
// so the launcher on each system takes and refuses the same archives (the
// gzip command's too). After a failure the destination holds a prefix; the
// caller removes it. The cause says why: the content is damaged, cut
// short or not the expected size, or the source could not be read or the
// destination written (local; its target is left for the caller to name).
//
// `workspace`: the buffers and inflater states to use, kept for the next
// unpack on the same thread; without one, each unpack allocates its own.
class GunzipWorkspace;
FailureCause gunzipFile(std::FILE* source, std::FILE* destination, std::uint64_t expectedBytes,
                        GunzipWorkspace* workspace = nullptr);

// gunzipFile with the archive held in memory: the same checks and results.
FailureCause gunzipMemory(std::string_view archive, std::FILE* destination,
                          std::uint64_t expectedBytes, GunzipWorkspace* workspace = nullptr);

// What gunzipFile and gunzipMemory allocate, made at its first use and kept
// for the next ones: a thread that unpacks many files in a row costs no
// allocation per file. For one thread at a time.
class GunzipWorkspace {
 public:
  GunzipWorkspace();
  ~GunzipWorkspace();
  GunzipWorkspace(const GunzipWorkspace&) = delete;
  GunzipWorkspace& operator=(const GunzipWorkspace&) = delete;

  struct Parts;

 private:
  friend struct WorkspaceAccess;
  std::unique_ptr<Parts> parts_;
};

// Unpacks a gzip archive held in memory (every member, as gunzipFile reads
// them). Refused (an unpack cause, no content) for anything that is not
// complete gzip, and for content longer than `maxUnpackedBytes` (checked as it
// unpacks).
Outcome<std::string> gunzipBytes(std::string_view archive, std::uint64_t maxUnpackedBytes);

// gunzipBytesInPieces for an archive that arrives in pieces, cut anywhere:
// each piece is unpacked as it comes, and `piece` is handed the content as
// gunzipBytesInPieces hands it. Nothing of the archive is kept beside the
// inflater's own state. For one thread at a time.
class GunzipStream {
 public:
  GunzipStream(std::uint64_t maxUnpackedBytes, std::function<void(std::string_view)> piece);
  ~GunzipStream();
  GunzipStream(const GunzipStream&) = delete;
  GunzipStream& operator=(const GunzipStream&) = delete;

  // Unpacks the next bytes of the archive. The first refusal is kept and
  // returned again; every piece after it is ignored.
  FailureCause feed(std::string_view archive);
  // Empty when the archive so far is complete gzip (it ended where a member
  // did); else the refusal, or why it is cut short.
  FailureCause finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// gunzipBytes that keeps none of the content: `piece` is handed every byte of
// it in order as it unpacks, in pieces of at most 64 KiB. The same refusals;
// after one, what was handed on is no content.
FailureCause gunzipBytesInPieces(std::string_view archive, std::uint64_t maxUnpackedBytes,
                                 const std::function<void(std::string_view)>& piece);

}  // namespace solvane
