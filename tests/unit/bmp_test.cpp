// The BMP reader: the colour of every pixel of each variant it reads, each
// refusal message, and forged or cut-short files refused cleanly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/providers.h"
#include "support/bmp_file.h"
#include "support/reader_check.h"

namespace {

using reader_check::colours_are;
using reader_check::cut;
using reader_check::grey_ramp;

constexpr auto load = reader_check::load_with<CL_BMPProvider::load>;
constexpr auto load_error = reader_check::load_error_with<CL_BMPProvider::load>;

bmpfile::Image rgb24(int32_t width, int32_t height, std::vector<uint32_t> pixels) {
  bmpfile::Image image;
  image.width = width;
  image.height = height;
  image.bits = 24;
  image.pixels = std::move(pixels);
  return image;
}

bmpfile::Image indexed(int32_t width, int32_t height, std::vector<uint32_t> indices,
                       std::vector<uint32_t> palette, uint32_t colours_used) {
  bmpfile::Image image;
  image.width = width;
  image.height = height;
  image.bits = 8;
  image.pixels = std::move(indices);
  image.palette = std::move(palette);
  image.colours_used = colours_used;
  return image;
}

using VariantCase = reader_check::Variant<bmpfile::Image>;

// Widths are picked so that rows need 0, 1, 2 and 3 bytes of padding, and
// no row repeats another, so a reader that pads wrongly or reads top-down
// shows it.
std::vector<VariantCase> variant_cases() {
  std::vector<VariantCase> cases;

  cases.push_back({"8 bit, 4 used colours, 1 byte of padding",
                   indexed(3, 2, {0, 1, 2, 3, 2, 1}, {0x102030, 0xFF0000, 0x00FF00, 0x0000FF}, 4),
                   {0xFF102030, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF00FF00, 0xFFFF0000}});
  cases.push_back({"8 bit, a used count of 0 means all 256",
                   indexed(2, 2, {0, 255, 128, 7}, grey_ramp(256), 0),
                   {0xFF000000, 0xFFFFFFFF, 0xFF808080, 0xFF070707}});
  // 300 entries are stored and counted; only the first 256 can be indexed.
  cases.push_back({"8 bit, a used count over 256 reads 256",
                   indexed(2, 1, {255, 1}, grey_ramp(300), 300),
                   {0xFFFFFFFF, 0xFF010101}});

  bmpfile::Image v4 = indexed(1, 2, {1, 0}, {0xABCDEF, 0x123456}, 2);
  v4.info_size = 108;
  cases.push_back({"8 bit, V4 header: palette behind its 108 bytes", v4, {0xFF123456, 0xFFABCDEF}});

  bmpfile::Image v5 = indexed(5, 1, {0, 1, 1, 0, 1}, {0x000000, 0xFFFFFF}, 2);
  v5.info_size = 124;
  v5.gap = 6;  // pixels found by the data offset, not right behind the palette
  cases.push_back({"8 bit, V5 header and a gap before the pixels",
                   v5,
                   {0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF}});

  // Channels of 5 bits widen with the low bits copying the lowest bit; the
  // top bit of the word is not alpha.
  bmpfile::Image rgb555;
  rgb555.width = 3;
  rgb555.height = 2;
  rgb555.bits = 16;
  rgb555.pixels = {0x7C00, 0x03E0, 0x001F, 0x7C10, 0x0421, 0x8000};
  cases.push_back({"16 bit 5-5-5, 2 bytes of padding",
                   rgb555,
                   {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFF0080, 0xFF0F0F0F, 0xFF000000}});

  cases.push_back({"24 bit, 3 bytes of padding",
                   rgb24(1, 3, {0x010203, 0xFFFFFF, 0x000000}),
                   {0xFF010203, 0xFFFFFFFF, 0xFF000000}});
  cases.push_back({"24 bit, 2 bytes of padding",
                   rgb24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x808080}),
                   {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF808080}});
  cases.push_back({"24 bit, no padding",
                   rgb24(4, 1, {0x112233, 0x445566, 0x778899, 0xAABBCC}),
                   {0xFF112233, 0xFF445566, 0xFF778899, 0xFFAABBCC}});

  bmpfile::Image v5_24 = rgb24(2, 1, {0x7F7F7F, 0x010101});
  v5_24.info_size = 124;
  cases.push_back({"24 bit, V5 header", v5_24, {0xFF7F7F7F, 0xFF010101}});

  bmpfile::Image unpadded = rgb24(1, 2, {0x102030, 0x405060});
  unpadded.pad_last_row = false;
  cases.push_back(
      {"24 bit, last stored row without its padding", unpadded, {0xFF102030, 0xFF405060}});

  bmpfile::Image rgb32;
  rgb32.width = 3;
  rgb32.height = 1;
  rgb32.bits = 32;
  rgb32.pixels = {0x00FF0000, 0x7F00FF00, 0xFF0000FF};
  cases.push_back({"32 bit, the fourth byte ignored", rgb32, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF}});
  return cases;
}

