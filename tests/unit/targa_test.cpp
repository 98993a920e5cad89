#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "image/pixel_buffer.h"
#include "image/providers.h"
#include "support/reader_check.h"
#include "support/tga_file.h"

namespace {

using reader_check::hex;
using reader_check::size_limit_message;

const char kTruncated[] = "TGA file is truncated";

CL_PixelBuffer load(const std::vector<uint8_t>& bytes) {
  return CL_TargaProvider::load(ByteView{bytes.data(), bytes.size()});
}

std::string load_error(const std::vector<uint8_t>& bytes) {
  return reader_check::load_error(CL_TargaProvider::load, bytes);
}

// Every image below is 4 x 3 and built from seven values a..g laid out so
// that equal neighbours run on from one row into the next; run-length
// coding then gives packets that cross row ends, and raw packets between.
constexpr int kWidth = 4;
constexpr int kHeight = 3;
constexpr std::array<int, kWidth* kHeight> kLayout = {0, 1, 2, 2,  //
                                                      2, 3, 4, 4,  //
                                                      4, 5, 6, 6};

// Expects every pixel, read directly and after a copy into the program's
// format, to be the colour the layout puts there.
void expect_pixels(const CL_PixelBuffer& image, const std::array<uint32_t, 7>& colours) {
  ASSERT_EQ(image.get_width(), kWidth);
  ASSERT_EQ(image.get_height(), kHeight);
  CL_PixelBuffer copy(kWidth, kHeight);
  image.copy_rect(copy, Rect(0, 0, kWidth, kHeight), Rect(0, 0, kWidth, kHeight));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint32_t want = colours[kLayout[y * kWidth + x]];
      EXPECT_EQ(hex(image.read_pixel(x, y)), hex(want)) << "read_pixel at " << x << "," << y;
      const uint8_t* p = copy.get_data() + y * copy.get_pitch() + x * 4;
      const uint32_t copied =
          uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      EXPECT_EQ(hex(copied), hex(want)) << "copy_rect at " << x << "," << y;
    }
  }
}

std::vector<uint32_t> layout(const std::array<uint32_t, 7>& values) {
  std::vector<uint32_t> pixels;
  for (const int i : kLayout) pixels.push_back(values[i]);
  return pixels;
}

// One colour variant of the file: the values stored for a..g (true-colour
// values or map indices) and the colours they must read as.
struct Variant {
  std::string name;
  uint8_t image_type = 2;  // 1 or 2; the run-length types add 8
  uint8_t pixel_bits = 32;
  std::array<uint32_t, 7> stored{};
  std::array<uint32_t, 7> colours{};
  uint8_t map_entry_bits = 0;
  std::vector<uint32_t> map;
  uint16_t map_first = 0;
  std::vector<uint8_t> image_id;
};

void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

Variant true_colour(std::string name, uint8_t bits, std::array<uint32_t, 7> stored,
                    std::array<uint32_t, 7> colours) {
  Variant v;
  v.name = std::move(name);
  v.pixel_bits = bits;
  v.stored = stored;
  v.colours = colours;
  return v;
}

// A colour-mapped variant whose pixels are the indices first..first+6 of a
// seven-entry map.
Variant small_map(std::string name, uint8_t entry_bits, std::array<uint32_t, 7> entries,
                  std::array<uint32_t, 7> colours, uint8_t index_bits = 8, uint16_t first = 0) {
  Variant v;
  v.name = std::move(name);
  v.image_type = 1;
  v.pixel_bits = index_bits;
  v.map_entry_bits = entry_bits;
  v.map.assign(entries.begin(), entries.end());
  v.map_first = first;
  for (uint32_t i = 0; i < 7; ++i) v.stored[i] = first + i;
  v.colours = colours;
  return v;
}

// A map of 300 entries, beyond a palette's 256, with the seven used
// entries spread over it. The unused entries hold `filler`, chosen so that
// the image would read differently if they took part in its alpha rule.
Variant large_map(std::string name, uint8_t entry_bits, std::array<uint32_t, 7> entries,
                  std::array<uint32_t, 7> colours, uint32_t filler) {
  constexpr std::array<uint32_t, 7> kUsed = {0, 299, 150, 256, 257, 1, 255};
  Variant v;
  v.name = std::move(name);
  v.image_type = 1;
  v.pixel_bits = 16;
  v.map_entry_bits = entry_bits;
  v.map.assign(300, filler);
  for (size_t i = 0; i < 7; ++i) v.map[kUsed[i]] = entries[i];
  v.stored = kUsed;
  v.colours = colours;
  return v;
}

