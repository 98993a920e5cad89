#include "image/png_stripes.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cl/error.h"

namespace {

constexpr size_t kBytesPerPixel = 4;
constexpr size_t kWindowBytes = size_t{32} << 10;  // deflate's reach back

// libpng's measure of a filtered row: the bytes taken as signed, summed by
// size. A row that compresses well is mostly near zero.
uint64_t signed_sum(const uint8_t* bytes, size_t count) {
  uint64_t sum = 0;
  for (size_t i = 0; i < count; ++i) sum += bytes[i] < 128 ? bytes[i] : 256u - bytes[i];
  return sum;
}

uint8_t paeth(uint8_t a, uint8_t b, uint8_t c) {
  const int p = int{a} + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Filter type t of the row into out (row_bytes, no type byte); prior is
// the row above, all zero for the first row.
void apply_filter(int t, const uint8_t* row, const uint8_t* prior, size_t n, uint8_t* out) {
  const size_t bpp = kBytesPerPixel;
  switch (t) {
    case 0:
      std::memcpy(out, row, n);
      break;
    case 1:
      for (size_t i = 0; i < bpp && i < n; ++i) out[i] = row[i];
      for (size_t i = bpp; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < bpp && i < n; ++i)
        out[i] = static_cast<uint8_t>(row[i] - prior[i] / 2);
      for (size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - (row[i - bpp] + prior[i]) / 2);
      }
      break;
    default:
      for (size_t i = 0; i < bpp && i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prior[i]);
      for (size_t i = bpp; i < n; ++i) {
        out[i] = static_cast<uint8_t>(row[i] - paeth(row[i - bpp], prior[i], prior[i - bpp]));
      }
      break;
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
// row_bytes to try filters in.
void filter_row(const uint8_t* row, const uint8_t* prior, size_t row_bytes, uint8_t* out,
                std::vector<uint8_t>& trial) {
  // The best filter so far is in out + 1; each other is tried in trial and
  // kept when its sum is strictly less, so ties go to the lower type.
  trial.resize(row_bytes);
  apply_filter(0, row, prior, row_bytes, out + 1);
  uint64_t best_sum = signed_sum(out + 1, row_bytes);
  int best = 0;
  for (int t = 1; t <= 4; ++t) {
    apply_filter(t, row, prior, row_bytes, trial.data());
    const uint64_t sum = signed_sum(trial.data(), row_bytes);
    if (sum < best_sum) {
      best_sum = sum;
      best = t;
      std::memcpy(out + 1, trial.data(), row_bytes);
    }
  }
  out[0] = static_cast<uint8_t>(best);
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
