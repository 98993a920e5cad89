#include "image/png_stripes.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "cl/error.h"
#include "image/png_rows.h"
#include "image/png_writer.h"

namespace {

constexpr size_t kBytesPerPixel = 4;

[[noreturn]] void out_of_memory() {
  throw CL_Error("Out of memory compressing a PNG file", FailureKind::kResource);
}

// zlib's raw inflate, ended however it is left.
class Inflater {
 public:
  Inflater() {
    const int result = inflateInit2(&stream_, -15);
    if (result == Z_MEM_ERROR) out_of_memory();
    if (result != Z_OK) throw CL_Error("Cannot check a compressed PNG stripe");
  }
  ~Inflater() { inflateEnd(&stream_); }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

// Turns a whole raw deflate stream, as libdeflate writes one, into one
// that other data may follow: its last block's final bit cleared, and an
// empty stored block after it that ends on a byte boundary, as zlib's sync
// flush ends a stream. zlib's inflate, stopping at every block's end,
// finds where the last block starts and ends, as zlib's gzjoin example
// finds them.
void end_on_sync_flush(std::vector<uint8_t>& bytes) {
  Inflater inflater;
  z_stream* z = inflater.get();
  std::vector<uint8_t> scratch(size_t{64} << 10);  // inflate keeps its own window
  z->next_in = bytes.data();
  z->avail_in = static_cast<uInt>(bytes.size());
  uint64_t last_start = 0;  // the bit where the last block seen so far starts
  uint64_t end = 0;         // the bit after the final block's end code
  for (;;) {
    z->next_out = scratch.data();
    z->avail_out = static_cast<uInt>(scratch.size());
    const int result = inflate(z, Z_BLOCK);
    if (result == Z_MEM_ERROR) out_of_memory();
    if (result != Z_OK && result != Z_STREAM_END) {
      throw CL_Error("Cannot check a compressed PNG stripe");
    }
    // Bit 128: at a block's end; 64: that block was the final one; the
    // low bits: those of the last byte read that are not used yet.
    if (z->data_type & 128) {
      const uint64_t at = uint64_t{z->total_in} * 8 - static_cast<unsigned>(z->data_type & 7);
      if (z->data_type & 64) {
        end = at;
        break;
      }
      last_start = at;
    }
    if (result == Z_STREAM_END) throw CL_Error("Cannot check a compressed PNG stripe");
  }
  bytes[last_start / 8] &= static_cast<uint8_t>(~(1u << (last_start % 8)));
  // The stored block's three header bits, all 0, right after the end code,
  // then the padding to the byte and its empty length and complement.
  // Every bit from the end on is 0: libdeflate's padding, and new bytes.
  if (end % 8) bytes[end / 8] &= static_cast<uint8_t>((1u << (end % 8)) - 1);
  bytes.resize(static_cast<size_t>((end + 3 + 7) / 8), 0);
  bytes.insert(bytes.end(), {0x00, 0x00, 0xFF, 0xFF});
}

}  // namespace

PngStripes::PngStripes(uint32_t width, uint32_t height, RowSource rows, size_t stripe_bytes)
    : width_(width), height_(height), rows_(std::move(rows)) {
  const uint64_t filtered_row = 1 + uint64_t{width} * kBytesPerPixel;
  const uint64_t per_stripe = (stripe_bytes + filtered_row - 1) / filtered_row;
  rows_per_stripe_ = static_cast<uint32_t>(std::clamp<uint64_t>(per_stripe, 1, height));
  count_ = (size_t{height} + rows_per_stripe_ - 1) / rows_per_stripe_;
}

void PngStripes::filter_rows(uint32_t first, uint32_t end, std::vector<uint8_t>& out) const {
  const size_t row_bytes = size_t{width_} * kBytesPerPixel;
  std::vector<uint8_t> row(row_bytes);
  std::vector<uint8_t> prior(row_bytes);  // all zero above the first row
  std::vector<uint8_t> scratch(4 * row_bytes);
  if (first > 0) rows_(first - 1, prior.data());
  out.resize(size_t{end - first} * (1 + row_bytes));
  for (uint32_t y = first; y < end; ++y) {
    rows_(y, row.data());
    filter_rgba_row(row.data(), prior.data(), row_bytes, scratch.data(),
                    out.data() + size_t{y - first} * (1 + row_bytes));
    row.swap(prior);
  }
}

DeflatedStripe PngStripes::deflate(size_t i) const {
  const uint32_t first = static_cast<uint32_t>(i * rows_per_stripe_);
  const uint32_t end = std::min(height_, first + rows_per_stripe_);
  const bool last = end == height_;

  std::vector<uint8_t> data;
  filter_rows(first, end, data);

  DeflatedStripe stripe;
  stripe.length = data.size();
  stripe.adler = libdeflate_adler32(1, data.data(), data.size());
  const PngCompressor compressor;
  stripe.bytes.resize(libdeflate_deflate_compress_bound(compressor.get(), data.size()));
  const size_t size = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                                  stripe.bytes.data(), stripe.bytes.size());
  // The bound is the worst case, so this cannot fail; should it, nothing
  // is written rather than a damaged file.
  if (size == 0) throw CL_Error("Could not compress the PNG image data");
  stripe.bytes.resize(size);
  if (!last) end_on_sync_flush(stripe.bytes);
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