TEST(BmpReader, EveryVariantReadsTheColoursOfItsPixels) {
  reader_check::expect_variants(CL_BMPProvider::load, bmpfile::encode, variant_cases());
}

// Only the used entries are palette; an entry stored behind them is not,
// and an index past them reads as opaque black instead of failing the file.
TEST(BmpReader, IndexPastTheUsedColoursReadsOpaqueBlack) {
  const bmpfile::Image file =
      indexed(4, 1, {0, 1, 2, 200}, {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}, 2);
  EXPECT_TRUE(colours_are(load(bmpfile::encode(file)), 4, 1,
                          {0xFFFF0000, 0xFF00FF00, 0xFF000000, 0xFF000000}));
}

TEST(BmpReader, ZeroWidthOrHeightLoadsAsAnEmptyImage) {
  const CL_PixelBuffer no_columns = load(bmpfile::encode(rgb24(0, 3, {})));
  EXPECT_EQ(no_columns.get_width(), 0);
  EXPECT_EQ(no_columns.get_height(), 3);
  const CL_PixelBuffer no_rows = load(bmpfile::encode(rgb24(3, 0, {})));
  EXPECT_EQ(no_rows.get_width(), 3);
  EXPECT_EQ(no_rows.get_height(), 0);
}

using FailureCase = reader_check::Refusal;

std::vector<uint8_t> small_rgb24() { return bmpfile::encode(rgb24(2, 2, {1, 2, 3, 4})); }

const char kNoHeader[] = "File not big enough to read the BMP header";
const char kNoMagic[] = "BMP Loader:  Doesn't appear to be a valid bitmap, missing header";
const char kFewBits[] = "BMP loader does not support 1,2 or 4 bit bitmaps yet.";
const char kTopDown[] = "BMP loader does not support top-down bitmaps yet";
const char kCompressed[] = "BMP loader does not support compressed bitmaps yet";
const char kTruncated[] = "BMP file is truncated";

std::vector<FailureCase> failure_cases() {
  using bmpfile::kBitsField;
  using bmpfile::kCompressionField;
  using bmpfile::kHeightField;
  std::vector<FailureCase> cases = {
      {"empty file", [] { return std::vector<uint8_t>(); }, kNoHeader},
      {"13 bytes of file header", [] { return cut(small_rgb24(), 13); }, kNoHeader},
      {"no BM", [] { return with_u16le(small_rgb24(), 0, 'B' | 'A' << 8); }, kNoMagic},
      {"no BM, too short for the information header",
       [] { return cut(with_u16le(small_rgb24(), 0, 'M' | 'B' << 8), 20); }, kNoMagic},
      {"39 bytes of information header", [] { return cut(small_rgb24(), 14 + 39); }, kNoHeader},
      {"1 bit", [] { return with_u16le(small_rgb24(), kBitsField, 1); }, kFewBits},
      {"4 bit", [] { return with_u16le(small_rgb24(), kBitsField, 4); }, kFewBits},
      {"0 bit (PNG or JPEG inside)", [] { return with_u16le(small_rgb24(), kBitsField, 0); },
       kFewBits},
      {"top-down",
       [] { return with_u32le(small_rgb24(), kHeightField, static_cast<uint32_t>(-2)); }, kTopDown},
      {"run-length coded", [] { return with_u32le(small_rgb24(), kCompressionField, 1); },
       kCompressed},
      {"bit fields", [] { return with_u32le(small_rgb24(), kCompressionField, 3); }, kCompressed},
      // Several faults: the first in the documented order is the one told.
      {"4 bit and top-down",
       [] {
         return with_u16le(with_u32le(small_rgb24(), kHeightField, static_cast<uint32_t>(-2)),
                           kBitsField, 4);
       },
       kFewBits},
      {"top-down and compressed",
       [] {
         return with_u32le(with_u32le(small_rgb24(), kHeightField, static_cast<uint32_t>(-2)),
                           kCompressionField, 1);
       },
       kTopDown},

      // Faults of forged or damaged files, found before anything is allocated.
      {"OS/2 information header",
       [] { return with_u32le(small_rgb24(), bmpfile::kInfoSizeField, 12); },
       "BMP information header of 12 bytes is not supported"},
      {"12 bit", [] { return with_u16le(small_rgb24(), kBitsField, 12); },
       "BMP loader does not support 12 bit bitmaps"},
      {"negative width",
       [] { return with_u32le(small_rgb24(), bmpfile::kWidthField, static_cast<uint32_t>(-2)); },
       "BMP file has a negative width"},
      {"last row cut short", [] { return cut(small_rgb24(), small_rgb24().size() - 3); },
       kTruncated},
      {"data offset past the end",
       [] { return with_u32le(small_rgb24(), bmpfile::kDataOffsetField, 1000); }, kTruncated},
      {"data offset at the very end, one row missing",
       [] {
         std::vector<uint8_t> bytes = small_rgb24();
         return with_u32le(bytes, bmpfile::kDataOffsetField, static_cast<uint32_t>(bytes.size()));
       },
       kTruncated},
      {"height far past the rows stored",
       [] { return with_u32le(small_rgb24(), kHeightField, 30000); }, kTruncated},
      // Both sides at the limit would need 3.2 GiB of file: the size check
      // must not overflow, and nothing of that size is allocated.
      {"width and height of 2^31 - 1",
       [] {
         return with_u32le(with_u32le(small_rgb24(), kHeightField, 0x7FFFFFFF),
                           bmpfile::kWidthField, 0x7FFFFFFF);
       },
       kTruncated},
      {"palette of 256 entries, 2 stored",
       [] {
         return bmpfile::encode(indexed(1, 1, {0}, {0, 0}, 0));
       },
       kTruncated},
      {"information header size past the end",
       [] {
         return with_u32le(bmpfile::encode(indexed(1, 1, {0}, {0}, 1)), bmpfile::kInfoSizeField,
                           0xFFFFFFF0);
       },
       kTruncated},
  };
  return cases;
}

