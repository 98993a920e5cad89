#include "edges.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/regex.h"

namespace {

// Pixels are written as colours 0xAARRGGBB and stored as bytes R, G, B, A.
uint8_t* at(const CL_PixelBuffer& b, int x, int y) {
  return b.get_data() + static_cast<size_t>(y) * b.get_pitch() + static_cast<size_t>(x) * 4;
}

void put(const CL_PixelBuffer& b, int x, int y, uint32_t colour) {
  uint8_t* p = at(b, x, y);
  p[0] = static_cast<uint8_t>(colour >> 16);
  p[1] = static_cast<uint8_t>(colour >> 8);
  p[2] = static_cast<uint8_t>(colour);
  p[3] = static_cast<uint8_t>(colour >> 24);
}

// A w x h buffer of the colours, row by row.
CL_PixelBuffer image(int w, int h, const std::vector<uint32_t>& colours) {
  CL_PixelBuffer b(w, h);
  for (int i = 0; i < w * h; ++i) put(b, i % w, i / w, colours[i]);
  return b;
}

std::vector<uint32_t> colours_of(const CL_PixelBuffer& b) {
  std::vector<uint32_t> out;
  for (int y = 0; y < b.get_height(); ++y) {
    for (int x = 0; x < b.get_width(); ++x) out.push_back(b.read_pixel(x, y));
  }
  return out;
}

std::vector<uint8_t> bytes_of(const CL_PixelBuffer& b) {
  const uint8_t* p = b.get_data();
  return std::vector<uint8_t>(p, p + static_cast<size_t>(b.get_pitch()) * b.get_height());
}

CL_PixelBuffer copy_of(const CL_PixelBuffer& b) {
  CL_PixelBuffer c(b.get_width(), b.get_height(), b.get_pitch(), b.get_format());
  std::memcpy(c.get_data(), b.get_data(), static_cast<size_t>(b.get_pitch()) * b.get_height());
  return c;
}

bool inside(const Rect& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The rule as it reads, on purpose without cleverness: each round looks at
// every pixel of the area against a copy of the image and of the filled
// marks from before the round. Stops early once a round fills nothing, as
// every later round would fill nothing too. Returns the number of pixels
// of the area filled at the end, alpha above 0 included.
int naive_bleed(const CL_PixelBuffer& b, const Rect& area, int rounds) {
  const int w = b.get_width();
  const int h = b.get_height();
  std::vector<bool> filled(static_cast<size_t>(w) * h);
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) filled[y * w + x] = at(b, x, y)[3] > 0;
  }
  for (int round = 0; round < rounds; ++round) {
    const CL_PixelBuffer before = copy_of(b);
    const std::vector<bool> filled_before = filled;
    bool changed = false;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        if (filled_before[y * w + x]) continue;
        int sum[3] = {0, 0, 0};
        int n = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || !inside(area, nx, ny) || !filled_before[ny * w + nx]) {
              continue;
            }
            for (int c = 0; c < 3; ++c) sum[c] += at(before, nx, ny)[c];
            ++n;
          }
        }
        if (n == 0) continue;
        for (int c = 0; c < 3; ++c) at(b, x, y)[c] = static_cast<uint8_t>((sum[c] + n / 2) / n);
        filled[y * w + x] = true;
        changed = true;
      }
    }
    if (!changed) break;
  }
  int count = 0;
  for (bool f : filled) count += f;
  return count;
}

// Colours of hand-made cases; T is transparent with leftover bytes, so that
// a pixel no round reaches shows that it kept them.
constexpr uint32_t T = 0x00010203;
constexpr uint32_t Red = 0xFFC80000;

struct BleedCase {
  const char* name;
  int w, h;
  std::vector<uint32_t> in;
  Rect area;
  int rounds;
  std::vector<uint32_t> out;
};

