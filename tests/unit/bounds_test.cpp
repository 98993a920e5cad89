#include "bounds.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/regex.h"

namespace {

struct Dot {
  int x;
  int y;
  uint32_t colour = 0xFF000000;
};

void put(const CL_PixelBuffer& b, int x, int y, uint32_t colour) {
  const uint32_t v = b.get_format().value_of(colour);
  std::memcpy(b.get_data() + static_cast<size_t>(y) * b.get_pitch() + static_cast<size_t>(x) * 4,
              &v, 4);
}

// A 32-bit image, transparent black except for the dots.
CL_PixelBuffer image(int w, int h, const std::vector<Dot>& dots, uint32_t background = 0) {
  CL_PixelBuffer b(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) put(b, x, y, background);
  }
  for (const Dot& d : dots) put(b, d.x, d.y, d.colour);
  return b;
}

constexpr uint32_t kMagenta = 0xFFFF00FF;
constexpr PixelRule kNoKey{};
constexpr PixelRule kMagentaKey{true, kMagenta};

TEST(IsTransparent, OnlyAlphaZeroWithoutAKey) {
  EXPECT_TRUE(is_transparent(0x00000000, kNoKey));
  EXPECT_TRUE(is_transparent(0x00FFFFFF, kNoKey));
  EXPECT_FALSE(is_transparent(0x01000000, kNoKey));  // alpha 1 is already drawn
  EXPECT_FALSE(is_transparent(0xFFFF00FF, kNoKey));
  EXPECT_FALSE(is_transparent(0x80FF00FF, kNoKey));
}

