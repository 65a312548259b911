// Cutting content into content-defined chunks.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"
#include "update/content_chunks.h"

namespace solvane::test {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes randomBytes(std::size_t size, std::uint32_t start) {
  const std::string text = incompressible(size, start);
  return Bytes(text.begin(), text.end());
}

// Chunk lengths of `content`, read through a ChunkReader in reads of `piece` bytes.
std::vector<std::int64_t> chunkLengths(const Bytes& content, std::size_t piece,
                                       const ChunkBounds& bounds = kChunkBounds) {
  std::size_t at = 0;
  ChunkReader reader(
      [&](unsigned char* into, std::size_t size) {
        // Gives the smallest of what is asked for, the piece and what is left. Content of 10000
        // bytes in pieces of 4096 arrives as 4096, 4096, 1808 and then 0, which marks the end.
        const std::size_t count = std::min({size, piece, content.size() - at});
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (count > 0) std::memcpy(into, content.data() + at, count);
        at += count;
        return static_cast<std::int64_t>(count);
      },
      bounds);
  std::vector<std::int64_t> lengths;
  std::int64_t offset = 0;
  for (auto chunk = reader.next(); !chunk.empty(); chunk = reader.next()) {
    // Checked before `offset` moves on: the reader reports where the chunk just returned starts,
    // not where it ends.
    EXPECT_EQ(reader.offset(), offset);
    EXPECT_EQ(0, std::memcmp(chunk.data(), content.data() + offset, chunk.size()));
    offset += static_cast<std::int64_t>(chunk.size());
    lengths.push_back(static_cast<std::int64_t>(chunk.size()));
  }
  // An empty chunk means either the end or a read error, so the loop alone cannot tell them apart.
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(offset, static_cast<std::int64_t>(content.size()));
  return lengths;
}

// Offsets where a chunk ends, measured from `from`.
std::vector<std::int64_t> cutsFrom(const std::vector<std::int64_t>& lengths, std::int64_t from) {
  std::vector<std::int64_t> cuts;
  std::int64_t offset = 0;
  for (const std::int64_t length : lengths) {
    offset += length;
    // Lengths 3, 5 and 4 end at 3, 8 and 12. Measured from 0 all three are kept; measured from 4
    // the result is 4 and 8. The end of the content counts as a cut too.
    if (offset > from) cuts.push_back(offset - from);
  }
  return cuts;
}

TEST(ContentChunks, LengthsKeepTheirBoundsAndDoNotDependOnReadSizes) {
  const Bytes random = randomBytes(std::size_t{12} << 20, 1);
  const Bytes zeros(std::size_t{5} << 20, 0);  // no cut point: maximum lengths
  struct Case {
    const char* name;
    const Bytes& content;
    std::size_t piece;
  };
  for (const Case& c :
       {Case{"random, large reads", random, std::size_t{1} << 22},
        Case{"random, odd small reads", random, 4093}, Case{"zeros", zeros, 65536}}) {
    SCOPED_TRACE(c.name);
    const std::vector<std::int64_t> lengths = chunkLengths(c.content, c.piece);
    ASSERT_GT(lengths.size(), 2U);
    // Leaves out the last chunk, which stops where the content stops and may be shorter than the
    // minimum.
    for (std::size_t i = 0; i + 1 < lengths.size(); ++i) {
      EXPECT_GE(lengths[i], kChunkBounds.minBytes);
      EXPECT_LE(lengths[i], kChunkBounds.maxBytes);
    }
    EXPECT_LE(lengths.back(), kChunkBounds.maxBytes);
    // The same content cuts the same way however it arrives.
    EXPECT_EQ(lengths, chunkLengths(c.content, 1 << 20));
  }
  const std::vector<std::int64_t> zeroLengths = chunkLengths(zeros, 65536);
  EXPECT_EQ(zeroLengths.front(), kChunkBounds.maxBytes);
  // Random content lands near the average.
  const std::vector<std::int64_t> lengths = chunkLengths(random, 1 << 20);
  // The short last chunk is counted as well, which pulls the average down slightly; the limits of
  // half and double leave room for that.
  const auto average = static_cast<std::int64_t>(random.size() / lengths.size());
  EXPECT_GT(average, kChunkBounds.averageBytes / 2);
  EXPECT_LT(average, kChunkBounds.averageBytes * 2);
}

TEST(ContentChunks, AnEditInTheMiddleMovesNoLaterCut) {
  const Bytes original = randomBytes(std::size_t{16} << 20, 2);
  const std::int64_t middle = std::int64_t{8} << 20;
  const Bytes inserted = randomBytes(100000, 3);
  struct Case {
    const char* name;
    std::int64_t removed;
    // A reference, so `none` and `inserted` have to outlive the cases.
    const Bytes& added;
  };
  const Bytes none;
  for (const Case& c : {Case{"insertion", 0, inserted}, Case{"removal", 5000, none},
                        Case{"replacement", 3000, inserted}}) {
    SCOPED_TRACE(c.name);
    Bytes edited(original.begin(), original.begin() + middle);
    edited.insert(edited.end(), c.added.begin(), c.added.end());
    // Joins the first half, the added bytes and the second half without its first `removed` bytes,
    // so a replacement does both at once.
    edited.insert(edited.end(), original.begin() + middle + c.removed, original.end());
    const std::vector<std::int64_t> before = chunkLengths(original, 1 << 20);
    const std::vector<std::int64_t> after = chunkLengths(edited, 1 << 20);
    // Every cut before the edit stays, and after the first two chunks past it
    // every cut lies where it was, moved with the content.
    std::vector<std::int64_t> cutsBefore = cutsFrom(before, 0);
    std::vector<std::int64_t> cutsAfter = cutsFrom(after, 0);
    std::size_t same = 0;
    while (same < cutsBefore.size() && cutsBefore[same] < middle) ++same;
    // Guards the loop below, which would pass without checking anything if no cut lay before the
    // edit.
    ASSERT_GT(same, 3U);
    for (std::size_t i = 0; i < same; ++i) EXPECT_EQ(cutsBefore[i], cutsAfter[i]);
    // The distance the content behind the edit moves: +100000 for the insertion, -5000 for the
    // removal, 100000 - 3000 = +97000 for the replacement.
    const std::int64_t shift = static_cast<std::int64_t>(c.added.size()) - c.removed;
    // Cuts between the edit and this point may differ and are not compared.
    const std::int64_t settled = middle + 2 * kChunkBounds.maxBytes;
    std::size_t compared = 0;
    for (const std::int64_t cut : cutsBefore) {
      if (cut < settled) continue;
      // Looked up by position rather than by index, because the edit can change the number of
      // chunks before it.
      EXPECT_NE(std::find(cutsAfter.begin(), cutsAfter.end(), cut + shift), cutsAfter.end())
          << "cut at " << cut;
      ++compared;
    }
    EXPECT_GT(compared, 10U);
  }
}

TEST(ContentChunks, ShortAndEmptyContent) {
  EXPECT_TRUE(chunkLengths({}, 4096).empty());
  const Bytes small = randomBytes(1000, 4);
  // The end of the content closes a chunk whatever its length.
  EXPECT_EQ(chunkLengths(small, 4096), std::vector<std::int64_t>{1000});
  // One byte more than a chunk can hold, so there are at least two. Where the first cut falls
  // depends on the bytes, so only the sum is checked.
  const Bytes justOverMax = randomBytes(static_cast<std::size_t>(kChunkBounds.maxBytes) + 1, 5);
  std::int64_t total = 0;
  for (const std::int64_t length : chunkLengths(justOverMax, 65536)) total += length;
  EXPECT_EQ(total, kChunkBounds.maxBytes + 1);
}

TEST(ContentChunks, AReadErrorEndsTheChunks) {
  int calls = 0;
  ChunkReader reader([&](unsigned char* into, std::size_t size) -> std::int64_t {
    // The first read delivers 1000 bytes and the next one fails.
    if (++calls > 1) return -1;
    std::memset(into, 7, std::min<std::size_t>(size, 1000));
    return 1000;
  });
  // The bytes already read are not handed out as a short last chunk, which a caller could take for
  // the real end of the content.
  EXPECT_TRUE(reader.next().empty());
  EXPECT_TRUE(reader.failed());
}

}  // namespace
}  // namespace solvane::test
