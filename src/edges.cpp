#include "edges.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "cl/assert.h"

namespace {

void check_area(const CL_PixelBuffer* pPixelBuffer, const Rect& area) {
  cl_assert(pPixelBuffer && !pPixelBuffer->is_null() && "Invalid buffer!");
  cl_assert(pPixelBuffer->get_format().is_rgba8888() && "Only the 32-bit RGBA format is handled.");
  cl_assert(0 <= area.left && area.left <= area.right && area.right <= pPixelBuffer->get_width() &&
            "Area outside the buffer!");
  cl_assert(0 <= area.top && area.top <= area.bottom && area.bottom <= pPixelBuffer->get_height() &&
            "Area outside the buffer!");
}

uint8_t* area_origin(const CL_PixelBuffer& buffer, const Rect& area) {
  return buffer.get_data() + static_cast<size_t>(area.top) * buffer.get_pitch() +
         static_cast<size_t>(area.left) * 4;
}

}  // namespace

void clear_key(CL_PixelBuffer* pPixelBuffer, const Rect& area, uint32_t colour_key) {
  check_area(pPixelBuffer, area);
  if (colour_key >> 24 != 0xFF) return;

  // The key as the four bytes it has in memory, compared as one word.
  const uint8_t key_bytes[4] = {static_cast<uint8_t>(colour_key >> 16),
                                static_cast<uint8_t>(colour_key >> 8),
                                static_cast<uint8_t>(colour_key), 0xFF};
  uint32_t key;
  std::memcpy(&key, key_bytes, 4);

  uint8_t* const origin = area_origin(*pPixelBuffer, area);
  const size_t pitch = pPixelBuffer->get_pitch();
  const int width = area.get_width();
  for (int y = 0; y < area.get_height(); ++y) {
    uint8_t* p = origin + y * pitch;
    for (int x = 0; x < width; ++x, p += 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      if (v == key) std::memset(p, 0, 4);
    }
  }
}

