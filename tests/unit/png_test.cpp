// The PNG reader and writer: every colour type, depth, transparency and
// interlacing read back pixel by pixel; damaged files refused with libpng's
// or the reader's own message; the writer's output taken apart chunk by
// chunk.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cl/error.h"
#include "cl/output_file.h"
#include "image/pixel_buffer.h"
#include "image/providers.h"
#include "support/file_size_limit.h"
#include "support/png_file.h"
#include "support/reader_check.h"
#include "support/run.h"

namespace {

using reader_check::hex;
using reader_check::size_limit_message;

CL_PixelBuffer load(const std::vector<uint8_t>& bytes) {
  return CL_PNGProvider::load(ByteView{bytes.data(), bytes.size()});
}

std::string load_error(const std::vector<uint8_t>& bytes) {
  return reader_check::load_error(CL_PNGProvider::load, bytes);
}

// Pixels come out row by row from the top, left to right, so index i is the pixel at x = i %
// width, y = i / width. The expected lists and the failure text of expect_colours count on this
// order.
std::vector<uint32_t> colours_of(const CL_PixelBuffer& image) {
  std::vector<uint32_t> colours;
  for (int y = 0; y < image.get_height(); ++y) {
    for (int x = 0; x < image.get_width(); ++x) colours.push_back(image.read_pixel(x, y));
  }
  return colours;
}

// Colours are compared as 0xAARRGGBB whatever the file's own colour type, since the loaded image
// must be RGBA with 8 bits a channel. A failed ASSERT leaves only this helper: the calling test
// goes on with its next case.
void expect_colours(const CL_PixelBuffer& image, uint32_t width, uint32_t height,
                    const std::vector<uint32_t>& expected) {
  ASSERT_EQ(image.get_width(), static_cast<int>(width));
  ASSERT_EQ(image.get_height(), static_cast<int>(height));
  EXPECT_TRUE(image.get_format().is_rgba8888());
  const std::vector<uint32_t> actual = colours_of(image);
  // The loop below indexes both lists by the same i, so a difference in length has to stop here.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    EXPECT_EQ(hex(actual[i]), hex(expected[i])) << "pixel " << i % width << "," << i / width;
  }
}

// Samples are given unpacked, one value per channel in row order, at the file's own bit depth: a 3
// x 2 image of 1-bit grey takes six values of 0 or 1, not two packed bytes.
PngImage png(int colour_type, int bit_depth, uint32_t width, uint32_t height,
             std::vector<uint16_t> samples) {
  PngImage image;
  image.colour_type = colour_type;
  image.bit_depth = bit_depth;
  image.width = width;
  image.height = height;
  image.samples = std::move(samples);
  return image;
}

// The alpha list runs parallel to the palette and may be shorter than it, or empty for an opaque
// palette. The image is taken by value, so a call can wrap a temporary from png() and the result
// can be wrapped again.
PngImage with_palette(PngImage image, std::vector<std::array<uint8_t, 3>> palette,
                      std::vector<uint8_t> alpha = {}) {
  image.palette = std::move(palette);
  image.palette_alpha = std::move(alpha);
  return image;
}

// Takes one sample per colour channel at the file's bit depth, so one value for grey and three for
// RGB. Pixels equal to it in all channels are to read back with alpha 0.
PngImage with_transparent(PngImage image, std::vector<uint16_t> transparent) {
  image.transparent = std::move(transparent);
  return image;
}

// Red alone tells the entries apart, so a wrong index shows up as a wrong colour. Entries must not
// exceed 256, or the bytes wrap and colours repeat.
std::vector<std::array<uint8_t, 3>> ramp_palette(int entries) {
  std::vector<std::array<uint8_t, 3>> palette;
  for (int i = 0; i < entries; ++i) {
    palette.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2)});
  }
  return palette;
}

// The colour that entry i of ramp_palette must read back as, opaque. The two formulas have to
// change together. Entry 199 is red 199, green 56, blue 99, which gives 0xFFC73863.
uint32_t ramp_colour(int i) {
  return 0xFF000000u | uint32_t(i) << 16 | uint32_t(255 - i) << 8 | uint32_t(i / 2);
}

// An image to encode and the colours it must load as, in row order as 0xAARRGGBB. The name serves
// only to label a failure.
struct Variant {
  const char* name;
  PngImage image;
  std::vector<uint32_t> expected;
};

