// The unpack's members read by zlib's inflate: it checks each member's header,
// its deflate data and its trailer (CRC-32 and length of the content).

#include <zlib.h>

#include <memory>
#include <string>

#include "net/digests.h"
#include "net/gunzip_members.h"

namespace solvane::gunzip {

namespace {

// One gzip member from its header to the end of its trailer. Empty only once
// inflate has reached the end of the deflate data and found the trailer to
// match: an archive that stops anywhere before is cut short, however much
// content it gave.
FailureCause inflateMember(z_stream& stream, SourceReader& source, UnpackedOutput& output,
                           unsigned char* piece) {
  for (;;) {
    if (source.available == 0) source.readMore();
    stream.next_in = source.next;
    stream.avail_in = static_cast<uInt>(source.available);
    const auto offered = static_cast<uInt>(output.room(kReadPieceBytes));
    stream.next_out = piece;
    stream.avail_out = offered;
    const int result = inflate(&stream, Z_NO_FLUSH);
    // inflate keeps every byte it takes in its own state.
    const std::size_t taken = source.available - stream.avail_in;
    const std::size_t produced = offered - stream.avail_out;
    source.take(taken);
    if (FailureCause cause = output.write(piece, produced); !cause.empty()) return cause;
    if (result == Z_STREAM_END) return {};
    if (result != Z_OK && result != Z_BUF_ERROR)
      return unpackFailure(zlibErrorText(stream, result));
    // No step without more input: only the end of the file stops it so.
    if (result == Z_BUF_ERROR || (taken == 0 && produced == 0)) {
      if (source.available != 0) return unpackFailure("inflate stopped without an end");
      if (source.atEnd) return endsEarly(source);
    }
  }
}

}  // namespace

// As with zlib's file reader, and as the gzip command accepts such padding.
FailureCause inflateMembers(SourceReader& source, UnpackedOutput& output) {
  const ZlibInflater inflater = newZlibInflater(kGzipOnly);
  if (!inflater) return outOfMemory();
  const Bytes piece = newPiece();
  for (;;) {
    FailureCause cause = inflateMember(*inflater, source, output, piece.get());
    if (!cause.empty()) return cause;
    source.readAtLeast(kMagicBytes);
    if (cause = readFailure(source); !cause.empty()) return cause;
    if (!source.startsWithGzipMagic()) return {};
    inflateReset(inflater.get());
  }
}

}  // namespace solvane::gunzip
