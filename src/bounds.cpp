#include "bounds.h"

#include <cstring>

#include "cl/assert.h"

bool is_transparent(uint32_t colour, const PixelRule& rule) {
  if (colour >> 24 <= rule.alpha_threshold) return true;
  // The key carries alpha 255, so a partly transparent pixel of the key's
  // colour still counts as drawn.
  return rule.use_colour_key && colour == rule.colour_key;
}

namespace {

// The pixels of one row, read left to right through a pointer: a plain
// byte test in the program's own 32-bit format, read_pixel for the rest.
class RowReader {
 public:
  RowReader(const CL_PixelBuffer& image, const PixelRule& rule)
      : image_(image), rule_(rule), fast_(image.get_format().is_rgba8888()) {}

  // The first opaque x in [from, to) of row y, or `to` when there is none.
  int32_t first_opaque(int32_t y, int32_t from, int32_t to) const {
    if (fast_) {
      const uint8_t* p = row(y) + static_cast<size_t>(from) * 4;
      for (int32_t x = from; x < to; ++x, p += 4) {
        if (opaque_bytes(p)) return x;
      }
      return to;
    }
    for (int32_t x = from; x < to; ++x) {
      if (!is_transparent(image_.read_pixel(x, y), rule_)) return x;
    }
    return to;
  }

  // The last opaque x in [from, to) of row y, plus 1; `from` when there is
  // none. Reads from the right, and so only what lies right of it.
  int32_t last_opaque_end(int32_t y, int32_t from, int32_t to) const {
    if (fast_) {
      const uint8_t* p = row(y) + static_cast<size_t>(to) * 4;
      for (int32_t x = to; x > from; --x) {
        p -= 4;
        if (opaque_bytes(p)) return x;
      }
      return from;
    }
    for (int32_t x = to; x > from; --x) {
      if (!is_transparent(image_.read_pixel(x - 1, y), rule_)) return x;
    }
    return from;
  }

 private:
  const uint8_t* row(int32_t y) const {
    return image_.get_data() + static_cast<size_t>(y) * image_.get_pitch();
  }

  // Bytes R, G, B, A of the program's format, against the rule. A
  // threshold of 0 makes the first test the plain alpha-0 test, at the
  // same cost.
  bool opaque_bytes(const uint8_t* p) const {
    if (p[3] <= rule_.alpha_threshold) return false;
    if (!rule_.use_colour_key) return true;
    const uint32_t colour =
        uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    return colour != rule_.colour_key;
  }

  const CL_PixelBuffer& image_;
  const PixelRule& rule_;
  const bool fast_;
};

}  // namespace

BoundsResult find_opaque_bounds(const CL_PixelBuffer& image, const PixelRule& rule) {
  return find_opaque_bounds(image, Rect(0, 0, image.get_width(), image.get_height()), rule);
}

BoundsResult find_opaque_bounds(const CL_PixelBuffer& image, const Rect& area,
                                const PixelRule& rule) {
  const RowReader rows(image, rule);
  const int32_t from = area.left;
  const int32_t to = area.right;
  BoundsResult result;

  // Memory is read in order, row by row, which keeps a large image's
  // margins in the cache. The top and bottom come first, by whole rows;
  // then each row between them is read only outside the left and right
  // edges found so far, so the drawn inside of an image is not read.
  int32_t top = area.top;
  int32_t left = to;
  while (top < area.bottom && (left = rows.first_opaque(top, from, to)) == to) ++top;
  if (top == area.bottom) {
    const int32_t x = area.get_width() / 2;
    const int32_t y = area.get_height() / 2;
    result.rect = Rect(x, y, x, y);
    return result;
  }
  result.found = true;
  int32_t right = rows.last_opaque_end(top, left, to);
  int32_t bottom = area.bottom;
  while (bottom - 1 > top && rows.first_opaque(bottom - 1, from, to) == to) --bottom;

  for (int32_t y = top + 1; y < bottom; ++y) {
    left = rows.first_opaque(y, from, left);
    right = rows.last_opaque_end(y, right, to);
  }
  result.rect = Rect(left - from, top - area.top, right - from, bottom - area.top);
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
  const uint32_t value = format.value_of(colour);
  const uint8_t word[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};

  uint8_t* const data = pPixelBuffer->get_data();
  const int pitch = pPixelBuffer->get_pitch();
  const int height = pPixelBuffer->get_height();
  // The whole pitch is filled, bytes behind a row's last pixel included.
  const int words = pitch / 4;
  for (int y = 0; y < height; ++y) {
    uint8_t* out = data + static_cast<size_t>(y) * pitch;
    for (int i = 0; i < words; ++i, out += 4) std::memcpy(out, word, 4);
  }
}