std::array<uint32_t, 7> opaque(std::array<uint32_t, 7> c) {
  for (uint32_t& colour : c) colour |= 0xFF000000u;
  return c;
}

// 16-bit values: channels chosen to show the widening of odd and even
// 5-bit values; alpha bits as given.
std::array<uint32_t, 7> values16(std::array<bool, 7> top) {
  return {tga16(31, 0, 16, top[0]), tga16(0, 31, 0, top[1]),   tga16(0, 0, 31, top[2]),
          tga16(1, 2, 3, top[3]),   tga16(31, 31, 31, top[4]), tga16(0, 0, 0, top[5]),
          tga16(30, 15, 8, top[6])};
}
// Their colours with the widening rule (odd values gain 7)...
constexpr std::array<uint32_t, 7> kWidened16 = {0xFF0080, 0x00FF00, 0x0000FF, 0x0F101F,
                                                0xFFFFFF, 0x000000, 0xF07F40};
// ...and as palette entries, where each value is simply times 8.
constexpr std::array<uint32_t, 7> kTimes8 = {0xF80080, 0x00F800, 0x0000F8, 0x081018,
                                             0xF8F8F8, 0x000000, 0xF07840};

std::array<uint32_t, 7> with_alpha(std::array<uint32_t, 7> rgb, std::array<bool, 7> set) {
  for (size_t i = 0; i < 7; ++i) rgb[i] |= set[i] ? 0xFF000000u : 0;
  return rgb;
}

constexpr std::array<bool, 7> kSomeTopBits = {true, false, true, false, true, false, true};
constexpr std::array<bool, 7> kNoTopBits = {};

constexpr std::array<uint32_t, 7> kMixedAlpha = {0x80FF0000, 0xFF00FF00, 0x000000FF, 0x12345678,
                                                 0xFFFFFFFF, 0x00000000, 0x01020304};
constexpr std::array<uint32_t, 7> kZeroAlpha = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00345678,
                                                0x00FFFFFF, 0x00000000, 0x00020304};
constexpr std::array<uint32_t, 7> kOneAlpha = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00345678,
                                               0x00FFFFFF, 0x00000000, 0x01020304};
constexpr std::array<uint32_t, 7> kRgb = {0xFF0000, 0x00FF00, 0x0000FF, 0x345678,
                                          0xFFFFFF, 0x000000, 0x020304};

std::vector<Variant> variants() {
  std::vector<Variant> v = {
      true_colour("true32", 32, kMixedAlpha, kMixedAlpha),
      true_colour("true32_all_alpha_zero", 32, kZeroAlpha, opaque(kZeroAlpha)),
      true_colour("true32_one_alpha_set", 32, kOneAlpha, kOneAlpha),
      true_colour("true24", 24, kRgb, opaque(kRgb)),
      true_colour("true16_alpha_bits", 16, values16(kSomeTopBits),
                  with_alpha(kWidened16, kSomeTopBits)),
      true_colour("true16_no_alpha_bits", 16, values16(kNoTopBits), opaque(kWidened16)),
      small_map("map24", 24, kRgb, opaque(kRgb)),
      small_map("map32_keeps_zero_alpha", 32, kZeroAlpha, kZeroAlpha),
      small_map("map16_alpha_bits", 16, values16(kSomeTopBits), with_alpha(kTimes8, kSomeTopBits)),
      small_map("map16_no_alpha_bits", 16, values16(kNoTopBits), kTimes8),
      small_map("map24_16bit_indices_from_10", 24, kRgb, opaque(kRgb), 16, 10),
      large_map("large_map16_no_alpha_bits", 16, values16(kNoTopBits), opaque(kWidened16),
                tga16(1, 1, 1, true)),
      large_map("large_map16_alpha_bits", 16, values16(kSomeTopBits),
                with_alpha(kWidened16, kSomeTopBits), 0),
      large_map("large_map32_all_alpha_zero", 32, kZeroAlpha, opaque(kZeroAlpha), 0xFF000000),
      large_map("large_map32_one_alpha_set", 32, kOneAlpha, kOneAlpha, 0),
      large_map("large_map24", 24, kRgb, opaque(kRgb), 0),
  };
  // An image ID and a colour map in front of true-colour pixels are skipped.
  Variant skipped = true_colour("true24_behind_id_and_map", 24, kRgb, opaque(kRgb));
  skipped.image_id = {'s', 'p', 'r', 'i', 't', 'e'};
  skipped.map_entry_bits = 24;
  skipped.map = {0x111111, 0x222222, 0x333333};
  v.push_back(skipped);
  return v;
}

