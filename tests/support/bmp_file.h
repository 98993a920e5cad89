// Builds BMP files in memory for tests: every variant the reader takes, and
// with the header fields exposed so a test can forge a lying file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/le_bytes.h"

namespace bmpfile {

// Offsets of the header fields that tests overwrite.
constexpr size_t kDataOffsetField = 10;
constexpr size_t kInfoSizeField = 14;
constexpr size_t kWidthField = 18;
constexpr size_t kHeightField = 22;
constexpr size_t kBitsField = 28;
constexpr size_t kCompressionField = 30;
constexpr size_t kColoursUsedField = 46;

struct Image {
  int32_t width = 0;
  int32_t height = 0;  // written as it is: a negative one marks top-down rows
  uint16_t bits = 24;
  uint32_t compression = 0;
  // One value a pixel, rows from the top of the image down (the writer
  // stores them bottom-up): the palette index for 8 bits, the 16-bit word
  // for 16, and 0xXXRRGGBB for 24 and 32, XX being a 32-bit pixel's fourth
  // byte.
  std::vector<uint32_t> pixels;
  // Entries 0x00RRGGBB, written as B, G, R and a zero byte.
  std::vector<uint32_t> palette;
  uint32_t colours_used = 0;  // the header field, written as given
  uint32_t info_size = 40;    // larger sizes are padded out with zeros
  uint32_t gap = 0;           // bytes of 0xEE between palette and pixels
  bool pad_last_row = true;   // false leaves the final stored row unpadded
};

std::vector<uint8_t> encode(const Image& image);

}  // namespace bmpfile
