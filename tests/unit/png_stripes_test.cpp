// Image data deflated in stripes and joined into one zlib stream: it must
// inflate, as one stream, to the filtered rows, unfilter to the pixels,
// be the same bytes however the stripes are run, and stay within 1 % of
// the same rows deflated in one go by the writer of a single image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "cl/error.h"
#include "image/image_file.h"
#include "image/png_rows.h"
#include "image/png_stripes.h"
#include "image/png_writer.h"
#include "support/fixtures.h"
#include "support/png_file.h"
#include "support/run.h"

namespace {

// width x height RGBA bytes of a sprite on a transparent field: a disc
// with a gradient and a little noise, as cut frames look.
std::vector<uint8_t> sprite_pixels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(size_t{width} * height * 4, 0);
  uint32_t seed = 7;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const int dx = static_cast<int>(x % 256) - 128, dy = static_cast<int>(y % 256) - 128;
      if (dx * dx + dy * dy > 100 * 100) continue;
      seed = seed * 1103515245u + 12345u;
      uint8_t* p = &pixels[(size_t{y} * width + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>(seed >> 26);
      p[3] = 255;
    }
  }
  return pixels;
}

RowSource rows_of(const std::vector<uint8_t>& pixels, uint32_t width) {
  return [&pixels, width](uint32_t y, uint8_t* out) {
    std::memcpy(out, pixels.data() + size_t{y} * width * 4, size_t{width} * 4);
  };
}

// The stripes run in the order given, then joined in theirs.
std::vector<uint8_t> joined(const PngStripes& stripes, const std::vector<size_t>& run_order) {
  std::vector<DeflatedStripe> done(stripes.count());
  for (const size_t i : run_order) done[i] = stripes.deflate(i);
  std::vector<uint8_t> stream = ZlibJoin::header();
  ZlibJoin join;
  for (const DeflatedStripe& s : done) {
    join.add(s);
    stream.insert(stream.end(), s.bytes.begin(), s.bytes.end());
  }
  const std::vector<uint8_t> trailer = join.trailer();
  stream.insert(stream.end(), trailer.begin(), trailer.end());
  return stream;
}

std::vector<size_t> in_order(size_t count) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  return order;
}

// The filtered rows deflated in one go, as the writer of a single image
// does.
size_t one_stream_size(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height) {
  const size_t row = size_t{width} * 4;
  std::vector<uint8_t> filtered(size_t{height} * (row + 1));
  const std::vector<uint8_t> zeros(row);
  std::vector<uint8_t> scratch(4 * row);
  for (uint32_t y = 0; y < height; ++y) {
    filter_rgba_row(&pixels[y * row], y > 0 ? &pixels[(y - 1) * row] : zeros.data(), row,
                    scratch.data(), &filtered[y * (row + 1)]);
  }
  return compress_png_rows(filtered.data(), filtered.size()).size;
}

TEST(PngStripes, JoinIntoOneStreamOfTheFilteredRowsWhateverOrderTheyRunIn) {
  const struct {
    uint32_t width, height;
    size_t stripe_bytes;
    size_t stripes;
  } cases[] = {
      {1, 1, 1, 1},            // one pixel, one stripe
      {300, 200, 1 << 20, 1},  // all in one stripe
      {300, 200, 12010, 20},   // ten whole rows a stripe
      {300, 203, 12010, 21},   // and a short last one
      {7, 1000, 100, 250},     // stripes of far less than the window
      {20000, 3, 1, 3},        // rows longer than the window: one a stripe
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::vector<uint8_t> pixels = sprite_pixels(c.width, c.height);
    const PngStripes stripes(c.width, c.height, rows_of(pixels, c.width), c.stripe_bytes);
    ASSERT_EQ(stripes.count(), c.stripes);
    const std::vector<uint8_t> stream = joined(stripes, in_order(stripes.count()));
    // zlib checks the Adler-32 at the end: a wrong combination fails here.
    const std::vector<uint8_t> filtered = zlib_inflate(stream);
    EXPECT_EQ(unfilter_rows(filtered, size_t{c.width} * 4, 4, c.height), pixels);

    std::vector<size_t> backwards = in_order(stripes.count());
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_TRUE(joined(stripes, backwards) == stream);
  }
}

TEST(PngStripes, StayWithinOnePercentOfOneStream) {
  // 2048 x 1024: eight stripes of the default size.
  const uint32_t width = 2048, height = 1024;
  const std::vector<uint8_t> pixels = sprite_pixels(width, height);
  const PngStripes stripes(width, height, rows_of(pixels, width));
  ASSERT_EQ(stripes.count(), 8u);
  const size_t striped = joined(stripes, in_order(stripes.count())).size();
  const size_t single = one_stream_size(pixels, width, height);
  EXPECT_LE(striped, single + single / 100) << striped << " against " << single;
}

TEST(PngStripes, FileIsAPngOfThePixelsTheSameForAnyRunner) {
  const TempDir dir;
  const uint32_t width = 700, height = 900;  // three stripes
  const std::vector<uint8_t> pixels = sprite_pixels(width, height);
  const RowSource rows = rows_of(pixels, width);
  // Every deflate on a thread of its own, all started before any write.
  const StripeRunner side_by_side = [](size_t count, const DeflateStripe& deflate,
                                       const DeflateStripe& write) {
    std::vector<DeflatedStripe> done(count);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < count; ++i) threads.emplace_back([&, i] { deflate(i, done[i]); });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < count; ++i) write(i, done[i]);
  };
  prepare_png_in_stripes(dir.file("a.PNG"), width, height, rows, run_stripes_in_turn).commit();
  prepare_png_in_stripes(dir.file("b.png"), width, height, rows, side_by_side).commit();
  const std::vector<uint8_t> file = dir.read("a.PNG");
  EXPECT_TRUE(file == dir.read("b.png"));

  const TestImage image = decode_png(file);
  ASSERT_EQ(image.width, 700);
  ASSERT_EQ(image.height, 900);
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const uint8_t* p = &pixels[i * 4];
    const uint32_t colour =
        uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    ASSERT_EQ(image.pixels[i], colour) << "pixel " << i;
  }
}

TEST(PngStripes, FailedStripeLeavesNoFile) {
  const TempDir dir;
  const std::vector<uint8_t> pixels = sprite_pixels(600, 600);
  const StripeRunner failing = [](size_t, const DeflateStripe&, const DeflateStripe&) {
    throw CL_Error("no stripes today");
  };
  EXPECT_THROW(prepare_png_in_stripes(dir.file("s.png"), 600, 600, rows_of(pixels, 600), failing),
               CL_Error);
  EXPECT_TRUE(dir.list().empty());
}

}  // namespace