std::vector<Variant> variants() {
  // 16-bit samples lose their low byte and are not rounded: 0x00FF must give 0x00, although it is
  // nearer to 1 on the 8-bit scale. Grey of fewer than 8 bits is stretched to the full range,
  // times 255, 85 or 17 for 1, 2 or 4 bits, so a 4-bit 8 becomes 136, or 0x88. Palette indices are
  // looked up as they are, without scaling.
  return {
      {"rgba8",
       png(6, 8, 2, 2, {10, 20, 30, 40, 255, 0, 0, 255, 9, 8, 7, 0, 1, 2, 3, 254}),
       {0x280A141E, 0xFFFF0000, 0x00090807, 0xFE010203}},
      {"rgba16_keeps_high_byte",
       png(6, 16, 2, 1, {0x1234, 0x5678, 0x9ABC, 0xDEF0, 0xFFFF, 0x00FF, 0xFF00, 0x0001}),
       {0xDE12569A, 0x00FF00FF}},
      {"grey_alpha8", png(4, 8, 2, 1, {50, 0, 200, 128}), {0x00323232, 0x80C8C8C8}},
      {"grey_alpha16", png(4, 16, 1, 1, {0xAB01, 0x7FFF}), {0x7FABABAB}},
      {"rgb8_is_opaque", png(2, 8, 2, 1, {1, 2, 3, 250, 251, 252}), {0xFF010203, 0xFFFAFBFC}},
      {"rgb16", png(2, 16, 1, 1, {0x10FF, 0x2000, 0x30AB}), {0xFF102030}},
      // Odd widths, so that rows end inside a byte.
      {"grey1",
       png(0, 1, 3, 2, {1, 0, 1, 0, 1, 1}),
       {0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFFFFFFFF, 0xFFFFFFFF}},
      {"grey2_scaled",
       png(0, 2, 4, 1, {0, 1, 2, 3}),
       {0xFF000000, 0xFF555555, 0xFFAAAAAA, 0xFFFFFFFF}},
      {"grey4_scaled",
       png(0, 4, 3, 2, {0, 1, 8, 15, 7, 3}),
       {0xFF000000, 0xFF111111, 0xFF888888, 0xFFFFFFFF, 0xFF777777, 0xFF333333}},
      {"grey8",
       png(0, 8, 4, 1, {0, 7, 128, 255}),
       {0xFF000000, 0xFF070707, 0xFF808080, 0xFFFFFFFF}},
      {"grey16", png(0, 16, 3, 1, {0x0000, 0x80FF, 0xFF00}), {0xFF000000, 0xFF808080, 0xFFFFFFFF}},
      {"palette1",
       with_palette(png(3, 1, 3, 2, {1, 0, 0, 0, 1, 1}), {{10, 20, 30}, {40, 50, 60}}),
       {0xFF28323C, 0xFF0A141E, 0xFF0A141E, 0xFF0A141E, 0xFF28323C, 0xFF28323C}},
      {"palette2",
       with_palette(png(3, 2, 4, 1, {3, 2, 1, 0}), ramp_palette(4)),
       {ramp_colour(3), ramp_colour(2), ramp_colour(1), ramp_colour(0)}},
      {"palette4",
       with_palette(png(3, 4, 3, 1, {0, 15, 9}), ramp_palette(16)),
       {ramp_colour(0), ramp_colour(15), ramp_colour(9)}},
      {"palette8",
       with_palette(png(3, 8, 3, 1, {199, 0, 100}), ramp_palette(200)),
       {ramp_colour(199), ramp_colour(0), ramp_colour(100)}},
  };
}