TEST(BmpReader, RefusesEachFaultWithItsMessage) {
  reader_check::expect_refusals(CL_BMPProvider::load, failure_cases());
}

// A file that really holds more pixels than the program handles is refused
// by the size limit, not by running out of memory.
TEST(BmpReader, RefusesAnImageOverTheSizeLimit) {
  bmpfile::Image wide = indexed(40000, 1, std::vector<uint32_t>(40000, 0), {0}, 1);
  const std::string message = load_error(bmpfile::encode(wide));
  EXPECT_EQ(message.rfind("Image of 40000 x 1 pixels", 0), 0u) << message;
}

// Whatever the length at which a file is cut, the reader refuses it with a
// CL_Error (of any message) rather than reading past the data.
TEST(BmpReader, EveryShorterPrefixOfAFileIsRefused) {
  const std::vector<std::vector<uint8_t>> files = {
      bmpfile::encode(rgb24(4, 3, std::vector<uint32_t>(12, 0x123456))),
      bmpfile::encode(indexed(4, 2, {0, 1, 1, 0, 1, 1, 0, 0}, {0xFF0000, 0x00FF00}, 2)),
  };
  for (const std::vector<uint8_t>& file : files) {
    EXPECT_TRUE(reader_check::every_prefix_refused(CL_BMPProvider::load, file));
  }
}

// The files below are ImageMagick's conversions of src.ppm, the picture
// whose pixels kFixtureColours lists.
TEST(BmpReader, ReadsFilesWrittenByImageMagick) {
  reader_check::expect_fixture_colours(
      CL_BMPProvider::load,
      {
          // convert src.ppm BMP3:rgb24.bmp
          "bmp/rgb24.bmp",
          // convert src.ppm -type palette -compress none BMP3:palette8.bmp
          // (256 entries counted; without -compress none it writes RLE8)
          "bmp/palette8.bmp",
          // convert src.ppm v5_rgb24.bmp   (124-byte header, pixels at offset 138)
          "bmp/v5_rgb24.bmp",
          // convert src.ppm -alpha set -channel A -evaluate set 50% +channel
          //         -define bmp3:alpha=true BMP3:rgb32_alpha.bmp
          // The fourth bytes hold alpha 128; they are ignored.
          "bmp/rgb32_alpha.bmp",
      });
}

// ImageMagick writes 16-bit files only with bit-field masks, which count as
// compressed and are refused.
// convert src.ppm -define bmp:subtype=RGB555 BMP3:rgb555_bitfields.bmp
TEST(BmpReader, RefusesImageMagicksBitFieldFile) {
  EXPECT_EQ(load_error(reader_check::fixture("bmp/rgb555_bitfields.bmp")), kCompressed);
}

}  // namespace