TEST(Bleed, HandMadeCases) {
  constexpr uint32_t r = 0x00C80000;  // Red, bled
  // clang-format off
  const BleedCase cases[] = {
      {"one round reaches the 8 neighbours only", 5, 3,
       {T, T, T,   T, T,
        T, T, Red, T, T,
        T, T, T,   T, T},
       Rect(0, 0, 5, 3), 1,
       {T, r, r,   r, T,
        T, r, Red, r, T,
        T, r, r,   r, T}},
      {"the second round reaches the next ring", 5, 1,
       {Red, T, T, T, T}, Rect(0, 0, 5, 1), 2,
       {Red, r, r, T, T}},
      {"0 rounds change nothing", 3, 1,
       {Red, T, T}, Rect(0, 0, 3, 1), 0,
       {Red, T, T}},
      {"the mean rounds half up: (0 + 255 + 1) / 2, (0 + 1 + 1) / 2, (0 + 2 + 1) / 2", 3, 1,
       {0xFF000000, T, 0xFFFF0102}, Rect(0, 0, 3, 1), 1,
       {0xFF000000, 0x00800101, 0xFFFF0102}},
      {"thirds round to nearest: 4 / 3 gives 1, 5 / 3 gives 2, 3 / 3 gives 1", 2, 2,
       {0xFF010101, 0xFF010201,
        0xFF020201, T},
       Rect(0, 0, 2, 2), 1,
       {0xFF010101, 0xFF010201,
        0xFF020201, 0x00010201}},
      {"faint alpha counts as filled and keeps its alpha; the bled pixel keeps alpha 0", 2, 1,
       {0x01405060, T}, Rect(0, 0, 2, 1), 1,
       {0x01405060, 0x00405060}},
      {"pixels filled in the same round do not feed each other", 4, 1,
       {0xFF640000, T, T, 0xFF000000}, Rect(0, 0, 4, 1), 1,
       {0xFF640000, 0x00640000, 0x00000000, 0xFF000000}},
      {"a filled pixel outside the area is not read", 4, 1,
       {Red, T, T, T}, Rect(1, 0, 4, 1), 4096,
       {Red, T, T, T}},
      {"an empty pixel outside the area is not written", 4, 1,
       {T, Red, T, T}, Rect(1, 0, 3, 1), 4096,
       {T, Red, r, T}},
      {"an area without a filled pixel is left alone", 2, 2,
       {T, 0x00FFFFFF,
        T, T},
       Rect(0, 0, 2, 2), 4096,
       {T, 0x00FFFFFF,
        T, T}},
      {"an empty area does nothing", 2, 1,
       {Red, T}, Rect(1, 0, 1, 1), 4096,
       {Red, T}},
  };
  // clang-format on
  for (const BleedCase& c : cases) {
    SCOPED_TRACE(c.name);
    CL_PixelBuffer b = image(c.w, c.h, c.in);
    bleed(&b, c.area, c.rounds);
    EXPECT_EQ(colours_of(b), c.out);
  }
}

// Random bytes everywhere, then alpha 0 in each pixel with the given chance
// and alpha above 0 in the others. The pitch is sometimes wider than the
// row, so that the bytes behind each row are watched too.
CL_PixelBuffer random_image(std::mt19937* rng, int w, int h, double empty_chance) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::bernoulli_distribution empty(empty_chance);
  const int pitch = w * 4 + ((*rng)() % 2 ? 8 : 0);
  CL_PixelBuffer b(w, h, pitch, CL_PixelFormat());
  for (int i = 0; i < pitch * h; ++i) b.get_data()[i] = static_cast<uint8_t>(byte(*rng));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t& alpha = at(b, x, y)[3];
      alpha = empty(*rng) ? 0 : static_cast<uint8_t>(alpha | 1);
    }
  }
  return b;
}

// A non-empty area; each of its ends lies on the buffer's edge one time in
// three.
Rect random_area(std::mt19937* rng, int w, int h) {
  auto span = [rng](int size, int32_t* lo, int32_t* hi) {
    *lo = (*rng)() % 3 == 0 ? 0 : static_cast<int32_t>((*rng)() % size);
    *hi = (*rng)() % 3 == 0 ? size : *lo + 1 + static_cast<int32_t>((*rng)() % (size - *lo));
  };
  Rect r;
  span(w, &r.left, &r.right);
  span(h, &r.top, &r.bottom);
  return r;
}

struct Shape {
  int w, h;
  double empty_chance;
  Rect area;  // an empty one stands for a random area
};