class TargaVariantTest : public testing::TestWithParam<std::tuple<Variant, bool, bool>> {};

TEST_P(TargaVariantTest, ReadsEveryPixel) {
  const auto& [v, rle, top_down] = GetParam();
  TgaImage tga;
  tga.image_type = static_cast<uint8_t>(v.image_type + (rle ? 8 : 0));
  tga.width = kWidth;
  tga.height = kHeight;
  tga.pixel_bits = v.pixel_bits;
  tga.top_down = top_down;
  tga.image_id = v.image_id;
  tga.map_first = v.map_first;
  tga.map_entry_bits = v.map_entry_bits;
  tga.map = v.map;
  tga.pixels = layout(v.stored);
  expect_pixels(load(tga_file(tga)), v.colours);
}

std::string variant_name(const testing::TestParamInfo<TargaVariantTest::ParamType>& param) {
  const auto& [v, rle, top_down] = param.param;
  return v.name + (rle ? "_rle" : "_plain") + (top_down ? "_top_down" : "_bottom_up");
}

INSTANTIATE_TEST_SUITE_P(Targa, TargaVariantTest,
                         testing::Combine(testing::ValuesIn(variants()), testing::Bool(),
                                          testing::Bool()),
                         variant_name);

// Small well-formed files that the failure cases below damage.
TgaImage true32_image(uint8_t type = 2) {
  TgaImage s;
  s.image_type = type;
  s.width = 2;
  s.height = 2;
  s.pixels = {0xFF112233, 0xFF112233, 0xFF112233, 0xFF445566};
  return s;
}

TgaImage mapped_image(uint8_t type = 1) {
  TgaImage s;
  s.image_type = type;
  s.width = 2;
  s.height = 2;
  s.pixel_bits = 8;
  s.map_entry_bits = 24;
  s.map = {0x112233, 0x445566};
  s.pixels = {0, 1, 1, 0};
  return s;
}

template <typename Change>
TgaImage image_with(TgaImage tga, Change change) {
  change(tga);
  return tga;
}

template <typename Change>
std::vector<uint8_t> file_with(TgaImage tga, Change change) {
  return tga_file(image_with(std::move(tga), change));
}

std::vector<uint8_t> cut(std::vector<uint8_t> bytes, size_t drop) {
  bytes.resize(bytes.size() - drop);
  return bytes;
}

std::vector<uint8_t> header_then(TgaImage tga, std::vector<uint8_t> data) {
  std::vector<uint8_t> bytes = tga_file(tga);
  bytes.resize(kTgaHeaderSize);
  bytes.insert(bytes.end(), data.begin(), data.end());
  return bytes;
}

struct Refusal {
  const char* what;
  std::vector<uint8_t> file;
  std::string message;
};

