#include "image/png_stripes.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>

#include "cl/error.h"
#include "image/deflate_blocks.h"
#include "image/png_rows.h"
#include "image/png_writer.h"

namespace {

constexpr size_t kBytesPerPixel = 4;

// Turns a whole raw deflate stream, as libdeflate writes one, into one
// that other data may follow: its last block's final bit cleared, and an
// empty stored block after it that ends on a byte boundary, as zlib's sync
// flush ends a stream. Returns the new size: at most 5 bytes more than
// size, which bytes has room for.
size_t end_on_sync_flush(uint8_t* bytes, size_t size) {
  const FinalBlock final_block = find_final_block(bytes, size);
  const uint64_t last_start = final_block.start;
  const uint64_t end = final_block.end;
  bytes[last_start / 8] &= static_cast<uint8_t>(~(1u << (last_start % 8)));
  // The stored block's three header bits, all 0, right after the end code,
  // then the padding to the byte and its empty length and complement.
  // Every bit from the end on is 0: libdeflate's padding, and new bytes.
  if (end % 8) bytes[end / 8] &= static_cast<uint8_t>((1u << (end % 8)) - 1);
  size_t at = static_cast<size_t>((end + 3 + 7) / 8);
  for (size_t k = size; k < at; ++k) bytes[k] = 0;
  static const uint8_t kEmptyStoredLength[] = {0x00, 0x00, 0xFF, 0xFF};
  for (const uint8_t b : kEmptyStoredLength) bytes[at++] = b;
  return at;
}

}  // namespace

PngStripes::PngStripes(uint32_t width, uint32_t height, RowSource rows, size_t stripe_bytes)
    : width_(width), height_(height), rows_(std::move(rows)) {
  const uint64_t filtered_row = 1 + uint64_t{width} * kBytesPerPixel;
  const uint64_t per_stripe = (stripe_bytes + filtered_row - 1) / filtered_row;
  rows_per_stripe_ = static_cast<uint32_t>(std::clamp<uint64_t>(per_stripe, 1, height));
  count_ = (size_t{height} + rows_per_stripe_ - 1) / rows_per_stripe_;
}

void PngStripes::filter_rows(uint32_t first, uint32_t end, uint8_t* out) const {
  const size_t row_bytes = size_t{width_} * kBytesPerPixel;
  std::vector<uint8_t> row(row_bytes);
  std::vector<uint8_t> prior(row_bytes);  // all zero above the first row
  std::vector<uint8_t> scratch(4 * row_bytes);
  if (first > 0) rows_(first - 1, prior.data());
  for (uint32_t y = first; y < end; ++y) {
    rows_(y, row.data());
    filter_rgba_row(row.data(), prior.data(), row_bytes, scratch.data(),
                    out + size_t{y - first} * (1 + row_bytes));
    row.swap(prior);
  }
}

DeflatedStripe PngStripes::deflate(size_t i) const {
  const uint32_t first = static_cast<uint32_t>(i * rows_per_stripe_);
  const uint32_t end = std::min(height_, first + rows_per_stripe_);
  const bool last = end == height_;

  // Both buffers are written in full before they are read, and let go
  // once the stripe is out: only its deflated bytes are kept, at their
  // size, until the file is written.
  const size_t length = size_t{end - first} * (1 + size_t{width_} * kBytesPerPixel);
  const MallocBytes data = allocate_bytes(length);
  filter_rows(first, end, data.get());

  DeflatedStripe stripe;
  stripe.length = length;
  stripe.end_row = end;
  stripe.adler = libdeflate_adler32(1, data.get(), length);
  const PngCompressor compressor;
  const size_t bound = libdeflate_deflate_compress_bound(compressor.get(), length);
  const MallocBytes deflated = allocate_bytes(bound + 5);  // room for the sync flush
  size_t size =
      libdeflate_deflate_compress(compressor.get(), data.get(), length, deflated.get(), bound);
  // The bound is the worst case, so this cannot fail; should it, nothing
  // is written rather than a damaged file.
  if (size == 0) throw CL_Error("Could not compress the PNG image data");
  if (!last) size = end_on_sync_flush(deflated.get(), size);
  stripe.bytes.assign(deflated.get(), deflated.get() + size);
  return stripe;
}

std::vector<uint8_t> ZlibJoin::header() {
  // CMF: deflate with a 32 KiB window; FLG: a fast level, as libdeflate
  // marks its level 5, no preset dictionary, and the check bits that make
  // the pair a multiple of 31.
  return {0x78, 0x5E};
}

void ZlibJoin::add(const DeflatedStripe& stripe) {
  adler_ = static_cast<uint32_t>(
      adler32_combine(adler_, stripe.adler, static_cast<z_off_t>(stripe.length)));
}

std::vector<uint8_t> ZlibJoin::trailer() const {
  return {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
          static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
}

void run_stripes_in_turn(size_t count, const DeflateStripe& deflate, const DeflateStripe& write) {
  for (size_t i = 0; i < count; ++i) {
    DeflatedStripe stripe;
    deflate(i, stripe);
    write(i, stripe);
  }
}