TEST(Bleed, MatchesTheNaiveRuleOnRandomImages) {
  const Shape shapes[] = {
      {1, 1, 0.5, Rect(0, 0, 1, 1)},
      {1, 9, 0.7, Rect(0, 0, 1, 9)},
      {9, 1, 0.7, Rect(0, 0, 9, 1)},
      {13, 9, 0.5, Rect(0, 0, 13, 9)},
      {13, 9, 0.95, Rect(0, 0, 13, 9)},
      {31, 17, 0.9, Rect(0, 0, 31, 17)},
      {31, 17, 0.99, Rect(0, 0, 31, 17)},
      {64, 3, 0.8, Rect(0, 0, 64, 3)},
      {50, 50, 0.995, Rect(0, 0, 50, 50)},
      // 1-pixel-wide areas inside a larger buffer, in its middle and on its edges.
      {9, 7, 0.8, Rect(4, 0, 5, 7)},
      {9, 7, 0.8, Rect(8, 0, 9, 7)},
      {9, 7, 0.8, Rect(0, 3, 9, 4)},
      {9, 7, 0.8, Rect(2, 6, 7, 7)},
      {17, 23, 0.9, Rect()},
      {33, 5, 0.8, Rect()},
      {7, 40, 0.97, Rect()},
      {40, 40, 0.98, Rect()},
  };
  const int rounds[] = {1, 2, 4096};
  std::mt19937 rng(20240617);
  int bled = 0, filled_everything = 0;
  for (const Shape& s : shapes) {
    for (int trial = 0; trial < 6; ++trial) {
      const Rect area = s.area == Rect() ? random_area(&rng, s.w, s.h) : s.area;
      const CL_PixelBuffer original = random_image(&rng, s.w, s.h, s.empty_chance);
      for (int n : rounds) {
        SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", area [" +
                     std::to_string(area.left) + ", " + std::to_string(area.top) + ", " +
                     std::to_string(area.right) + ", " + std::to_string(area.bottom) +
                     "], rounds " + std::to_string(n) + ", trial " + std::to_string(trial));
        CL_PixelBuffer expected = copy_of(original);
        const int reached = naive_bleed(expected, area, n);
        CL_PixelBuffer actual = copy_of(original);
        bleed(&actual, area, n);
        ASSERT_EQ(bytes_of(actual), bytes_of(expected));
        for (int y = 0; y < s.h; ++y) {
          for (int x = 0; x < s.w; ++x) {
            ASSERT_EQ(at(actual, x, y)[3], at(original, x, y)[3]) << x << ", " << y;
          }
        }
        bled += bytes_of(actual) != bytes_of(original);
        if (n == 4096 && reached == area.get_width() * area.get_height()) ++filled_everything;
      }
    }
  }
  // Guards against a table that bleeds nothing or never fills an area.
  EXPECT_GT(bled, 100);
  EXPECT_GT(filled_everything, 30);
}

TEST(Bleed, SlotsSideBySideKeepTheirOwnColours) {
  // Two 6 x 5 slots of one 12 x 5 sheet: a red pixel on the left slot's
  // right edge, a blue one in the right slot; then again with the right
  // slot blank. Each slot must come out as if it were an image on its own.
  const Rect left(0, 0, 6, 5), right(6, 0, 12, 5);
  for (const bool blank_right : {false, true}) {
    SCOPED_TRACE(blank_right ? "blank right slot" : "blue right slot");
    CL_PixelBuffer sheet(12, 5);
    put(sheet, 5, 2, 0xFFFF0000);
    if (!blank_right) put(sheet, 9, 0, 0xFF0000FF);

    std::vector<CL_PixelBuffer> alone;
    for (const Rect& slot : {left, right}) {
      CL_PixelBuffer one(6, 5);
      sheet.copy_rect(one, Rect(0, 0, 6, 5), slot);
      naive_bleed(one, Rect(0, 0, 6, 5), 4096);
      alone.push_back(one);
    }
    bleed(&sheet, left, 4096);
    bleed(&sheet, right, 4096);
    for (int y = 0; y < 5; ++y) {
      for (int x = 0; x < 12; ++x) {
        const uint32_t want = alone[x / 6].read_pixel(x % 6, y);
        ASSERT_EQ(sheet.read_pixel(x, y), want) << x << ", " << y;
      }
    }
    EXPECT_EQ(sheet.read_pixel(6, 2), blank_right ? 0u : 0x000000FFu);
    EXPECT_EQ(sheet.read_pixel(0, 4), 0x00FF0000u);
  }
}

struct KeyCase {
  const char* name;
  uint32_t key;
  uint32_t pixel;
  bool cleared;
};

TEST(ClearKey, ClearsOnlyOpaquePixelsOfExactlyTheKey) {
  const KeyCase cases[] = {
      {"the key itself", 0xFFFF00FF, 0xFFFF00FF, true},
      {"alpha 254 of the key's colour", 0xFFFF00FF, 0xFEFF00FF, false},
      {"alpha 0 of the key's colour keeps its bytes", 0xFFFF00FF, 0x00FF00FF, false},
      {"red one off", 0xFFFF00FF, 0xFFFE00FF, false},
      {"green one off", 0xFFFF00FF, 0xFFFF01FF, false},
      {"blue one off", 0xFFFF00FF, 0xFFFF00FE, false},
      {"opaque black under a black key", 0xFF000000, 0xFF000000, true},
      {"transparent black under a black key", 0xFF000000, 0x00000000, false},
      {"near black under a black key", 0xFF000000, 0xFF000001, false},
      {"a key without alpha 255 matches nothing, not even its colour opaque", 0x00FF00FF,
       0xFFFF00FF, false},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The area is the right 2 x 2 of a 3 x 3 image of the one colour.
    CL_PixelBuffer b = image(3, 3, std::vector<uint32_t>(9, c.pixel));
    const Rect area(1, 1, 3, 3);
    clear_key(&b, area, c.key);
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 3; ++x) {
        const uint32_t want = c.cleared && inside(area, x, y) ? 0 : c.pixel;
        EXPECT_EQ(b.read_pixel(x, y), want) << x << ", " << y;
      }
    }
  }
}