namespace {

// What the bleed knows of each pixel of the area, one byte each, in a map
// with a frame of one cell around the area so that no neighbour needs a
// bounds check.
//
// Round k fills exactly the pixels whose 8-connected distance (within the
// area) to the nearest pixel of alpha above 0 is k, and those have no
// neighbour filled before round k - 1. So "filled before this round" is
// "filled in the round before", and two marks that alternate by round tell
// it from "filled in this round", without a copy of the image per round.
enum : uint8_t {
  kEmpty = 0,       // alpha 0, not reached yet
  kQueued = 1,      // waiting for its round; also the frame, never read or queued
  kFilledEven = 2,  // filled in an even round; alpha above 0 counts as round 0
  kFilledOdd = 3,
};

// Where the area's pixels and their map cells lie: row y, column x of the
// area is pixels + y * pitch + 4 * x and map + y * stride + x.
struct Area {
  uint8_t* pixels;
  ptrdiff_t pitch;
  uint8_t* map;
  ptrdiff_t stride;
  int width;
  int height;
};

// Fills the map from the alpha bytes; returns the number of pixels of
// alpha 0.
size_t build_map(const Area& a) {
  size_t empty = 0;
  for (int y = 0; y < a.height; ++y) {
    const uint8_t* alpha = a.pixels + y * a.pitch + 3;
    uint8_t* m = a.map + y * a.stride;
    for (int x = 0; x < a.width; ++x) {
      m[x] = alpha[4 * x] ? kFilledEven : kEmpty;
      empty += alpha[4 * x] == 0;
    }
  }
  return empty;
}

// The queue holds pixels by their area coordinates, y << 16 | x, in the
// order of their rounds. Each pixel enters it once at most, when it leaves
// kEmpty, so room for the pixels of alpha 0 is enough. The room is left
// uninitialised: a few rounds write only its first pages.
static_assert(kMaxImageSide <= 0x10000, "area coordinates fit 16 bits");

struct FreeDeleter {
  void operator()(uint32_t* p) const { std::free(p); }
};
using Queue = std::unique_ptr<uint32_t[], FreeDeleter>;

uint32_t pack(int x, int y) { return static_cast<uint32_t>(y) << 16 | static_cast<uint32_t>(x); }

// Eight map bytes as one word, whatever their alignment.
uint64_t load8(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// True when the map cell at m is kEmpty and has a filled neighbour: the
// queued cells and the frame lack the bit both filled marks carry.
bool next_to_filled(const uint8_t* m, ptrdiff_t stride) {
  const uint8_t* up = m - stride;
  const uint8_t* down = m + stride;
  return *m == kEmpty &&
         (up[-1] | up[0] | up[1] | m[-1] | m[1] | down[-1] | down[0] | down[1]) & kFilledEven;
}

// Queues, in row order, the pixels of round 1: those of alpha 0 with a
// neighbour of alpha above 0. Returns their number.
size_t first_frontier(const Area& a, uint32_t* queue) {
  constexpr uint64_t kLow = 0x0101010101010101;
  size_t size = 0;
  for (int y = 0; y < a.height; ++y) {
    uint8_t* m = a.map + y * a.stride;
    const uint8_t* up = m - a.stride;
    const uint8_t* down = m + a.stride;
    int x = 0;
    // Eight cells at a time, lane by lane, skipping the blocks without a
    // kEmpty cell next to a filled one: nearly all of them.
    for (; x + 8 <= a.width; x += 8) {
      const uint64_t near = load8(up + x - 1) | load8(up + x) | load8(up + x + 1) |
                            load8(m + x - 1) | load8(m + x + 1) | load8(down + x - 1) |
                            load8(down + x) | load8(down + x + 1);
      const uint64_t here = load8(m + x);
      if ((~(here | here >> 1) & near >> 1 & kLow) == 0) continue;
      for (int i = x; i < x + 8; ++i) {
        if (next_to_filled(m + i, a.stride)) {
          m[i] = kQueued;
          queue[size++] = pack(i, y);
        }
      }
    }
    for (; x < a.width; ++x) {
      if (next_to_filled(m + x, a.stride)) {
        m[x] = kQueued;
        queue[size++] = pack(x, y);
      }
    }
  }
  return size;
}

// Division of a sum of up to eight channels by their number n, rounded
// half up, as a multiplication: (s + n / 2) * kInverse[n] >> 16.
constexpr uint32_t inverse(uint32_t n) { return n ? (0x10000 + n - 1) / n : 0; }
constexpr uint32_t kInverse[9] = {0,          inverse(1), inverse(2), inverse(3), inverse(4),
                                  inverse(5), inverse(6), inverse(7), inverse(8)};
constexpr bool inverse_is_exact() {
  for (uint32_t n = 1; n <= 8; ++n) {
    for (uint32_t s = 0; s <= 8 * 255 + 4; ++s) {
      if ((s * kInverse[n] >> 16) != s / n) return false;
    }
  }
  return true;
}
static_assert(inverse_is_exact(), "the multiplication divides exactly");

// Runs the rounds over the queue that first_frontier began, size entries
// long: [begin, end) is a round's frontier, and what it queues goes behind
// end, for the next.
void run_rounds(const Area& a, int rounds, uint32_t* queue, size_t size) {
  const ptrdiff_t s = a.stride, p = a.pitch;
  size_t begin = 0;
  for (int round = 1; round <= rounds && begin < size; ++round) {
    const uint8_t before = round % 2 ? kFilledEven : kFilledOdd;
    const uint8_t now = round % 2 ? kFilledOdd : kFilledEven;
    const bool last = round == rounds;
    const size_t end = size;
    for (size_t i = begin; i < end; ++i) {
      const uint32_t at = queue[i];
      const int x = at & 0xFFFF;
      const int y = at >> 16;
      uint8_t* const m = a.map + y * s + x;
      uint8_t* const pixel = a.pixels + y * p + 4 * x;
      // Red, green and blue summed in 16-bit lanes of one word.
      uint64_t sum = 0;
      uint32_t n = 0;
      auto visit = [&](ptrdiff_t map_step, ptrdiff_t pixel_step, uint32_t position_step) {
        const uint8_t state = m[map_step];
        if (state == before) {
          const uint8_t* q = pixel + pixel_step;
          sum += q[0] | uint64_t{q[1]} << 16 | uint64_t{q[2]} << 32;
          ++n;
        } else if (state == kEmpty && !last) {
          m[map_step] = kQueued;
          queue[size++] = at + position_step;
        }
      };
      visit(-s - 1, -p - 4, 0u - 0x10001);
      visit(-s, -p, 0u - 0x10000);
      visit(-s + 1, -p + 4, 0u - 0xFFFF);
      visit(-1, -4, 0u - 1);
      visit(1, 4, 1);
      visit(s - 1, p - 4, 0xFFFF);
      visit(s, p, 0x10000);
      visit(s + 1, p + 4, 0x10001);
      const uint64_t half = n / 2;
      const uint64_t inv = kInverse[n];
      pixel[0] = static_cast<uint8_t>(((sum & 0xFFFF) + half) * inv >> 16);
      pixel[1] = static_cast<uint8_t>(((sum >> 16 & 0xFFFF) + half) * inv >> 16);
      pixel[2] = static_cast<uint8_t>(((sum >> 32 & 0xFFFF) + half) * inv >> 16);
      *m = now;
    }
    begin = end;
  }
}

}  // namespace

void bleed(CL_PixelBuffer* pPixelBuffer, const Rect& area, int rounds) {
  check_area(pPixelBuffer, area);
  if (rounds <= 0 || area.get_width() <= 0 || area.get_height() <= 0) return;

  // The map, with its frame of kQueued cells around the area.
  const ptrdiff_t stride = area.get_width() + 2;
  std::vector<uint8_t> map(stride * (area.get_height() + 2), kQueued);
  const Area a = {area_origin(*pPixelBuffer, area),
                  pPixelBuffer->get_pitch(),
                  map.data() + stride + 1,
                  stride,
                  area.get_width(),
                  area.get_height()};
  const size_t empty = build_map(a);
  if (empty == 0 || empty == static_cast<size_t>(a.width) * a.height) return;

  Queue queue(static_cast<uint32_t*>(std::malloc(empty * sizeof(uint32_t))));
  if (!queue) throw std::bad_alloc();
  run_rounds(a, rounds, queue.get(), first_frontier(a, queue.get()));
}

void apply_edge_settings(CL_PixelBuffer* pPixelBuffer, const Rect& area,
                         const OutputSettings& settings) {
  // The key goes first, so that its pixels are bled into like any other
  // transparent ones, and take no part in the colour they are given.
  if (settings.clear_key) clear_key(pPixelBuffer, area, settings.colour_key);
  bleed(pPixelBuffer, area, settings.bleed_rounds);
}

bool edge_settings_change_pixels(const OutputSettings& settings) {
  return settings.clear_key || settings.bleed_rounds > 0;
}

bool edge_settings_need_alpha(const OutputSettings& settings) {
  // Both change transparent pixels alone, or make pixels transparent.
  return edge_settings_change_pixels(settings);
}

uint64_t edge_settings_bytes(int64_t width, int64_t height, const OutputSettings& settings) {
  if (settings.bleed_rounds <= 0 || width <= 0 || height <= 0) return 0;
  // The map's byte and the queue's four for every pixel, its frame aside.
  return uint64_t{5} * static_cast<uint64_t>(std::min<int64_t>(width, kMaxImageSide)) *
         static_cast<uint64_t>(std::min<int64_t>(height, kMaxImageSide));
}
