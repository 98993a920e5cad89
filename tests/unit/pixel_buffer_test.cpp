#include "image/pixel_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cl/error.h"

namespace {

// Stores a little-endian pixel value of the format's size at (x, y).
void put_value(const CL_PixelBuffer& b, int x, int y, uint32_t value) {
  // The row offset uses the pitch and the column offset the pixel size, so padded rows and 3-byte
  // pixels work too: 0x332211 is stored as 11 22 33. x and y must lie inside the buffer.
  const int bpp = b.get_format().bytes_pp();
  uint8_t* p = b.get_data() + static_cast<size_t>(y) * b.get_pitch() + static_cast<size_t>(x) * bpp;
  for (int i = 0; i < bpp; ++i, value >>= 8) p[i] = static_cast<uint8_t>(value);
}

// Takes pitch times height bytes, spare bytes at the row ends included, so comparing two snapshots
// also catches a stray write outside the pixels.
std::vector<uint8_t> bytes_of(const CL_PixelBuffer& b) {
  const uint8_t* p = b.get_data();
  return std::vector<uint8_t>(p, p + static_cast<size_t>(b.get_pitch()) * b.get_height());
}

// Fills every byte with a position-dependent pattern, so that misplaced or
// swapped bytes show up.
void fill_pattern(const CL_PixelBuffer& b, uint8_t seed) {
  uint8_t* p = b.get_data();
  const size_t n = static_cast<size_t>(b.get_pitch()) * b.get_height();
  // i * 37 alone would repeat after 256 bytes; the i >> 3 term makes byte i + 256 differ from byte
  // i by 32.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 37 + (i >> 3));
}

// Returns the message of a refused copy, or an empty string when the copy went through, so a
// refusal that fails to happen shows up as a mismatch.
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
  // The pixel above the written one still reads 0, which also relies on a new buffer starting out
  // zeroed.
  EXPECT_EQ(b.read_pixel(1, 0), 0u);
}

TEST(ReadPixel, RgbPixelsReadOpaque) {
  // 24-bit RGB has no alpha.
  CL_PixelBuffer b(1, 1, 3, rgb888_format());
  put_value(b, 0, 0, 0x332211);
  EXPECT_EQ(b.read_pixel(0, 0), 0xFF112233u);
}

TEST(PixelValue, StoresTheChannelsInMemoryOrder) {
  struct Case {
    const char* name;
    CL_PixelFormat format;
    uint32_t colour;
    uint32_t value;
  };
  const Case cases[] = {
      {"32-bit stores R, G, B, A", CL_PixelFormat(), 0xFF010203, 0xFF030201},
      {"32-bit colour 0", CL_PixelFormat(), 0, 0},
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
    // Written after the assignment, so kept can see this pixel only if both handles share one
    // block of memory.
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
  // 8192 rows at 4 bytes a pixel reach 1 GiB when a side is 32768, and the limit itself is still
  // allowed; one more row is refused below.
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
  // The sides are small enough, but 2^14 rows of 2^17 bytes make 2^31, so the size limit has to
  // count the pitch and not just the pixels.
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
}

TEST(CopyRect, MovesTheSourceRectToTheDestinationRectOnly) {
  CL_PixelBuffer src(6, 5);
  fill_pattern(src, 3);
  // Pitch 36 for 8 pixels: 4 spare bytes per row that a copy must not touch.
  CL_PixelBuffer dest(8, 6, 36, CL_PixelFormat());
  fill_pattern(dest, 200);
  // A separate buffer filled by memcpy is needed, because assigning dest to another handle would
  // share its pixels and before would change along with it.
  const CL_PixelBuffer before(8, 6, 36, CL_PixelFormat());
  std::memcpy(before.get_data(), dest.get_data(), 36 * 6);

  // Right and bottom are exclusive, so both rects are 3 x 3. Destination (4, 2) takes source (2,
  // 1), and (6, 4) takes (4, 3).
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
    // Eight pixels fill bytes 0 to 31 of a row; bytes 32 to 35 are the spare ones.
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
  };
  for (const Case& c : cases) {
    const int w = 7;
    const int h = 3;
    CL_PixelBuffer src(w, h, w * c.format.bytes_pp() + 1, c.format);
    fill_pattern(src, 17);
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

}  // namespace