// The transparency chunk of every colour type that may carry one.
std::vector<Variant> transparency_variants() {
  // Transparency changes alpha alone and the colour bytes stay: palette entry 1 with alpha 0 reads
  // 0x0001FE00, not 0. In palette2_alpha the indices run 2, 1, 0 against the alphas 255, 0, 77, so
  // the first pixel gets 77, or 0x4D.
  return {
      // Entries past the end of the alpha list stay opaque.
      {"palette_alpha",
       with_palette(png(3, 8, 4, 1, {0, 1, 2, 0}), {{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, {0, 128}),
       {0x00010101, 0x80020202, 0xFF030303, 0x00010101}},
      {"palette2_alpha",
       with_palette(png(3, 2, 3, 1, {2, 1, 0}), ramp_palette(3), {255, 0, 77}),
       {0x4D02FD01, 0x0001FE00, ramp_colour(0)}},
      {"grey8_black_is_transparent",
       with_transparent(png(0, 8, 3, 1, {0, 1, 255}), {0}),
       {0x00000000, 0xFF010101, 0xFFFFFFFF}},
      // Compared at the file's depth: 1 of 2 bits, before scaling to 85.
      {"grey2",
       with_transparent(png(0, 2, 4, 1, {0, 1, 2, 1}), {1}),
       {0xFF000000, 0x00555555, 0xFFAAAAAA, 0x00555555}},
      {"grey1", with_transparent(png(0, 1, 2, 1, {1, 0}), {1}), {0x00FFFFFF, 0xFF000000}},
      // Compared at 16 bits: the same high byte is not enough.
      {"grey16",
       with_transparent(png(0, 16, 2, 1, {0x1234, 0x1299}), {0x1234}),
       {0x00121212, 0xFF121212}},
      {"rgb8",
       with_transparent(png(2, 8, 2, 1, {1, 2, 3, 1, 2, 4}), {1, 2, 3}),
       {0x00010203, 0xFF010204}},
      {"rgb16",
       with_transparent(png(2, 16, 2, 1, {0x0100, 0x0200, 0x0300, 0x01FF, 0x0200, 0x0300}),
                        {0x0100, 0x0200, 0x0300}),
       {0x00010203, 0xFF010203}},
  };
}

// The files are built in memory by encode_png, so what is checked is that the reader agrees with
// the test's own encoder. The ImageMagick files further down give a check that does not depend on
// that encoder.
TEST(PngReadTest, EveryColourTypeAndDepth) {
  for (const Variant& v : variants()) {
    SCOPED_TRACE(v.name);
    expect_colours(load(encode_png(v.image)), v.image.width, v.image.height, v.expected);
  }
}

TEST(PngReadTest, TransparencyChunkIsApplied) {
  for (const Variant& v : transparency_variants()) {
    SCOPED_TRACE(v.name);
    expect_colours(load(encode_png(v.image)), v.image.width, v.image.height, v.expected);
  }
}

// 9 x 7 gives every one of the seven interlace passes some pixels.
PngImage pattern(int colour_type, int bit_depth) {
  // Samples per pixel: four for RGBA (6), three for RGB (2), two for grey with alpha (4), and one
  // for grey (0) and palette (3).
  const int channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : colour_type == 4 ? 2 : 1;
  const uint32_t max = (1u << bit_depth) - 1;
  PngImage image = png(colour_type, bit_depth, 9, 7, {});
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      for (int c = 0; c < channels; ++c) {
        // The product wraps modulo 2^32, which is well defined for unsigned values and gives the
        // same image on each run. All the factors are odd, so its lowest bit is just that of x + y
        // + c. Taken directly, it would make a 1-bit image a plain checkerboard, hence the shift
        // by 8 below, which still leaves 24 bits for samples of up to 16.
        const uint32_t v = (x * 37 + y * 101 + static_cast<uint32_t>(c) * 59) * 2654435761u;
        image.samples.push_back(static_cast<uint16_t>((v >> 8) % (max + 1)));
      }
    }
  }
  // One entry for each value a sample can take, 16 at depth 4, so no index in the pattern points
  // past the palette.
  if (colour_type == 3) image.palette = ramp_palette(int(max) + 1);
  return image;
}

// The expected colours are not written out but come from loading the same image without
// interlacing. A mistake common to both readings would pass here; the tests with listed colours
// are there to catch it.
TEST(PngReadTest, InterlacedReadsLikeNonInterlaced) {
  std::vector<PngImage> images = {pattern(6, 8), pattern(2, 16), pattern(0, 1),
                                  pattern(3, 4), pattern(4, 8),  pattern(0, 16)};
  images.push_back(with_transparent(pattern(0, 2), {1}));
  // Each image is copied, because the loop body turns interlacing on after the plain reading.
  for (PngImage image : images) {
    SCOPED_TRACE("colour type " + std::to_string(image.colour_type) + ", depth " +
                 std::to_string(image.bit_depth));
    const std::vector<uint32_t> plain = colours_of(load(encode_png(image)));
    image.interlaced = true;
    const std::vector<uint8_t> bytes = encode_png(image);
    // Byte 12 of the IHDR data is the interlace method, after width and height (4 bytes each),
    // depth, colour type, compression and filter. Without this check, an encoder that ignored the
    // flag would have the test compare two plain files.
    ASSERT_EQ(split_png(bytes)[0].data[12], 1) << "not interlaced";
    expect_colours(load(bytes), image.width, image.height, plain);
  }
}

