#include "image/pixel_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cl/error.h"

namespace {

const CL_PixelFormat kRgb555 = CL_PixelFormat::rgba(16, 0x7C00, 0x03E0, 0x001F, 0);
const CL_PixelFormat kArgb1555 = CL_PixelFormat::rgba(16, 0x7C00, 0x03E0, 0x001F, 0x8000);
const CL_PixelFormat kRgb565 = CL_PixelFormat::rgba(16, 0xF800, 0x07E0, 0x001F, 0);
const CL_PixelFormat kBgra8888 =
    CL_PixelFormat::rgba(32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000);

// Stores a little-endian pixel value of the format's size at (x, y).
void put_value(const CL_PixelBuffer& b, int x, int y, uint32_t value) {
  const int bpp = b.get_format().bytes_pp();
  uint8_t* p = b.get_data() + static_cast<size_t>(y) * b.get_pitch() + static_cast<size_t>(x) * bpp;
  for (int i = 0; i < bpp; ++i, value >>= 8) p[i] = static_cast<uint8_t>(value);
}

std::vector<uint8_t> bytes_of(const CL_PixelBuffer& b) {
  const uint8_t* p = b.get_data();
  return std::vector<uint8_t>(p, p + static_cast<size_t>(b.get_pitch()) * b.get_height());
}

// Fills every byte with a position-dependent pattern, so that misplaced or
// swapped bytes show up.
void fill_pattern(const CL_PixelBuffer& b, uint8_t seed) {
  uint8_t* p = b.get_data();
  const size_t n = static_cast<size_t>(b.get_pitch()) * b.get_height();
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 3));
}

std::string copy_error(const CL_PixelBuffer& src, const CL_PixelBuffer& dest, const Rect& d,
                       const Rect& s) {
  try {
    src.copy_rect(dest, d, s);
  } catch (const CL_Error& e) {
    return e.message();
  }
  return "";
}

TEST(ReadPixel, ProgramFormatBytesAreRedGreenBlueAlpha) {
  CL_PixelBuffer b(2, 1);
  const uint8_t bytes[8] = {10, 20, 30, 40, 0, 0, 0, 0};
  std::memcpy(b.get_data(), bytes, sizeof bytes);
  EXPECT_EQ(b.read_pixel(0, 0), 0x280A141Eu);  // alpha 40, red 10, green 20, blue 30
  EXPECT_EQ(b.read_pixel(1, 0), 0u);
}

TEST(ReadPixel, RowsArePitchBytesApart) {
  // A pitch wider than the pixels: the second row starts at byte 12.
  CL_PixelBuffer b(2, 2, 12, CL_PixelFormat());
  put_value(b, 1, 1, 0x44332211);
  EXPECT_EQ(b.get_data()[12 + 4], 0x11);
  EXPECT_EQ(b.read_pixel(1, 1), 0x44112233u);
  EXPECT_EQ(b.read_pixel(1, 0), 0u);
}

struct ColourCase {
  const char* name;
  CL_PixelFormat format;
  uint32_t value;
  uint32_t colour;
};

TEST(ReadPixel, MaskedFormatsWidenNarrowChannels) {
  const ColourCase cases[] = {
      {"555 red 31, blue 16", kRgb555, 31u << 10 | 16, 0xFFFF0080},
      {"555 all zero reads opaque black", kRgb555, 0, 0xFF000000},
      {"555 odd value 1 widens to 15", kRgb555, 1u << 10, 0xFF0F0000},
      {"555 even value 2 widens to 16", kRgb555, 2u << 10, 0xFF100000},
      {"555 bit 15 lies under no mask", kRgb555, 0x8000, 0xFF000000},
      {"1555 alpha bit set", kArgb1555, 0x8000 | 31, 0xFF0000FF},
      {"1555 alpha bit clear", kArgb1555, 31, 0x000000FF},
      {"565 green 63 and 1", kRgb565, 63u << 5 | 1, 0xFF00FF0F},
      {"565 green 1", kRgb565, 1u << 5, 0xFF000700},
      {"24-bit RGB has no alpha", rgb888_format(), 0x332211, 0xFF112233},
      {"32-bit BGRA", kBgra8888, 0x80112233, 0x80112233},
  };
  for (const ColourCase& c : cases) {
    CL_PixelBuffer b(1, 1, c.format.bytes_pp(), c.format);
    put_value(b, 0, 0, c.value);
    EXPECT_EQ(b.read_pixel(0, 0), c.colour) << c.name;
  }
}

