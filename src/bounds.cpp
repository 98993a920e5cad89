#include "bounds.h"

#include <cstring>

#include "cl/assert.h"
#include "cl/error.h"

bool is_transparent(uint32_t colour, const PixelRule& rule) {
  if ((colour & 0xFF000000) == 0) return true;
  // The key carries alpha 255, so a partly transparent pixel of the key's
  // colour still counts as drawn.
  return rule.use_colour_key && colour == rule.colour_key;
}

namespace {

bool column_has_opaque(const CL_PixelBuffer& image, const PixelRule& rule, int32_t x,
                       int32_t top, int32_t bottom) {
  for (int32_t y = top; y < bottom; ++y) {
    if (!is_transparent(image.read_pixel(x, y), rule)) return true;
  }
  return false;
}

bool row_has_opaque(const CL_PixelBuffer& image, const PixelRule& rule, int32_t y,
                    int32_t left, int32_t right) {
  for (int32_t x = left; x < right; ++x) {
    if (!is_transparent(image.read_pixel(x, y), rule)) return true;
  }
  return false;
}

}  // namespace

BoundsResult find_opaque_bounds(const CL_PixelBuffer& image, const PixelRule& rule) {
  const int32_t width = image.get_width();
  const int32_t height = image.get_height();
  BoundsResult result;
  Rect& r = result.rect;
  r = Rect(0, 0, width, height);

  // Each edge moves inwards until its line holds an opaque pixel, and every
  // later edge scans only what the earlier ones left, so the drawn inside
  // of an image is never read. Only the left edge can tell a blank image:
  // when it runs out of columns, the other edges find nothing either.
  for (; r.left < r.right; ++r.left) {
    if (column_has_opaque(image, rule, r.left, r.top, r.bottom)) {
      result.found = true;
      break;
    }
  }
  while (r.right > r.left && !column_has_opaque(image, rule, r.right - 1, r.top, r.bottom)) --r.right;
  while (r.top < r.bottom && !row_has_opaque(image, rule, r.top, r.left, r.right)) ++r.top;
  while (r.bottom > r.top && !row_has_opaque(image, rule, r.bottom - 1, r.left, r.right)) --r.bottom;

  if (!result.found) r = Rect(width / 2, height / 2, width / 2, height / 2);
  return result;
}

Rect union_rect(const Rect& a, const Rect& b) {
  // Empty rects are joined like any other: a blank frame-sheet cell's
  // centre point is meant to stretch the union.
  return Rect(a.left < b.left ? a.left : b.left, a.top < b.top ? a.top : b.top,
              a.right > b.right ? a.right : b.right, a.bottom > b.bottom ? a.bottom : b.bottom);
}

void clear_buffer(CL_PixelBuffer* pPixelBuffer, uint32_t colour) {
  cl_assert(pPixelBuffer && "Invalid buffer!");
  const CL_PixelFormat& format = pPixelBuffer->get_format();
  const int bytes_pp = format.bytes_pp();
  cl_assert(bytes_pp == 4 && "We only support 32 bit 8888 format right now.");

  // Pixel values are little-endian in memory whatever the host's order.
  const uint32_t value = pixel_value(colour, format);
  const uint8_t word[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};

  pPixelBuffer->lock();
  uint8_t* const data = pPixelBuffer->get_data();
  const int pitch = pPixelBuffer->get_pitch();
  const int height = pPixelBuffer->get_height();
  // The whole pitch is filled, bytes behind a row's last pixel included.
  const int words = pitch / 4;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = data + static_cast<size_t>(y) * pitch;
    for (int i = 0; i < words; ++i, out += 4) std::memcpy(out, word, 4);
  }
  pPixelBuffer->unlock();
}

CL_PixelBuffer cut_cell(int32_t cols, int32_t rows, const CL_PixelBuffer& image, int32_t c,
                        int32_t r) {
  static const char* const kNotDivisible = "Image doesn't cleanly divide into requested cell size";
  const int32_t width = image.get_width();
  const int32_t height = image.get_height();
  // No count below 1 divides an image into cells; refusing them here also
  // keeps the divisions below defined.
  if (cols < 1 || rows < 1) throw CL_Error(kNotDivisible);
  const int32_t cw = width / cols;
  const int32_t ch = height / rows;
  if (cw * cols != width) throw CL_Error(kNotDivisible);
  if (ch * rows != height) throw CL_Error(kNotDivisible);

  CL_PixelBuffer cell(cw, ch);
  image.copy_rect(cell, Rect(0, 0, cw, ch), Rect(c * cw, r * ch, (c + 1) * cw, (r + 1) * ch));
  return cell;
}
