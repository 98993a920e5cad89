// The PCX reader: the colour of every pixel of each variant it reads, each
// refusal message, and forged or cut-short files refused cleanly.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/providers.h"
#include "support/pcx_file.h"
#include "support/reader_check.h"

namespace {

using reader_check::colours_are;
using reader_check::cut;
using reader_check::grey_ramp;

// Both names are bound to the PCX reader at compile time: load yields the decoded image,
// load_error the message of the refusal.
constexpr auto load = reader_check::load_with<CL_PCXProvider::load>;
constexpr auto load_error = reader_check::load_error_with<CL_PCXProvider::load>;

// Pixels are 0xRRGGBB, row by row from the top. The expected colours add an opaque alpha, so
// 0x102030 has to come back as 0xFF102030.
pcxfile::Image rgb(int width, int height, std::vector<uint32_t> pixels) {
  pcxfile::Image image;
  image.width = width;
  image.height = height;
  image.planes = 3;
  image.pixels = std::move(pixels);
  return image;
}

// Here the pixels are palette indices, and the palette holds the 0xRRGGBB colours they stand for.
pcxfile::Image indexed(int width, int height, std::vector<uint32_t> indices,
                       std::vector<uint32_t> palette) {
  pcxfile::Image image;
  image.width = width;
  image.height = height;
  image.planes = 1;
  image.pixels = std::move(indices);
  image.palette = std::move(palette);
  return image;
}

using VariantCase = reader_check::Variant<pcxfile::Image>;

// Each case pairs an image to encode with the 0xAARRGGBB colours the reader must return for it,
// row by row.
std::vector<VariantCase> variant_cases() {
  std::vector<VariantCase> cases;
  cases.push_back({"3 planes",
                   rgb(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x102030}),
                   {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFF102030}});
  // Odd widths pad each plane's line to an even length; the padding bytes
  // must not shift the next plane.
  cases.push_back({"3 planes, odd width, padded lines",
                   rgb(3, 2, {0x010203, 0x040506, 0x070809, 0xC0C1C2, 0xFFFEFD, 0x000000}),
                   {0xFF010203, 0xFF040506, 0xFF070809, 0xFFC0C1C2, 0xFFFFFEFD, 0xFF000000}});
  // Two pixels need only 2 of the 7 bytes in each plane's line. The reader has to step by the
  // header's line length; stepping by the width would take padding for green and blue.
  pcxfile::Image wide_lines = rgb(2, 1, {0xAA5500, 0x00AA55});
  wide_lines.bytes_per_line = 7;
  cases.push_back(
      {"3 planes, lines much longer than the width", wide_lines, {0xFFAA5500, 0xFF00AA55}});
  // A count byte keeps six bits for the length, so a run ends at 63. The 100 equal bytes of a
  // plane need at least two, such as 63 + 37.
  cases.push_back({"3 planes, runs longer than 63",
                   rgb(100, 1, std::vector<uint32_t>(100, 0xC8C8C8)),
                   std::vector<uint32_t>(100, 0xFFC8C8C8)});
  // Every sample is 0x40, so a run can go on over the end of a plane or a line. A reader that
  // starts afresh at each line would lose the rest of such a run.
  pcxfile::Image spanning = rgb(3, 3, std::vector<uint32_t>(9, 0x404040));
  spanning.runs_span_lines = true;
  cases.push_back(
      {"3 planes, runs carried across scan lines", spanning, std::vector<uint32_t>(9, 0xFF404040)});
  // Only the size of the window counts: moved to (10, 20), it still gives a 2 x 1 image with the
  // same two pixels.
  pcxfile::Image window = rgb(2, 1, {0x123456, 0x654321});
  window.xmin = 10;
  window.ymin = 20;
  cases.push_back({"3 planes, window away from the origin", window, {0xFF123456, 0xFF654321}});

  // Index 12 is the palette marker's value and 192 up must be coded as runs
  // of one: neither may confuse the reader.
  std::vector<uint32_t> palette(256, 0);
  palette[0] = 0x102030;
  palette[1] = 0xFF0000;
  palette[12] = 0x00FF00;
  palette[192] = 0x0000FF;
  palette[254] = 0xFEFEFE;
  palette[255] = 0xFFFFFF;
  // All other palette entries are black, so an index decoded wrongly shows up as a wrong colour.
  // The odd width also puts padding after index 255, ahead of the second row.
  cases.push_back({"1 plane with palette",
                   indexed(3, 2, {0, 1, 255, 254, 12, 192}, palette),
                   {0xFF102030, 0xFFFF0000, 0xFFFFFFFF, 0xFFFEFEFE, 0xFF00FF00, 0xFF0000FF}});
  // An even width needs no padding, so the 4 x 3 indices are 12 equal bytes in a row, which fit
  // one run: count byte 0xC0 + 12 = 0xCC, then 200. Entry 200 of the grey ramp is 0xC8C8C8.
  pcxfile::Image flat = indexed(4, 3, std::vector<uint32_t>(12, 200), grey_ramp());
  flat.runs_span_lines = true;
  cases.push_back(
      {"1 plane, one run for the whole image", flat, std::vector<uint32_t>(12, 0xFFC8C8C8)});
  // Version 6 must load, while the failure cases expect 0, 3 and 4 to be refused. Index 77 is
  // 0x4D, hence the grey 0x4D4D4D.
  pcxfile::Image later = indexed(1, 1, {77}, grey_ramp());
  later.version = 6;
  cases.push_back({"1 plane, a later version", later, {0xFF4D4D4D}});
  return cases;
}