TEST(ReadPixel, IndexedPixelsReadTheirPaletteEntryWithAlpha) {
  CL_PixelBuffer b(3, 1, 3, CL_PixelFormat::index8());
  b.palette()[0] = 0x00FFFFFF;
  b.palette()[7] = 0x80102030;
  b.palette()[255] = 0xFF000001;
  const uint8_t indices[3] = {7, 0, 255};
  std::memcpy(b.get_data(), indices, 3);
  EXPECT_EQ(b.read_pixel(0, 0), 0x80102030u);
  EXPECT_EQ(b.read_pixel(1, 0), 0x00FFFFFFu);
  EXPECT_EQ(b.read_pixel(2, 0), 0xFF000001u);
}

TEST(PixelValue, KeepsTopBitsUnderEachMask) {
  struct Case {
    const char* name;
    CL_PixelFormat format;
    uint32_t colour;
    uint32_t value;
  };
  const Case cases[] = {
      {"32-bit stores R, G, B, A", CL_PixelFormat(), 0xFF010203, 0xFF030201},
      {"32-bit colour 0", CL_PixelFormat(), 0, 0},
      {"555 drops alpha and low bits", kRgb555, 0x80FF0080, 31u << 10 | 16},
      {"1555 keeps the alpha's top bit", kArgb1555, 0x80000000, 0x8000},
      {"1555 alpha 127 rounds down to clear", kArgb1555, 0x7F000000, 0},
      {"565", kRgb565, 0xFFFF8004, 31u << 11 | 32u << 5},
      {"24-bit RGB drops alpha", rgb888_format(), 0x7F112233, 0x332211},
  };
  for (const Case& c : cases) EXPECT_EQ(c.format.value_of(c.colour), c.value) << c.name;

  CL_PixelBuffer b(1, 1);
  put_value(b, 0, 0, CL_PixelFormat().value_of(0xFF010203));
  const uint8_t expected[4] = {1, 2, 3, 255};
  EXPECT_EQ(std::memcmp(b.get_data(), expected, 4), 0);
}

TEST(PixelBuffer, CopiedHandlesShareThePixels) {
  CL_PixelBuffer kept;
  {
    CL_PixelBuffer original(4, 4);
    kept = original;
    put_value(original, 2, 3, 0xFF332211);
    EXPECT_EQ(kept.get_data(), original.get_data());
  }
  // The original handle is gone; the pixels live on with the other one.
  EXPECT_EQ(kept.read_pixel(2, 3), 0xFF112233u);
  EXPECT_EQ(kept.get_width(), 4);
  EXPECT_EQ(kept.get_pitch(), 16);
}

