/*
 * Serialises an Image into a byte vector in one forward pass: file header, info header, palette,
 * gap, then pixel rows. The append helpers emit little-endian values byte by byte, so the host's
 * byte order doesn't matter. Header fields are written as given, and only the file size is patched
 * in afterwards.
 */
#include "support/bmp_file.h"

#include <cstdlib>

namespace bmpfile {

namespace {

void append_u16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void append_u32(std::vector<uint8_t>& out, uint32_t v) {
  append_u16(out, v & 0xFFFF);
  append_u16(out, v >> 16);
}

void append_pixel(std::vector<uint8_t>& out, uint16_t bits, uint32_t v) {
  switch (bits) {
    case 8:
      out.push_back(static_cast<uint8_t>(v));
      break;
    case 16:
      append_u16(out, v);
      break;
    case 24:
      // Writes four bytes, then drops the highest: 0xXXRRGGBB leaves B, G, R.
      append_u32(out, v);
      out.pop_back();
      break;
    default:
      append_u32(out, v);
  }
}

}  // namespace

std::vector<uint8_t> encode(const Image& image) {
  const uint32_t palette_bytes = static_cast<uint32_t>(image.palette.size() * 4);
  // With a 40-byte info header, no palette and no gap this is 54.
  const uint32_t data_offset = 14 + image.info_size + palette_bytes + image.gap;

  std::vector<uint8_t> out;
  out.push_back('B');
  out.push_back('M');
  append_u32(out, 0);  // file size, filled in at the end
  append_u32(out, 0);
  append_u32(out, data_offset);

  append_u32(out, image.info_size);
  append_u32(out, static_cast<uint32_t>(image.width));
  append_u32(out, static_cast<uint32_t>(image.height));
  append_u16(out, 1);
  append_u16(out, image.bits);
  append_u32(out, image.compression);
  append_u32(out, 0);     // image size
  append_u32(out, 2835);  // 72 dpi, both ways
  append_u32(out, 2835);
  append_u32(out, image.colours_used);
  append_u32(out, 0);  // important colours
  out.resize(14 + image.info_size, 0);

  for (const uint32_t entry : image.palette) append_u32(out, entry & 0xFFFFFF);
  out.resize(out.size() + image.gap, 0xEE);

  const size_t rows = static_cast<size_t>(std::abs(image.height));
  const size_t width = image.width > 0 ? static_cast<size_t>(image.width) : 0;
  for (size_t stored = 0; stored < rows; ++stored) {
    // Bottom-up storage flips the order: with 3 rows, stored row 0 is image row 2.
    const size_t y = image.height < 0 ? stored : rows - 1 - stored;
    for (size_t x = 0; x < width; ++x)
      append_pixel(out, image.bits, image.pixels.at(y * width + x));
    const bool last = stored + 1 == rows;
    // Padding counts from data_offset, since the pixels may start at an unaligned offset such as
    // 54. Three 24-bit pixels take 9 bytes and get 3 zeros.
    if (!last || image.pad_last_row) {
      while ((out.size() - data_offset) % 4 != 0) out.push_back(0);
    }
  }
  put_u32le(out, 2, static_cast<uint32_t>(out.size()));
  return out;
}

}  // namespace bmpfile