TEST(PcxReader, EveryVariantReadsTheColoursOfItsPixels) {
  reader_check::expect_variants(CL_PCXProvider::load, pcxfile::encode, variant_cases());
}

TEST(PcxReader, BytesBehindThePaletteAreIgnored) {
  std::vector<uint8_t> bytes = pcxfile::encode(indexed(2, 1, {3, 4}, grey_ramp()));
  // The extra bytes begin with the marker's own value, 12, and move the palette away from the end
  // of the file. A reader that counted 769 bytes back from the end would look in the wrong place.
  bytes.insert(bytes.end(), {12, 0, 0, 0});
  EXPECT_TRUE(colours_are(load(bytes), 2, 1, {0xFF030303, 0xFF040404}));
}

// The window xmin..xmax includes both ends, so xmax = xmin - 1 is no
// columns at all.
TEST(PcxReader, EmptyWindowLoadsAsAnEmptyImage) {
  // With xmin at 1 the empty window has xmax = 0. With xmin at 0 it would need xmax = -1, which an
  // unsigned 16-bit field cannot hold.
  pcxfile::Image empty = rgb(0, 2, {});
  empty.xmin = 1;
  const CL_PixelBuffer image = load(pcxfile::encode(empty));
  EXPECT_EQ(image.get_width(), 0);
  EXPECT_EQ(image.get_height(), 2);
}

using FailureCase = reader_check::Refusal;

// Nothing follows the pixel data of a 3-plane file, so cutting its last byte cuts the image
// itself.
std::vector<uint8_t> small_rgb() { return pcxfile::encode(rgb(2, 2, {1, 2, 3, 4})); }
// This file ends with the marker byte and 256 palette entries of 3 bytes, 769 bytes in all; the
// failure cases count back from the end by that number.
std::vector<uint8_t> small_indexed() {
  return pcxfile::encode(indexed(2, 2, {1, 2, 3, 4}, grey_ramp()));
}

