// Rect: a pixel rectangle with exclusive right and bottom edges, shared by
// the pixel buffers and the program's bounds code.
#pragma once

#include <cstdint>

struct Rect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;

  constexpr Rect() = default;
  constexpr Rect(int32_t l, int32_t t, int32_t r, int32_t b)
      : left(l), top(t), right(r), bottom(b) {}

  constexpr int32_t get_width() const { return right - left; }
  constexpr int32_t get_height() const { return bottom - top; }

  friend constexpr bool operator==(const Rect& a, const Rect& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  }
  friend constexpr bool operator!=(const Rect& a, const Rect& b) { return !(a == b); }
};