// Made by ImageMagick 6.9.11 (commands below, run in tests/fixtures/png with
// X="-define png:exclude-chunks=date,time"). They carry gAMA, cHRM and bKGD
// chunks, which change no pixel.
//   convert -size 3x2 xc:'#FF000080' -fill '#00FF00' -draw 'point 1,0' -alpha set
//           -fill 'rgba(0,0,255,0)' -draw 'color 2,1 point' $X PNG32:rgba.png
//   convert -size 4x2 xc:'#3366CC' -fill '#FFCC00' -draw 'point 1,0' -alpha set
//           -fill none -draw 'color 3,1 point' $X PNG8:palette_trns.png
//   convert -size 1x4 gradient:white-black -rotate 90 -depth 16
//           -define png:color-type=0 -define png:bit-depth=16 $X grey16.png
//   convert -size 4x3 xc:'#102030' -fill '#C0B0A0' -draw 'point 1,1' -interlace PNG
//           -define png:color-type=2 $X rgb_interlaced.png
//   convert -size 8x2 pattern:gray50 -define png:bit-depth=1 -define png:color-type=0
//           $X grey1.png
std::vector<uint8_t> fixture(const std::string& name) {
  return reader_check::fixture("png/" + name);
}

TEST(PngReadTest, FilesMadeByImageMagick) {
  constexpr uint32_t R = 0x80FF0000, G = 0xFF00FF00;
  constexpr uint32_t B = 0xFF3366CC, Y = 0xFFFFCC00;
  constexpr uint32_t D = 0xFF102030, L = 0xFFC0B0A0;
  constexpr uint32_t K = 0xFF000000, W = 0xFFFFFFFF;
  struct Case {
    const char* file;
    uint32_t width, height;
    std::vector<uint32_t> expected;
  };
  // Pixels are listed row by row. The last one of rgba.png is fully transparent and must still
  // keep its blue byte.
  const Case cases[] = {
      {"rgba.png", 3, 2, {R, G, R, R, R, 0x000000FF}},
      // The palette's transparent entry is black.
      {"palette_trns.png", 4, 2, {B, Y, B, B, B, B, B, 0x00000000}},
      {"grey16.png", 4, 1, {K, 0xFF555555, 0xFFAAAAAA, W}},
      {"rgb_interlaced.png", 4, 3, {D, D, D, D, D, L, D, D, D, D, D, D}},
      {"grey1.png", 8, 2, {K, W, K, W, K, W, K, W, W, K, W, K, W, K, W, K}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    expect_colours(load(fixture(c.file)), c.width, c.height, c.expected);
  }
}

std::vector<uint8_t> small_png() { return encode_png(pattern(6, 8)); }

// The list is taken by value, so the caller's chunks stay as they were. The type should occur
// once: data is moved into the first match and is no longer there for a second.
std::vector<uint8_t> replace_chunk(std::vector<PngChunk> chunks, const std::string& type,
                                   std::vector<uint8_t> data) {
  for (PngChunk& chunk : chunks) {
    if (chunk.type == type) chunk.data = std::move(data);
  }
  return join_png(chunks);
}

// Header and image data are chosen independently, so the header can promise an image that the data
// does not hold. There is never a palette chunk, which the case of colour type 3 relies on.
std::vector<uint8_t> header_only(uint32_t width, uint32_t height, int depth, int colour_type,
                                 std::vector<uint8_t> idat) {
  return join_png({{"IHDR", ihdr_data(width, height, depth, colour_type)},
                   {"IDAT", std::move(idat)},
                   {"IEND", {}}});
}

TEST(PngReadTest, DamagedFilesAreRefusedWithTheirFault) {
  const std::vector<uint8_t> good = small_png();
  std::vector<uint8_t> bad_crc = good;
  // Offset 29 lies after the 8-byte signature, the 4-byte length, the 4-byte type and 13 bytes of
  // data. The header fields stay valid, so only the checksum can give the file away.
  bad_crc[8 + 8 + 13] ^= 1;  // first byte of the IHDR CRC
  std::vector<uint8_t> cut = good;
  cut.resize(good.size() / 2);
  std::vector<uint8_t> no_iend = good;
  // An IEND chunk is 12 bytes: length, type and CRC of 4 bytes each, with no data. The image data
  // is therefore complete, and the file must be refused all the same.
  no_iend.resize(good.size() - 12);
  // Rows of a 2 x 2 RGB image: filter byte 0 and 6 sample bytes each.
  const std::vector<uint8_t> one_row = zlib_compress({0, 1, 2, 3, 4, 5, 6});
  // These 14 bytes are exactly what a 2 x 2 image of 8-bit RGB needs.
  const std::vector<uint8_t> two_rows = zlib_compress({0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6});
  // Same length as two_rows, but the first row names filter 9, while PNG defines only 0 to 4.
  std::vector<uint8_t> bad_filter = {9, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6};

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // Messages are compared in full, so each case must fail for its own reason and not for an
  // earlier one. 30000 x 30000 passes the limit on width that stops 40000 and is caught by the
  // pixel count. 16000 x 16000 passes both limits and is refused because so small a file cannot
  // hold that many pixels. The single row has 7 bytes where 14 are needed.
  const Case cases[] = {
      {"empty", {}, "PNG file is truncated"},
      {"not a PNG", {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0}, "Not a PNG file"},
      {"cut in the image data", cut, "PNG file is truncated"},
      {"no IEND", no_iend, "PNG file is truncated"},
      {"IHDR CRC", bad_crc, "IHDR: CRC error"},
      {"bit depth 3", header_only(2, 2, 3, 0, two_rows),
       "Invalid IHDR data: Invalid bit depth in IHDR"},
      {"zero width", header_only(0, 2, 8, 2, two_rows),
       "Invalid IHDR data: Image width is zero in IHDR"},
      {"wider than the limit", header_only(40000, 1, 8, 2, two_rows),
       "Invalid IHDR data: Image width exceeds user limit in IHDR"},
      {"over the pixel limit", header_only(30000, 30000, 8, 6, two_rows),
       size_limit_message(30000, 30000)},
      {"image data far too short", header_only(16000, 16000, 8, 6, two_rows),
       "PNG file is too small to hold an image of 16000 x 16000 pixels"},
      {"palette without PLTE", header_only(2, 2, 8, 3, two_rows), "IDAT: Missing PLTE before IDAT"},
      {"garbage image data", header_only(2, 2, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
       "IDAT: incorrect header check"},
      {"one row of two", header_only(2, 2, 8, 2, one_row), "Not enough image data"},
      {"unknown row filter", header_only(2, 2, 8, 2, zlib_compress(bad_filter)),
       "bad adaptive filter value"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load_error(c.bytes), c.message) << c.name;
  }
}

// Whatever the cut, a file that stops early is refused, never decoded from
// stray memory; under the sanitizers this also proves every path clean.
TEST(PngReadTest, EveryPrefixOfAFileIsRefused) {
  // Transparency and interlacing together add a further chunk and seven passes, and so more places
  // at which a cut can fall.
  PngImage image = with_transparent(pattern(0, 2), {1});
  image.interlaced = true;
  EXPECT_TRUE(reader_check::every_prefix_refused(CL_PNGProvider::load, encode_png(image)));
}

TEST(PngReadTest, UnneededChunksAreSkippedEvenWhenDamaged) {
  std::vector<PngChunk> chunks = split_png(encode_png(png(2, 8, 1, 1, {7, 8, 9})));
  // A text chunk whose keyword never ends, and a private chunk.
  chunks.insert(chunks.begin() + 1, {"tEXt", std::vector<uint8_t>(100, 'k')});
  // Both chunks go in right behind IHDR, which has to stay first; the order ends up IHDR, prVt,
  // tEXt, then the rest. The lower-case first letter marks a chunk as one that a reader may skip.
  chunks.insert(chunks.begin() + 1, {"prVt", {1, 2, 3}});
  expect_colours(load(join_png(chunks)), 1, 1, {0xFF070809});
}

TEST(PngReadTest, PaletteIndexPastTheEndReadsWithoutFault) {
  const PngImage image = with_palette(png(3, 8, 2, 1, {0, 0}), {{5, 6, 7}, {8, 9, 10}});
  // The image is encoded with valid indices first, then its IDAT is swapped for one row: filter
  // byte 0, index 0, index 200.
  std::vector<PngChunk> chunks = split_png(encode_png(image));
  // Point the second pixel at entry 200 of a two-entry palette.
  const CL_PixelBuffer loaded = load(replace_chunk(chunks, "IDAT", zlib_compress({0, 0, 200})));
  EXPECT_EQ(hex(loaded.read_pixel(0, 0)), hex(0xFF050607));
  // Only opacity is checked for the stray index; which colour it gets is left open.
  EXPECT_EQ(loaded.read_pixel(1, 0) >> 24, 0xFFu);
}

// --- writer ---------------------------------------------------------------

struct Written {
  // In file order, so that tests can check the sequence of types and find IHDR at index 0.
  std::vector<PngChunk> chunks;
  std::vector<uint8_t> pixels;  // unfiltered rows
};

// Saves through a real file and undoes the encoding with the test helpers instead of the reader,
// so that a mistake shared by reader and writer cannot hide. The checks are EXPECTs because ASSERT
// can't be used in a function that returns a value.
Written save_and_take_apart(const CL_PixelBuffer& buffer) {
  TempDir dir;
  OutputFile out(dir.file("x.png"));
  CL_PNGProvider::save(buffer, out);
  // The writer itself has to finish the output; commit comes after that and is the caller's part.
  EXPECT_TRUE(out.finished());
  out.commit();
  // After the commit the directory holds the one file and no temporary beside it.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"x.png"});
  Written written;
  written.chunks = split_png(dir.read("x.png"));
  std::vector<uint8_t> idat;
  // PNG lets one zlib stream run over several IDAT chunks, so their data is joined before it is
  // inflated.
  for (const PngChunk& chunk : written.chunks) {
    if (chunk.type == "IDAT") idat.insert(idat.end(), chunk.data.begin(), chunk.data.end());
  }
  const size_t width = static_cast<size_t>(buffer.get_width());
  // Always unfiltered as 4 bytes a pixel, whatever the format of the buffer, since the writer is
  // expected to produce RGBA.
  written.pixels =
      unfilter_rows(zlib_inflate(idat), width * 4, 4, static_cast<size_t>(buffer.get_height()));
  return written;
}

std::vector<std::string> chunk_types(const std::vector<PngChunk>& chunks) {
  std::vector<std::string> types;
  for (const PngChunk& chunk : chunks) types.push_back(chunk.type);
  return types;
}

// The bytes must be exactly width * height * 4, in R, G, B, A order: the copy takes its length
// from the vector and would run past the end of a smaller buffer.
CL_PixelBuffer rgba_buffer(int width, int height, const std::vector<uint8_t>& bytes) {
  CL_PixelBuffer buffer(width, height);
  std::copy(bytes.begin(), bytes.end(), buffer.get_data());
  return buffer;
}

TEST(PngWriteTest, WritesEightBitRgbaWithOnlyTheCriticalChunks) {
  // Transparent pixels keep whatever colour bytes they hold.
  const std::vector<uint8_t> bytes = {1,  2,  3,  255, 9, 8, 7, 0, 10,  20,  30,  40,
                                      50, 60, 70, 80,  0, 0, 0, 0, 255, 255, 255, 1};
  const Written written = save_and_take_apart(rgba_buffer(3, 2, bytes));
  EXPECT_EQ(chunk_types(written.chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(written.chunks[0].data, ihdr_data(3, 2, 8, 6, 0));
  EXPECT_EQ(written.pixels, bytes);
}

TEST(PngWriteTest, LargerImageSurvivesTheRowFilters) {
  // Smooth gradients and noise make the encoder pick every filter type.
  const int width = 61, height = 47;
  std::vector<uint8_t> bytes;
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // A fixed seed and unsigned wrap-around give the same image on each run.
      noise = noise * 1103515245u + 12345u;
      // Splits the image into blocks of 8 x 8 and fills every third diagonal of blocks with noise.
      // At x = 20, y = 9 the sum is 2 + 1 = 3, so that pixel is noisy.
      const bool noisy = (x / 8 + y / 8) % 3 == 0;
      bytes.push_back(static_cast<uint8_t>(noisy ? noise >> 16 : x * 4));
      bytes.push_back(static_cast<uint8_t>(noisy ? noise >> 8 : y * 5));
      bytes.push_back(static_cast<uint8_t>(x + y));
      bytes.push_back(static_cast<uint8_t>(noisy ? noise >> 24 : 255));
    }
  }
  const Written written = save_and_take_apart(rgba_buffer(width, height, bytes));
  EXPECT_EQ(chunk_types(written.chunks), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(written.pixels, bytes);
}

// Each row has 8 bytes of pixels in a pitch of 12. A writer that took the rows as packed would
// begin the second one with the 0xEE padding.
TEST(PngWriteTest, RowsAreTakenThroughThePitch) {
  CL_PixelBuffer padded(2, 2, 12, CL_PixelFormat());
  const uint8_t rows[2][12] = {{1, 2, 3, 4, 5, 6, 7, 8, 0xEE, 0xEE, 0xEE, 0xEE},
                               {9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE}};
  std::copy(&rows[0][0], &rows[0][0] + 24, padded.get_data());
  EXPECT_EQ(save_and_take_apart(padded).pixels,
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(PngWriteTest, OtherFormatsAreConvertedFirst) {
  // 24-bit RGB has no alpha: the pixels are written opaque.
  CL_PixelBuffer rgb(2, 1, 6, rgb888_format());
  const uint8_t pixels[6] = {255, 0, 128, 0, 255, 15};
  std::copy(pixels, pixels + 6, rgb.get_data());
  EXPECT_EQ(save_and_take_apart(rgb).pixels,
            (std::vector<uint8_t>{255, 0, 128, 255, 0, 255, 15, 255}));
}

// Uses the transparency cases because they hold partial alpha and colours under alpha 0, which a
// writer could easily drop. The file is then RGBA, whatever colour type the image came from.
TEST(PngWriteTest, WhatIsWrittenReadsBackTheSame) {
  for (const Variant& v : transparency_variants()) {
    SCOPED_TRACE(v.name);
    const CL_PixelBuffer original = load(encode_png(v.image));
    TempDir dir;
    OutputFile out(dir.file("x.png"));
    CL_PNGProvider::save(original, out);
    out.commit();
    expect_colours(load(dir.read("x.png")), v.image.width, v.image.height, v.expected);
  }
}

TEST(PngWriteTest, FileThatCannotBeCreatedGivesTheSystemsReason) {
  TempDir dir;
  // Stands outside the try block: a path that cannot be opened must not throw here but only once
  // save writes.
  OutputFile out(dir.file("missing/x.png"));
  try {
    CL_PNGProvider::save(rgba_buffer(1, 1, {1, 2, 3, 4}), out);
    FAIL() << "saved";
  } catch (const CL_Error& e) {
    EXPECT_EQ(e.message(), "No such file or directory");
  }
  // Neither the missing directory nor a temporary file may have been created.
  EXPECT_TRUE(dir.list().empty());
}

TEST(PngWriteTest, WriteThatFailsMidwayGivesTheSystemsReasonAndLeavesNoFile) {
  SKIP_WITHOUT_FILE_SIZE_LIMIT();
  const int side = 128;
  // 65536 bytes of noise hardly compress, so the output is sure to pass the limit of 1000 bytes.
  std::vector<uint8_t> noise(side * side * 4);
  uint32_t state = 1;
  for (uint8_t& b : noise) b = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  TempDir dir;
  // An earlier file under the same name must survive the failed save.
  dir.write("x.png", {'o', 'l', 'd'});
  std::string message;
  {
    // Compressed noise comes out in blocks larger than the stdio buffer, so
    // the write itself fails, not a later flush.
    const FileSizeLimit limit(1000);
    // Declared after the limit and so destroyed before it: the uncommitted output is given up
    // while the limit object still exists. The checks follow once both are gone.
    OutputFile out(dir.file("x.png"));
    try {
      CL_PNGProvider::save(rgba_buffer(side, side, noise), out);
    } catch (const CL_Error& e) {
      message = e.message();
    }
  }
  // If save did not throw, the message would still be empty and this would fail.
  EXPECT_EQ(message, "File too large");
  // A leftover partial file under another name would show up in this list.
  EXPECT_EQ(dir.list(), std::vector<std::string>{"x.png"});
  EXPECT_EQ(dir.read("x.png"), (std::vector<uint8_t>{'o', 'l', 'd'}));
}

}  // namespace