TEST(TargaFailureTest, RefusesBadFilesWithClearMessages) {
  TgaImage wide = true32_image();
  wide.width = 40000;
  wide.pixels.clear();
  TgaImage one_row = true32_image(10);
  one_row.width = 2;
  one_row.height = 1;

  const std::vector<Refusal> cases = {
      {"empty file", {}, kTruncated},
      {"header cut short", cut(header_then(true32_image(), {}), 1), kTruncated},
      {"type 0, no image data", file_with(true32_image(), [](TgaImage& s) { s.image_type = 0; }),
       "Unsupported TGA filetype encountered"},
      {"type 3, grey", file_with(true32_image(), [](TgaImage& s) { s.image_type = 3; }),
       "Unsupported TGA filetype encountered"},
      {"type 11, run-length grey",
       file_with(true32_image(), [](TgaImage& s) { s.image_type = 11; }),
       "Unsupported TGA filetype encountered"},
      {"the type is judged before any other fault",
       header_then(image_with(true32_image(),
                              [](TgaImage& s) {
                                s.image_type = 32;
                                s.map_type = 7;
                                s.pixel_bits = 5;
                              }),
                   {}),
       "Unsupported TGA filetype encountered"},
      {"colour map type 2", file_with(true32_image(), [](TgaImage& s) { s.map_type = 2; }),
       "Unsupported TGA colour map type 2"},
      {"colour-mapped without a map",
       file_with(mapped_image(), [](TgaImage& s) { s.map_type = 0; }),
       "TGA colour-mapped image has no colour map"},
      {"15-bit map entries", file_with(mapped_image(), [](TgaImage& s) { s.map_entry_bits = 15; }),
       "Unsupported TGA colour map entry size of 15 bits"},
      {"8-bit map entries", file_with(mapped_image(), [](TgaImage& s) { s.map_entry_bits = 8; }),
       "Unsupported TGA colour map entry size of 8 bits"},
      {"24-bit indices", file_with(mapped_image(), [](TgaImage& s) { s.pixel_bits = 24; }),
       "Unsupported TGA pixel depth for a colour-mapped image: 24 bits"},
      {"8-bit true colour", file_with(true32_image(), [](TgaImage& s) { s.pixel_bits = 8; }),
       "Unsupported TGA pixel depth for a true-colour image: 8 bits"},
      {"15-bit true colour", file_with(true32_image(), [](TgaImage& s) { s.pixel_bits = 15; }),
       "Unsupported TGA pixel depth for a true-colour image: 15 bits"},
      {"wider than the limit", tga_file(wide), size_limit_message(40000, 2)},
      {"image ID longer than the file",
       [] {
         auto bytes = tga_file(true32_image());
         bytes[0] = 200;
         return bytes;
       }(),
       kTruncated},
      {"colour map longer than the file",
       with_u16le(tga_file(mapped_image()), kTgaMapLengthOffset, 1000), kTruncated},
      {"skipped map of a true-colour image longer than the file",
       with_u16le(file_with(true32_image(),
                            [](TgaImage& s) {
                              s.map_entry_bits = 32;
                              s.map = {1, 2};
                            }),
                  kTgaMapLengthOffset, 1000),
       kTruncated},
      {"plain data one byte short", cut(tga_file(true32_image()), 1), kTruncated},
      {"header claims far more pixels than the file holds",
       with_u16le(with_u16le(tga_file(true32_image()), kTgaWidthOffset, 16000), kTgaHeightOffset,
                  16000),
       kTruncated},
      {"run-length header claims far more pixels than the file holds",
       with_u16le(with_u16le(tga_file(true32_image(10)), kTgaWidthOffset, 16000), kTgaHeightOffset,
                  16000),
       kTruncated},
      {"run-length data ends inside a packet", cut(tga_file(true32_image(10)), 1), kTruncated},
      {"run-length data ends before the image", cut(tga_file(true32_image(10)), 5), kTruncated},
      {"run packet longer than the image", header_then(one_row, {0x82, 1, 2, 3, 4}),
       "TGA run-length packet overruns the image"},
      {"raw packet longer than the image",
       header_then(one_row, {0x02, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}),
       "TGA run-length packet overruns the image"},
      {"index past the end of the map",
       file_with(mapped_image(), [](TgaImage& s) { s.pixels[3] = 2; }),
       "TGA pixel refers to colour map entry 2, outside the colour map"},
      {"index below the map's first entry",
       file_with(mapped_image(),
                 [](TgaImage& s) {
                   s.map_first = 5;
                   s.top_down = true;  // index 0 comes first
                 }),
       "TGA pixel refers to colour map entry 0, outside the colour map"},
      {"run of an index outside the map",
       file_with(mapped_image(9),
                 [](TgaImage& s) {
                   s.pixels = {7, 7, 7, 7};
                 }),
       "TGA pixel refers to colour map entry 7, outside the colour map"},
  };
  for (const Refusal& c : cases) {
    EXPECT_EQ(load_error(c.file), c.message) << c.what;
  }
}