TEST(ClearKey, RandomImagesChangeOnlyKeyPixelsInTheArea) {
  // Colours near the key in every byte, the key itself, and random ones.
  const uint32_t key = 0xFF20A040;
  const uint32_t palette[] = {key,        0xFE20A040, 0xFF21A040, 0xFF20A140,
                              0xFF20A041, 0x0020A040, 0x7F20A040};
  std::mt19937 rng(7);
  int cleared = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 20), h = 1 + static_cast<int>(rng() % 20);
    const Rect area = random_area(&rng, w, h);
    std::vector<uint32_t> in(static_cast<size_t>(w) * h);
    for (uint32_t& c : in) c = rng() % 3 ? palette[rng() % 7] : static_cast<uint32_t>(rng());
    CL_PixelBuffer b = image(w, h, in);
    clear_key(&b, area, key);
    const std::vector<uint32_t> out = colours_of(b);
    for (int i = 0; i < w * h; ++i) {
      const bool clear = in[i] == key && inside(area, i % w, i / w);
      ASSERT_EQ(out[i], clear ? 0 : in[i]) << "trial " << trial << ", pixel " << i;
      cleared += clear;
    }
  }
  EXPECT_GT(cleared, 50);
}

// The settings' work on an area: the key cleared first, so that a keyed
// pixel is bled into and lends no colour; nothing at all without either.
TEST(ApplyEdgeSettings, ClearsTheKeyThenBleedsInsideTheAreaOnly) {
  constexpr uint32_t K = 0xFFFF00FF;  // the key
  constexpr uint32_t G = 0xFF00C800;
  const std::vector<uint32_t> in = {
      T, T, T, T,  //
      K, G, K, T,  //
      T, T, T, K,  //
  };
  OutputSettings settings;
  settings.colour_key = K;
  const Rect area(0, 0, 3, 3);  // the last column stays as it is
  const struct {
    const char* name;
    bool clear;
    int rounds;
    std::vector<uint32_t> out;
  } cases[] = {
      {"neither", false, 0, in},
      {"the key alone", true, 0, {T, T, T, T, 0, G, 0, T, T, T, T, K}},
      {"the key, then one round",
       true,
       1,
       {0x0000C800, 0x0000C800, 0x0000C800, T, 0x0000C800, G, 0x0000C800, T, 0x0000C800, 0x0000C800,
        0x0000C800, K}},
      {"a round without clearing: the key lends its colour",
       false,
       1,
       {0x00806480, 0x00AA43AA, 0x00806480, T, K, G, K, T, 0x00806480, 0x00AA43AA, 0x00806480, K}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CL_PixelBuffer b = image(4, 3, in);
    settings.clear_key = c.clear;
    settings.bleed_rounds = c.rounds;
    apply_edge_settings(&b, area, settings);
    EXPECT_EQ(colours_of(b), c.out);
    EXPECT_EQ(edge_settings_need_alpha(settings), c.clear || c.rounds > 0);
  }
}

TEST(EdgesDeathTest, BadArgumentsStopBeforeAnyPixelIsTouched) {
  // The report goes to standard output; the death test matches standard error.
  CL_PixelBuffer b(4, 3);
  CL_PixelBuffer rgb(4, 3, 12, rgb888_format());
  const struct {
    const char* name;
    CL_PixelBuffer* buffer;
    Rect area;
    const char* check;
  } cases[] = {
      {"no buffer", nullptr, Rect(0, 0, 1, 1), "Invalid buffer!"},
      {"24-bit buffer", &rgb, Rect(0, 0, 1, 1), "Only the 32-bit RGBA format"},
      {"left below 0", &b, Rect(-1, 0, 1, 1), "Area outside the buffer!"},
      {"right past the width", &b, Rect(0, 0, 5, 1), "Area outside the buffer!"},
      {"right before left", &b, Rect(2, 0, 1, 1), "Area outside the buffer!"},
      {"top below 0", &b, Rect(0, -1, 1, 1), "Area outside the buffer!"},
      {"bottom past the height", &b, Rect(0, 0, 1, 4), "Area outside the buffer!"},
      {"bottom above top", &b, Rect(0, 2, 1, 1), "Area outside the buffer!"},
  };
  const std::function<void(CL_PixelBuffer*, const Rect&)> operations[] = {
      [](CL_PixelBuffer* p, const Rect& r) { clear_key(p, r, 0xFF000000); },
      [](CL_PixelBuffer* p, const Rect& r) { bleed(p, r, 1); },
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& operation : operations) {
      EXPECT_DEATH(
          {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            operation(c.buffer, c.area);
          },
          std::string("ClanLib Assert: .*edges\\.cpp, line " RE_DIGITS ": '.*") + c.check);
    }
  }
}

}  // namespace
