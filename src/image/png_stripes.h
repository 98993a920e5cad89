// A PNG's image data compressed in stripes side by side, as pigz does: the
// filtered rows are cut into stripes at fixed rows (set by the row size
// alone, never by how many threads there are), each stripe is deflated on
// its own and ended as a sync flush ends a stream, and the stripes are
// joined in order into one zlib stream whose Adler-32 is combined from
// theirs. So the stream is the same bytes whatever runs the stripes, and
// little larger than one deflated in one go.
//
// Rows are filtered as the PNG writer filters them (png_rows.h) and
// deflated by libdeflate at its level (png_writer.h). libdeflate ends
// every stream with a final block, so each stripe but the last has that
// block made an ordinary one and an empty stored block put after it;
// deflate_blocks.h finds the block. Nothing here touches a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Hands over row y (0 .. height - 1) of the image: width x 4 bytes of R,
// G, B, A written to out. Called from several threads at once.
using RowSource = std::function<void(uint32_t y, uint8_t* out)>;

// One stripe, deflated: raw deflate data ending on a byte boundary, after
// an empty stored block (the last stripe: after its final block); the
// Adler-32 and length of the filtered bytes it holds; and where it ends.
struct DeflatedStripe {
  std::vector<uint8_t> bytes;
  uint32_t adler = 1;
  size_t length = 0;
  // The row after its last: the stripes after it read from the row before
  // this one on (their first row is filtered against it).
  uint32_t end_row = 0;
};

// The stripes of an image of width x height (both at least 1), every
// stripe the fewest whole rows that hold at least stripe_bytes of filtered
// data (a filter byte and width x 4 bytes a row).
class PngStripes {
 public:
  static constexpr size_t kDefaultStripeBytes = size_t{1} << 20;

  PngStripes(uint32_t width, uint32_t height, RowSource rows,
             size_t stripe_bytes = kDefaultStripeBytes);

  size_t count() const { return count_; }

  // Stripe i, filtered and deflated; on any thread. Raises CL_Error of
  // kind kResource when memory runs out.
  DeflatedStripe deflate(size_t i) const;

 private:
  // Filters rows [first, end) into out, a filter byte and the row each.
  void filter_rows(uint32_t first, uint32_t end, uint8_t* out) const;

  uint32_t width_;
  uint32_t height_;
  RowSource rows_;
  uint32_t rows_per_stripe_;
  size_t count_;
};

// How a writer has the stripes done: deflate(i, stripe) for every stripe
// from 0 to count - 1, on any thread, side by side, and write(i, stripe)
// on the calling thread for one stripe after the other, in order, each
// once its deflate has returned. A failure in either is raised again to
// the caller.
using DeflateStripe = std::function<void(size_t i, DeflatedStripe& stripe)>;
using StripeRunner =
    std::function<void(size_t count, const DeflateStripe& deflate, const DeflateStripe& write)>;

// A StripeRunner that does it all on the calling thread.
void run_stripes_in_turn(size_t count, const DeflateStripe& deflate, const DeflateStripe& write);

// Joins deflated stripes, taken one after the other in order, into one
// zlib stream.
class ZlibJoin {
 public:
  // The stream's two header bytes: a 32 KiB window, a fast level.
  static std::vector<uint8_t> header();
  // Counts the stripe into the stream's checksum; its bytes follow as
  // they are.
  void add(const DeflatedStripe& stripe);
  // The four checksum bytes that end the stream, once every stripe is in.
  std::vector<uint8_t> trailer() const;

 private:
  uint32_t adler_ = 1;
};