TEST(ColourKey, KeyMatchesOnlyTheOpaqueKeyColour) {
  struct Case {
    uint32_t colour;
    bool transparent;
  };
  const Case cases[] = {
      {0xFFFF00FF, true},                       // the key itself
      {0x80FF00FF, false},                      // the key's colour, half transparent
      {0xFEFF00FF, false}, {0x00FF00FF, true},  // transparent by its alpha
      {0xFFFF00FE, false},                      // one blue step off
      {0xFF000000, false}, {0x00000000, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_transparent(c.colour, kMagentaKey), c.transparent) << std::hex << c.colour;
}

// The threshold moves the line between empty and drawn, and the key
// stays a test of its own beside it.
TEST(AlphaThreshold, PixelsUpToTheThresholdAreEmpty) {
  struct Case {
    uint32_t colour;
    uint32_t threshold;
    bool keyed;
    bool transparent;
  };
  const Case cases[] = {
      {0x00123456, 0, false, true},    {0x01123456, 0, false, false},
      {0x01123456, 1, false, true},    {0x0A123456, 10, false, true},
      {0x0B123456, 10, false, false},  {0xFE123456, 254, false, true},
      {0xFF123456, 254, false, false}, {0xFFFF00FF, 254, true, true},  // the key
      {0x0AFF00FF, 10, true, true},  // faint key colour: by its alpha
      {0x0BFF00FF, 10, true, false},   {0xFFFF00FE, 10, true, false},
  };
  for (const Case& c : cases) {
    const PixelRule rule{c.keyed, kMagenta, c.threshold};
    EXPECT_EQ(is_transparent(c.colour, rule), c.transparent)
        << std::hex << c.colour << " at threshold " << std::dec << c.threshold;
  }
}

// Faint dots around a drawn one, each of its own alpha: every threshold
// step that passes a dot's alpha drops that dot, and no other, from the rect.
TEST(AlphaThreshold, TheRectShrinksExactlyWithTheThreshold) {
  const CL_PixelBuffer b = image(20, 12,
                                 {{0, 5, 0x01FFFFFF},     // left edge, alpha 1
                                  {9, 0, 0x0A00FF00},     // top edge, alpha 10
                                  {19, 7, 0x0B0000FF},    // right edge, alpha 11
                                  {4, 11, 0xFEFF0000},    // bottom edge, alpha 254
                                  {10, 6, 0xFF808080}});  // opaque middle
  const struct {
    uint32_t threshold;
    Rect rect;
  } cases[] = {
      {0, Rect(0, 0, 20, 12)},   {1, Rect(4, 0, 20, 12)},  {9, Rect(4, 0, 20, 12)},
      {10, Rect(4, 6, 20, 12)},  {11, Rect(4, 6, 11, 12)}, {253, Rect(4, 6, 11, 12)},
      {254, Rect(10, 6, 11, 7)},
  };
  for (const auto& c : cases) {
    const PixelRule rule{false, 0, c.threshold};
    const BoundsResult r = find_opaque_bounds(b, rule);
    EXPECT_EQ(r.rect, c.rect) << "threshold " << c.threshold;
    EXPECT_TRUE(r.found) << "threshold " << c.threshold;
  }
  // Nothing above 254 but the middle: without it, the image is blank.
  const CL_PixelBuffer faint = image(20, 12, {{0, 5, 0x01FFFFFF}, {4, 11, 0xFEFF0000}});
  const BoundsResult blank = find_opaque_bounds(faint, PixelRule{false, 0, 254});
  EXPECT_EQ(blank.rect, Rect(10, 6, 10, 6));
  EXPECT_FALSE(blank.found);
}

struct BoundsCase {
  const char* name;
  int w;
  int h;
  std::vector<Dot> dots;
  Rect rect;
  bool found;
};

TEST(FindOpaqueBounds, ExactBoxOrCentrePoint) {
  const BoundsCase cases[] = {
      {"one pixel inside", 16, 8, {{7, 3}}, Rect(7, 3, 8, 4), true},
      {"top-left corner", 10, 10, {{0, 0}}, Rect(0, 0, 1, 1), true},
      {"bottom-right corner", 10, 10, {{9, 9}}, Rect(9, 9, 10, 10), true},
      {"the other two corners", 10, 10, {{0, 9}, {9, 0}}, Rect(0, 0, 10, 10), true},
      {"one pixel on each edge", 10, 8, {{0, 5}, {9, 2}, {4, 0}, {6, 7}}, Rect(0, 0, 10, 8), true},
      // The extreme columns and rows come from different pixels.
      {"diagonal pair", 12, 10, {{8, 1}, {2, 7}}, Rect(2, 1, 9, 8), true},
      {"left pixel lowest", 12, 10, {{3, 8}, {5, 2}, {9, 4}}, Rect(3, 2, 10, 9), true},
      {"one column", 1, 5, {{0, 4}}, Rect(0, 4, 1, 5), true},
      {"one row", 5, 1, {{4, 0}}, Rect(4, 0, 5, 1), true},
      {"alpha 1 black", 4, 4, {{2, 1, 0x01000000}}, Rect(2, 1, 3, 2), true},
      {"opaque magenta without a key", 4, 4, {{1, 2, 0xFFFF00FF}}, Rect(1, 2, 2, 3), true},
      {"blank 5 x 3", 5, 3, {}, Rect(2, 1, 2, 1), false},
      {"blank 1 x 1", 1, 1, {}, Rect(0, 0, 0, 0), false},
      {"white of alpha 0", 6, 4, {{3, 3, 0x00FFFFFF}}, Rect(3, 2, 3, 2), false},
      {"no columns", 0, 10, {}, Rect(0, 5, 0, 5), false},
      {"no rows", 7, 0, {}, Rect(3, 0, 3, 0), false},
  };
  for (const BoundsCase& c : cases) {
    const BoundsResult r = find_opaque_bounds(image(c.w, c.h, c.dots), kNoKey);
    EXPECT_EQ(r.rect, c.rect) << c.name;
    EXPECT_EQ(r.found, c.found) << c.name;
  }
}

TEST(FindOpaqueBounds, FullyOpaqueImageIsItsWholeRect) {
  const BoundsResult r = find_opaque_bounds(image(64, 32, {}, 0xFF123456), kNoKey);
  EXPECT_EQ(r.rect, Rect(0, 0, 64, 32));
  EXPECT_TRUE(r.found);
}

TEST(FindOpaqueBounds, ReadsOtherFormatsThroughTheirColours) {
  // 24-bit RGB has no alpha: every pixel is drawn, black ones included.
  const CL_PixelBuffer rgb(5, 4, 15, rgb888_format());
  EXPECT_EQ(find_opaque_bounds(rgb, kNoKey).rect, Rect(0, 0, 5, 4));
}

// The bounds a plain scan of every pixel of the area finds.
BoundsResult full_scan(const CL_PixelBuffer& b, const Rect& area, const PixelRule& rule) {
  Rect box(area.right, area.bottom, area.left, area.top);
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (is_transparent(b.read_pixel(x, y), rule)) continue;
      box = Rect(std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                 std::max(box.bottom, y + 1));
    }
  }
  BoundsResult r;
  r.found = box.right > box.left;
  const int w = area.get_width();
  const int h = area.get_height();
  r.rect = r.found ? Rect(box.left - area.left, box.top - area.top, box.right - area.left,
                          box.bottom - area.top)
                   : Rect(w / 2, h / 2, w / 2, h / 2);
  return r;
}

