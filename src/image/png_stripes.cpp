#include "image/png_stripes.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cl/error.h"

namespace {

constexpr size_t kBytesPerPixel = 4;
constexpr size_t kWindowBytes = size_t{32} << 10;  // deflate's reach back

// libpng's measure of a filtered byte: its size taken as signed. A row
// that compresses well is mostly near zero.
inline uint32_t signed_size(uint8_t v) { return v < 128 ? v : 256u - v; }

inline uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filters n bytes into out, first(i) for the first pixel's and rest(i)
// for the others, summing their signed sizes; gives up, as libpng does,
// once the sum reaches limit, when the filter can no longer win. Returns
// the sum, at least limit when it gave up.
template <typename First, typename Rest>
uint64_t filter_summed(size_t n, uint8_t* out, uint64_t limit, First first, Rest rest) {
  uint64_t sum = 0;
  const size_t head = std::min(n, kBytesPerPixel);
  for (size_t i = 0; i < head; ++i) {
    out[i] = first(i);
    sum += signed_size(out[i]);
  }
  // In runs of bytes whose sum cannot overflow 32 bits, so that the inner
  // loop stays plain.
  for (size_t i = head; i < n && sum < limit;) {
    const size_t end = std::min(n, i + 1024);
    uint32_t run = 0;
    for (; i < end; ++i) {
      const uint8_t v = rest(i);
      out[i] = v;
      run += signed_size(v);
    }
    sum += run;
  }
  return sum;
}

// Filter type t (1 to 4) of the row into out, as filter_summed.
uint64_t apply_filter(int t, const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* out,
                      uint64_t limit) {
  const size_t bpp = kBytesPerPixel;
  const auto u8 = [](int v) { return static_cast<uint8_t>(v); };
  switch (t) {
    case 1:
      return filter_summed(
          n, out, limit, [&](size_t i) { return row[i]; },
          [&](size_t i) { return u8(row[i] - row[i - bpp]); });
    case 2: {
      const auto up = [&](size_t i) { return u8(row[i] - prior[i]); };
      return filter_summed(n, out, limit, up, up);
    }
    case 3:
      return filter_summed(
          n, out, limit, [&](size_t i) { return u8(row[i] - prior[i] / 2); },
          [&](size_t i) { return u8(row[i] - (row[i - bpp] + prior[i]) / 2); });
    default:
      return filter_summed(
          n, out, limit, [&](size_t i) { return u8(row[i] - prior[i]); },
          [&](size_t i) { return u8(row[i] - paeth(row[i - bpp], prior[i], prior[i - bpp])); });
  }
}

// zlib's allocation failure, for the scheduler to tell from a fault.
[[noreturn]] void out_of_memory() {
  throw CL_Error("Out of memory compressing a PNG file", FailureKind::kResource);
}

// A raw deflate stream with libpng's settings, ended however it is left.
class Deflater {
 public:
  Deflater() {
    const int result =
        deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_FILTERED);
    if (result == Z_MEM_ERROR) out_of_memory();
    if (result != Z_OK) throw CL_Error("Cannot start compressing a PNG file");
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  z_stream* get() { return &stream_; }

 private:
  z_stream stream_{};
};

// png_filter_row with a prior row (all zero for the first) and room of
// twice row_bytes to try filters in.
void filter_row(const uint8_t* row, const uint8_t* prior, size_t row_bytes, uint8_t* out,
                std::vector<uint8_t>& room) {
  // The row itself is the None filter; each other is tried in the half of
  // room that does not hold the best so far, and wins when its sum is
  // strictly less, so ties go to the lower type.
  room.resize(2 * row_bytes);
  uint64_t best_sum = 0;
  for (size_t i = 0; i < row_bytes; ++i) best_sum += signed_size(row[i]);
  const uint8_t* best_bytes = row;
  int best = 0;
  for (int t = 1; t <= 4; ++t) {
    uint8_t* trial = best_bytes == room.data() ? room.data() + row_bytes : room.data();
    const uint64_t sum = apply_filter(t, row, prior, row_bytes, trial, best_sum);
    if (sum < best_sum) {
      best_sum = sum;
      best = t;
      best_bytes = trial;
    }
  }
  out[0] = static_cast<uint8_t>(best);
  std::memcpy(out + 1, best_bytes, row_bytes);
}

}  // namespace

void png_filter_row(const uint8_t* row, const uint8_t* prior, size_t row_bytes, uint8_t* out) {
  const std::vector<uint8_t> zeros(prior ? 0 : row_bytes);
  std::vector<uint8_t> trial;
  filter_row(row, prior ? prior : zeros.data(), row_bytes, out, trial);
}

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
  std::vector<uint8_t> trial;
  if (first > 0) rows_(first - 1, prior.data());
  out.resize(size_t{end - first} * (1 + row_bytes));
  for (uint32_t y = first; y < end; ++y) {
    rows_(y, row.data());
    filter_row(row.data(), prior.data(), row_bytes,
               out.data() + size_t{y - first} * (1 + row_bytes), trial);
    row.swap(prior);
  }
}

DeflatedStripe PngStripes::deflate(size_t i) const {
  const uint32_t first = static_cast<uint32_t>(i * rows_per_stripe_);
  const uint32_t end = std::min(height_, first + rows_per_stripe_);
  const bool last = end == height_;

  // The window before the stripe, filtered again here so that no stripe
  // waits for another: the fewest rows that hold 32 KiB, or all there are.
  const size_t filtered_row = 1 + size_t{width_} * kBytesPerPixel;
  const uint32_t window_rows = static_cast<uint32_t>(
      std::min<size_t>(first, (kWindowBytes + filtered_row - 1) / filtered_row));
  std::vector<uint8_t> window;
  filter_rows(first - window_rows, first, window);
  std::vector<uint8_t> data;
  filter_rows(first, end, data);

  Deflater deflater;
  z_stream* z = deflater.get();
  if (!window.empty()) {
    const size_t keep = std::min(window.size(), kWindowBytes);
    if (deflateSetDictionary(z, window.data() + window.size() - keep, static_cast<uInt>(keep)) !=
        Z_OK) {
      throw CL_Error("Cannot start compressing a PNG file");
    }
  }
  DeflatedStripe stripe;
  stripe.length = data.size();
  stripe.adler = static_cast<uint32_t>(adler32(1, data.data(), static_cast<uInt>(data.size())));
  // Room for all of it at once, flush included, so that one call does it.
  stripe.bytes.resize(deflateBound(z, static_cast<uLong>(data.size())) + 16);
  z->next_in = data.data();
  z->avail_in = static_cast<uInt>(data.size());
  z->next_out = stripe.bytes.data();
  z->avail_out = static_cast<uInt>(stripe.bytes.size());
  const int result = ::deflate(z, last ? Z_FINISH : Z_SYNC_FLUSH);
  if (result == Z_MEM_ERROR) out_of_memory();
  if ((last && result != Z_STREAM_END) || (!last && result != Z_OK) || z->avail_in != 0) {
    throw CL_Error("Cannot compress a PNG file");
  }
  stripe.bytes.resize(stripe.bytes.size() - z->avail_out);
  return stripe;
}

std::vector<uint8_t> ZlibJoin::header() {
  // CMF: deflate with a 32 KiB window; FLG: the default level, no preset
  // dictionary, and the check bits that make the pair a multiple of 31.
  return {0x78, 0x9C};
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