TEST(TargaReaderTest, ImageWithoutPixelsLoadsEmpty) {
  TgaImage tga = true32_image();
  tga.width = 0;
  tga.height = 5;
  tga.pixels.clear();
  const CL_PixelBuffer image = load(tga_file(tga));
  EXPECT_EQ(image.get_width(), 0);
  EXPECT_EQ(image.get_height(), 5);
}

TEST(TargaReaderTest, IgnoresDataAfterThePixels) {
  std::vector<uint8_t> bytes = tga_file(true32_image());
  const std::string footer("\0\0\0\0\0\0\0\0TRUEVISION-XFILE.\0", 26);
  bytes.insert(bytes.end(), footer.begin(), footer.end());
  const CL_PixelBuffer image = load(bytes);
  EXPECT_EQ(hex(image.read_pixel(0, 0)), hex(0xFF112233));
  EXPECT_EQ(hex(image.read_pixel(1, 1)), hex(0xFF445566));
}

// Files written by ImageMagick 6.9.11 (/usr/bin/convert), each 4 x 3 with a
// red pixel at (0, 0), a second colour at (3, 0) and a blue one at (1, 2):
//   draw() { convert -size 4x3 "$1" -fill '#FF0000' -draw 'point 0,0'
//              -fill "$2" -draw 'point 3,0' -fill '#0000FF' -draw 'point 1,2' "${@:3}"; }
// (one shell line, broken here)
//   draw xc:none '#00FF0080' -orient TopLeft rgba32.tga
//   draw xc:none '#00FF0080' -flip -orient BottomLeft -compress RLE rgba32_rle.tga
//   draw xc:white '#00FF00' -type TrueColor -flip -orient BottomLeft rgb24.tga
//   draw xc:white '#00FF00' -type TrueColor -orient TopLeft -compress RLE rgb24_rle.tga
//   draw xc:white '#00FF00' -type Palette -flip -orient BottomLeft palette.tga
//   draw xc:white '#00FF00' -type Palette -orient TopLeft -compress RLE palette_rle.tga
//   convert -size 4x3 'xc:#FF000000' -type TrueColorAlpha -orient TopLeft clear32.tga
// ImageMagick writes rows in memory order and only labels them with the
// orientation, so the bottom-up files are drawn, flipped, then labelled.
// The 32-bit files keep an 8-bit alpha channel; clear32 is red with every
// alpha byte 0, which this reader takes as an image without alpha.
std::vector<uint8_t> fixture(const std::string& name) {
  return reader_check::fixture("tga/" + name);
}

TEST(TargaFixtureTest, ReadsImageMagickFiles) {
  const auto drawing = [](uint32_t background, uint32_t second) {
    std::vector<uint32_t> p(kWidth * kHeight, background);
    p[0] = 0xFFFF0000;
    p[3] = second;
    p[2 * kWidth + 1] = 0xFF0000FF;
    return p;
  };
  const std::vector<std::pair<std::string, std::vector<uint32_t>>> cases = {
      {"rgba32.tga", drawing(0x00000000, 0x8000FF00)},
      {"rgba32_rle.tga", drawing(0x00000000, 0x8000FF00)},
      {"rgb24.tga", drawing(0xFFFFFFFF, 0xFF00FF00)},
      {"rgb24_rle.tga", drawing(0xFFFFFFFF, 0xFF00FF00)},
      {"palette.tga", drawing(0xFFFFFFFF, 0xFF00FF00)},
      {"palette_rle.tga", drawing(0xFFFFFFFF, 0xFF00FF00)},
      {"clear32.tga", std::vector<uint32_t>(kWidth * kHeight, 0xFFFF0000)},
  };
  for (const auto& [name, want] : cases) {
    const std::vector<uint8_t> bytes = fixture(name);
    ASSERT_FALSE(bytes.empty()) << name;
    const CL_PixelBuffer image = load(bytes);
    ASSERT_EQ(image.get_width(), kWidth) << name;
    ASSERT_EQ(image.get_height(), kHeight) << name;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        EXPECT_EQ(hex(image.read_pixel(x, y)), hex(want[y * kWidth + x]))
            << name << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