TEST(PixelBuffer, RefusesSizesOverTheLimits) {
  EXPECT_NO_THROW(check_image_size(0, 0));
  EXPECT_NO_THROW(check_image_size(kMaxImageSide, 8192));  // exactly 1 GiB
  EXPECT_THROW(check_image_size(kMaxImageSide, 8193), CL_Error);
  EXPECT_THROW(check_image_size(kMaxImageSide + 1, 1), CL_Error);
  EXPECT_THROW(check_image_size(1, kMaxImageSide + 1), CL_Error);
  EXPECT_THROW(check_image_size(-1, 1), CL_Error);
  EXPECT_THROW(check_image_size(1, -1), CL_Error);

  // Widths whose 4-byte pitch would overflow an int are refused, not wrapped.
  EXPECT_THROW(CL_PixelBuffer(INT_MAX, 1), CL_Error);
  EXPECT_THROW(CL_PixelBuffer(-4, 1), CL_Error);
  // A pitch too small for a row, or negative, is refused.
  EXPECT_THROW(CL_PixelBuffer(4, 1, 15, CL_PixelFormat()), CL_Error);
  EXPECT_THROW(CL_PixelBuffer(4, 1, -16, CL_PixelFormat()), CL_Error);
  EXPECT_THROW(CL_PixelBuffer(1, 1 << 14, 1 << 17, CL_PixelFormat()), CL_Error);
}

TEST(CopyRect, RefusalsLeaveTheDestinationUntouched) {
  CL_PixelBuffer src(10, 10);
  fill_pattern(src, 1);
  CL_PixelBuffer dest(10, 10);
  fill_pattern(dest, 99);
  const std::vector<uint8_t> before = bytes_of(dest);

  const std::string same_size =
      "Source and destination rects must have same size. Scaled converting not supported.";
  EXPECT_EQ(copy_error(src, dest, Rect(0, 0, 10, 9), Rect(0, 0, 10, 10)), same_size);
  EXPECT_EQ(copy_error(src, dest, Rect(0, 0, 9, 10), Rect(0, 0, 10, 10)), same_size);
  EXPECT_EQ(bytes_of(dest), before);

  CL_PixelBuffer indexed(10, 10, 10, CL_PixelFormat::index8());
  fill_pattern(indexed, 5);
  const std::vector<uint8_t> indexed_before = bytes_of(indexed);
  const std::string to_index = "Converting to indexed pixelformats not supported.";
  EXPECT_EQ(copy_error(src, indexed, Rect(0, 0, 10, 10), Rect(0, 0, 10, 10)), to_index);
  // The format is tested before the sizes.
  EXPECT_EQ(copy_error(src, indexed, Rect(0, 0, 10, 9), Rect(0, 0, 10, 10)), to_index);
  EXPECT_EQ(bytes_of(indexed), indexed_before);
}

TEST(CopyRect, MovesTheSourceRectToTheDestinationRectOnly) {
  CL_PixelBuffer src(6, 5);
  fill_pattern(src, 3);
  // Pitch 36 for 8 pixels: 4 spare bytes per row that a copy must not touch.
  CL_PixelBuffer dest(8, 6, 36, CL_PixelFormat());
  fill_pattern(dest, 200);
  const CL_PixelBuffer before(8, 6, 36, CL_PixelFormat());
  std::memcpy(before.get_data(), dest.get_data(), 36 * 6);

  const Rect s(2, 1, 5, 4);
  const Rect d(4, 2, 7, 5);
  src.copy_rect(dest, d, s);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inside = x >= d.left && x < d.right && y >= d.top && y < d.bottom;
      const uint32_t expected =
          inside ? src.read_pixel(x - d.left + s.left, y - d.top + s.top) : before.read_pixel(x, y);
      EXPECT_EQ(dest.read_pixel(x, y), expected) << x << "," << y;
    }
    EXPECT_EQ(std::memcmp(dest.get_data() + y * 36 + 32, before.get_data() + y * 36 + 32, 4), 0);
  }
}

TEST(CopyRect, AZeroRectIsEmptyAndCopyWholeCopiesEveryPixel) {
  CL_PixelBuffer src(5, 5);
  fill_pattern(src, 11);
  CL_PixelBuffer dest(5, 5);
  fill_pattern(dest, 99);
  const std::vector<uint8_t> before = bytes_of(dest);
  // No rect means "the whole image": an empty one copies nothing, and one
  // of another size is refused like any other.
  src.copy_rect(dest, Rect(0, 0, 0, 0), Rect(0, 0, 0, 0));
  EXPECT_EQ(bytes_of(dest), before);
  EXPECT_EQ(copy_error(src, dest, Rect(0, 0, 3, 4), Rect(0, 0, 0, 0)),
            "Source and destination rects must have same size. Scaled converting not supported.");
  EXPECT_EQ(bytes_of(dest), before);

  src.copy_whole(dest);
  EXPECT_EQ(bytes_of(dest), bytes_of(src));
}