// A header for the given window and planes followed by the coded bytes.
std::vector<uint8_t> header_and_data(int width, int height, int planes,
                                     const std::vector<uint8_t>& data) {
  // Encoding an image without pixels leaves a bare header. The size is patched in afterwards, so a
  // file can claim any window whatever data follows it.
  pcxfile::Image image = rgb(0, 0, {});
  image.planes = planes;
  image.write_palette = false;
  std::vector<uint8_t> bytes = pcxfile::encode(image);
  // The window includes its last column and row, so a width of 2 is stored as 1. xmin and ymin
  // keep the encoder's values.
  put_u16le(bytes, pcxfile::kXMaxField, static_cast<uint16_t>(width - 1));
  put_u16le(bytes, pcxfile::kYMaxField, static_cast<uint16_t>(height - 1));
  // One byte per pixel and no padding, even for an odd width: the coded bytes must fill exactly
  // width x height x planes.
  put_u16le(bytes, pcxfile::kBytesPerLineField, static_cast<uint16_t>(width));
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

const char kNoHeader[] = "File not big enough to read the PCX header";
const char kNotPcx[] = "Not a PCX file";
const char kVersion[] = "PCX version unsupported";
const char kFormat[] = "Unsupported PCX format";
const char kNoPalette[] = "Palette not found";
const char kTruncated[] = "PCX file is truncated";

std::vector<FailureCase> failure_cases() {
  using pcxfile::kBitsField;
  using pcxfile::kPlanesField;
  using pcxfile::kVersionField;
  // Files with two faults pin the order of the checks: the header's length comes first, then the
  // first byte, the version and last the format. Moving a check in the reader changes which
  // message such a file gets.
  return {
      {"empty file", [] { return std::vector<uint8_t>(); }, kNoHeader},
      {"127 bytes of header", [] { return cut(small_rgb(), 127); }, kNoHeader},
      {"short and not a PCX", [] { return cut(with_u8(small_rgb(), 0, 0), 100); }, kNoHeader},
      {"first byte not 10", [] { return with_u8(small_rgb(), 0, 11); }, kNotPcx},
      {"first byte wrong and old version",
       [] { return with_u8(with_u8(small_rgb(), 0, 0), kVersionField, 2); }, kNotPcx},
      {"version 4", [] { return with_u8(small_rgb(), kVersionField, 4); }, kVersion},
      {"version 0", [] { return with_u8(small_rgb(), kVersionField, 0); }, kVersion},
      {"old version and 1 bit",
       [] { return with_u8(with_u8(small_rgb(), kVersionField, 3), kBitsField, 1); }, kVersion},
      {"1 bit per plane", [] { return with_u8(small_rgb(), kBitsField, 1); }, kFormat},
      {"2 planes", [] { return with_u8(small_rgb(), kPlanesField, 2); }, kFormat},
      {"4 planes", [] { return with_u8(small_rgb(), kPlanesField, 4); }, kFormat},
      {"1 plane, no palette at all",
       [] {
         pcxfile::Image image = indexed(2, 1, {1, 2}, {});
         image.write_palette = false;
         return pcxfile::encode(image);
       },
       kNoPalette},
      {"1 plane, wrong marker byte",
       [] {
         std::vector<uint8_t> bytes = small_indexed();
         // 769 bytes from the end stands the marker, 12. With 10 in its place the palette behind
         // it is intact but must not be used.
         return with_u8(bytes, bytes.size() - 769, 10);
       },
       kNoPalette},
      // The marker is looked for right behind the image's runs, not 769
      // bytes before the end of the file.
      {"1 plane, a stray byte between the image and the marker",
       [] {
         std::vector<uint8_t> bytes = small_indexed();
         // The last 769 bytes are still a valid marker and palette, so a search from the end of
         // the file would wrongly succeed here.
         bytes.insert(bytes.end() - 769, 0);
         return bytes;
       },
       kNoPalette},

      // Faults of forged or damaged files.
      {"1 plane, palette one byte short",
       [] { return cut(small_indexed(), small_indexed().size() - 1); }, kTruncated},
      {"image data ends early", [] { return cut(small_rgb(), small_rgb().size() - 1); },
       kTruncated},
      {"a count byte with nothing behind it", [] { return header_and_data(2, 1, 3, {0xC2}); },
       kTruncated},
      {"a run past the end of the image",
       [] {
         // The image takes 2 x 1 x 3 = 6 bytes. The first run gives 4 and the second 3, so the
         // seventh byte has no place to go.
         return header_and_data(2, 1, 3, {0xC4, 0x11, 0xC3, 0x22});
       },
       "PCX run-length data runs past the end of the image"},
      {"only empty runs",
       [] {
         // 0xC0 is a run of length zero: each pair uses up two bytes of the file and yields none
         // of the image. The reader must stop when the input ends, with both pixels still missing.
         return header_and_data(2, 1, 1, {0xC0, 1, 0xC0, 2, 0xC0, 3});
       },
       kTruncated},
      {"window ends before it starts",
       [] { return with_u16le(with_u16le(small_rgb(), 4, 10), pcxfile::kXMaxField, 5); },
       "PCX image window ends before it starts"},
      {"lines shorter than the width",
       [] { return with_u16le(small_rgb(), pcxfile::kBytesPerLineField, 1); },
       "PCX scan lines are shorter than the image is wide"},
      // Within the size limit, but a gigabyte of pixels that a tiny file
      // cannot hold: refused without allocating them.
      {"window of 16000 x 16000 in a tiny file",
       [] {
         // 0xFF is a count of 63, the longest run, so these two bytes supply 63 of the 256,000,000
         // the window asks for.
         return header_and_data(16000, 16000, 1, {0xFF, 0x01});
       },
       kTruncated},
  };
}

TEST(PcxReader, RefusesEachFaultWithItsMessage) {
  reader_check::expect_refusals(CL_PCXProvider::load, failure_cases());
}

TEST(PcxReader, RefusesAWindowOverTheSizeLimit) {
  const std::string message = load_error(header_and_data(40000, 1, 1, {}));
  // rfind with position 0 matches at the start of the message only, so the wording after the size
  // is left open.
  EXPECT_EQ(message.rfind("Image of 40000 x 1 pixels", 0), 0u) << message;
}

TEST(PcxReader, EveryShorterPrefixOfAFileIsRefused) {
  // Both files hold values from 192 up, which are coded as a count byte and a value, so some
  // prefixes end between the two. Others end in the header, the padding, the marker or the
  // palette.
  const std::vector<std::vector<uint8_t>> files = {
      pcxfile::encode(rgb(3, 2, {1, 0xC1, 0xC1, 0xC1, 5, 6})),
      pcxfile::encode(indexed(3, 2, {0, 0, 0, 200, 201, 0}, grey_ramp())),
  };
  for (const std::vector<uint8_t>& file : files) {
    EXPECT_TRUE(reader_check::every_prefix_refused(CL_PCXProvider::load, file));
  }
}

// The files below are ImageMagick's conversions of src.ppm, the picture
// whose pixels kFixtureColours lists. ImageMagick writes 5 bytes a line for
// the 5 pixels, not the even count the format asks for.
TEST(PcxReader, ReadsFilesWrittenByImageMagick) {
  // The reader must take the line length from the header here too: rounding 5 up to 6 by itself
  // would shift every line after the first.
  reader_check::expect_fixture_colours(CL_PCXProvider::load,
                                       {
                                           // convert src.ppm -type truecolor PCX:rgb24.pcx
                                           "pcx/rgb24.pcx",
                                           // convert src.ppm -type palette PCX:palette8.pcx
                                           "pcx/palette8.pcx",
                                       });
}

}  // namespace