// The search reads rows in memory order and skips what it has already
// bounded; a plain scan of every pixel must agree with it on any image,
// and on any area of one, as frame-sheet mode measures its cells, under
// every rule: key or none, and alpha thresholds below, at and above the
// alphas the images hold.
TEST(FindOpaqueBounds, AgreesWithAFullScanOnScatteredPixels) {
  const PixelRule key{true, 0xFFFF00FF};
  // Thresholds on both sides of the faint colours' alphas, alone and with
  // the key.
  const PixelRule rules[] = {kNoKey,
                             key,
                             {false, 0, 1},
                             {false, 0, 10},
                             {true, 0xFFFF00FF, 10},
                             {false, 0, 0x80},
                             {true, 0xFFFF00FF, 254}};
  uint32_t seed = 1;
  const auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  const uint32_t colours[] = {0x00000000, 0x00FF00FF, 0xFFFF00FF, 0x01000000, 0xFF123456,
                              0x80FF00FF, 0x0A00FF00, 0x0BFFFFFF, 0xFE000000, 0x7F123456};
  constexpr uint32_t kColours = sizeof colours / sizeof colours[0];
  for (int round = 0; round < 400; ++round) {
    const int w = static_cast<int>(next(40));
    const int h = static_cast<int>(next(40));
    const int dots = static_cast<int>(next(6));
    std::vector<Dot> list;
    for (int d = 0; d < dots && w > 0 && h > 0; ++d) {
      list.push_back(Dot{static_cast<int>(next(static_cast<uint32_t>(w))),
                         static_cast<int>(next(static_cast<uint32_t>(h))),
                         colours[next(kColours)]});
    }
    const uint32_t backgrounds[] = {0xFFFF00FF, 0, 0x0A123456, 0};
    const CL_PixelBuffer b = image(w, h, list, backgrounds[round % 4]);

    const int left = static_cast<int>(next(static_cast<uint32_t>(w + 1)));
    const int top = static_cast<int>(next(static_cast<uint32_t>(h + 1)));
    const Rect area(left, top, left + static_cast<int>(next(static_cast<uint32_t>(w - left + 1))),
                    top + static_cast<int>(next(static_cast<uint32_t>(h - top + 1))));
    const Rect whole(0, 0, w, h);
    for (const PixelRule& rule : rules) {
      SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(w) + " x " +
                   std::to_string(h) + ", threshold " + std::to_string(rule.alpha_threshold) +
                   (rule.use_colour_key ? ", key" : ""));
      const BoundsResult expected = full_scan(b, whole, rule);
      const BoundsResult r = find_opaque_bounds(b, rule);
      ASSERT_EQ(r.found, expected.found);
      ASSERT_EQ(r.rect, expected.rect);

      SCOPED_TRACE("area [" + std::to_string(area.left) + ", " + std::to_string(area.top) + ", " +
                   std::to_string(area.right) + ", " + std::to_string(area.bottom) + "]");
      const BoundsResult in_area = full_scan(b, area, rule);
      const BoundsResult a = find_opaque_bounds(b, area, rule);
      ASSERT_EQ(a.found, in_area.found);
      ASSERT_EQ(a.rect, in_area.rect);
    }
  }
}

TEST(FindOpaqueBounds, AnAreaIsMeasuredAsAnImageOfItsOwn) {
  // Dots in the cells of a grid of 3 x 3 cells of 4 x 2 pixels.
  const CL_PixelBuffer b = image(12, 6, {{4, 4, 0xFF0000FF}, {7, 5, 0xFF00FF00}, {9, 1}, {2, 0}});
  const struct {
    Rect area;
    Rect rect;
    bool found;
  } cases[] = {
      {Rect(4, 4, 8, 6), Rect(0, 0, 4, 2), true},    // the cell's two corners
      {Rect(8, 0, 12, 2), Rect(1, 1, 2, 2), true},   // one pixel
      {Rect(0, 0, 4, 2), Rect(2, 0, 3, 1), true},    // on the area's top edge
      {Rect(4, 0, 8, 2), Rect(2, 1, 2, 1), false},   // blank: the area's centre
      {Rect(8, 4, 12, 6), Rect(2, 1, 2, 1), false},  // beside drawn pixels
      {Rect(5, 4, 7, 6), Rect(1, 1, 1, 1), false},   // between them
      {Rect(4, 4, 4, 6), Rect(0, 1, 0, 1), false},   // no columns
      {Rect(0, 0, 12, 6), Rect(2, 0, 10, 6), true},  // the whole image
  };
  for (const auto& c : cases) {
    const BoundsResult r = find_opaque_bounds(b, c.area, kNoKey);
    EXPECT_EQ(r.rect, c.rect) << c.area.left << "," << c.area.top;
    EXPECT_EQ(r.found, c.found) << c.area.left << "," << c.area.top;
  }
}