// Every pixel must read the same after conversion into the program's format
// as it does in its own (the bounds scan of a frame-sheet cell depends on it).
TEST(CopyRect, ConversionIntoTheProgramFormatKeepsEveryColour) {
  struct Case {
    const char* name;
    CL_PixelFormat format;
  };
  const Case cases[] = {
      {"program format", CL_PixelFormat()},
      {"24-bit RGB", rgb888_format()},
      {"BGRA", kBgra8888},
      {"555", kRgb555},
      {"1555", kArgb1555},
      {"565", kRgb565},
      {"indexed", CL_PixelFormat::index8()},
  };
  for (const Case& c : cases) {
    const int w = 7;
    const int h = 3;
    CL_PixelBuffer src(w, h, w * c.format.bytes_pp() + 1, c.format);
    fill_pattern(src, 17);
    for (uint32_t i = 0; i < 256; ++i) src.palette()[i] = i << 24 | (i * 0x10203u & 0xFFFFFF);
    CL_PixelBuffer dest(w, h);
    src.copy_rect(dest, Rect(0, 0, w, h), Rect(0, 0, w, h));
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        EXPECT_EQ(dest.read_pixel(x, y), src.read_pixel(x, y)) << c.name << " " << x << "," << y;
      }
    }
  }
}

TEST(CopyRect, IntoRgbKeepsTheChannelsAndDropsAlpha) {
  CL_PixelBuffer src(2, 1);
  put_value(src, 0, 0, CL_PixelFormat().value_of(0x40102030));
  put_value(src, 1, 0, CL_PixelFormat().value_of(0x00FFEEDD));
  CL_PixelBuffer rgb(2, 1, 6, rgb888_format());
  src.copy_whole(rgb);
  const uint8_t expected[6] = {0x10, 0x20, 0x30, 0xFF, 0xEE, 0xDD};
  EXPECT_EQ(std::memcmp(rgb.get_data(), expected, 6), 0);

  // Back into the program's format the pixels are opaque.
  CL_PixelBuffer back(2, 1);
  rgb.copy_whole(back);
  EXPECT_EQ(back.read_pixel(0, 0), 0xFF102030u);
  EXPECT_EQ(back.read_pixel(1, 0), 0xFFFFEEDDu);
}

TEST(CopyRect, SameFormatCopiesKeepBitsNoMaskCovers) {
  // Bit 15 of a 555 pixel is under no mask; converting through the colour
  // would lose it, a same-format copy must not.
  CL_PixelBuffer src(2, 1, 4, kRgb555);
  put_value(src, 0, 0, 0xFFFF);
  put_value(src, 1, 0, 0x8001);
  CL_PixelBuffer dest(2, 1, 4, kRgb555);
  src.copy_rect(dest, Rect(0, 0, 2, 1), Rect(0, 0, 2, 1));
  EXPECT_EQ(bytes_of(dest), bytes_of(src));
}

TEST(CopyRect, ConvertsIntoNarrowerMaskedFormats) {
  CL_PixelBuffer src(1, 1);
  put_value(src, 0, 0, CL_PixelFormat().value_of(0x80FF0880));
  CL_PixelBuffer dest(1, 1, 2, kArgb1555);
  src.copy_rect(dest, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1));
  EXPECT_EQ(dest.get_data()[0] | dest.get_data()[1] << 8, 0x8000 | 31 << 10 | 1 << 5 | 16);
}

}  // namespace