TEST(ColourKey, KeyColouredMarginsAreTrimmed) {
  // A frame of opaque magenta around one drawn pixel and one half-transparent
  // magenta pixel, which still counts.
  const CL_PixelBuffer b = image(9, 7, {{3, 2, 0xFF00FF00}, {6, 5, 0x80FF00FF}}, kMagenta);
  const BoundsResult r = find_opaque_bounds(b, kMagentaKey);
  EXPECT_EQ(r.rect, Rect(3, 2, 7, 6));
  EXPECT_TRUE(r.found);

  const BoundsResult blank = find_opaque_bounds(image(9, 7, {}, kMagenta), kMagentaKey);
  EXPECT_EQ(blank.rect, Rect(4, 3, 4, 3));
  EXPECT_FALSE(blank.found);
}

TEST(UnionRect, SmallestRectHoldingBoth) {
  struct Case {
    Rect a;
    Rect b;
    Rect joined;
  };
  const Case cases[] = {
      {Rect(10, 5, 60, 40), Rect(20, 0, 90, 30), Rect(10, 0, 90, 40)},
      {Rect(20, 0, 90, 30), Rect(10, 5, 60, 40), Rect(10, 0, 90, 40)},
      {Rect(1, 2, 3, 4), Rect(1, 2, 3, 4), Rect(1, 2, 3, 4)},
      {Rect(0, 0, 100, 100), Rect(10, 10, 20, 20), Rect(0, 0, 100, 100)},
      // An empty rect still pulls the union out to where it lies.
      {Rect(3, 1, 10, 10), Rect(16, 16, 16, 16), Rect(3, 1, 16, 16)},
      {Rect(16, 16, 16, 16), Rect(20, 20, 30, 30), Rect(16, 16, 30, 30)},
  };
  for (const Case& c : cases) EXPECT_EQ(union_rect(c.a, c.b), c.joined);
}

TEST(ClearBuffer, ColourZeroZeroesEveryByte) {
  CL_PixelBuffer b = image(3, 2, {}, 0xABABABAB);
  clear_buffer(&b, 0);
  EXPECT_EQ(std::vector<uint8_t>(b.get_data(), b.get_data() + 24), std::vector<uint8_t>(24, 0));
}

TEST(ClearBuffer, FillsTheWholePitchWithTheStoredColour) {
  // Pitch 18 for 3 pixels: four whole words a row are filled, the last two
  // bytes of a row are not part of any word.
  CL_PixelBuffer b(3, 2, 18, CL_PixelFormat());
  std::memset(b.get_data(), 0xEE, 36);
  clear_buffer(&b, 0x80FF0102);
  for (int y = 0; y < 2; ++y) {
    const uint8_t* row = b.get_data() + y * 18;
    for (int i = 0; i < 4; ++i) {
      const uint8_t expected[4] = {0xFF, 0x01, 0x02, 0x80};  // R, G, B, A
      EXPECT_EQ(std::memcmp(row + 4 * i, expected, 4), 0) << "row " << y << " word " << i;
    }
    EXPECT_EQ(row[16], 0xEE);
    EXPECT_EQ(row[17], 0xEE);
  }
}

TEST(ClearBufferDeathTest, FailedChecksReportFileLineAndText) {
  // The report goes to standard output; the death test matches standard error.
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        clear_buffer(nullptr, 0);
      },
      "ClanLib Assert: .*bounds\\.cpp, line " RE_DIGITS
      ": 'pPixelBuffer && \"Invalid buffer!\"' failed\\.");
  CL_PixelBuffer rgb(2, 2, 6, rgb888_format());
  EXPECT_DEATH(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        clear_buffer(&rgb, 0);
      },
      "ClanLib Assert: .*bounds\\.cpp, line " RE_DIGITS
      ": 'bytes_pp == 4 && \"We only support 32 bit 8888 "
      "format right now\\.\"' failed\\.");
}

}  // namespace
