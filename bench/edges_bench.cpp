// Timings of the edge work on a 2048 x 2048 output: clearing the colour key
// and bleeding 2 and 4096 rounds, beside one plain pass over the image
// (clearing it) for scale.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bounds.h"
#include "edges.h"
#include "image/pixel_buffer.h"

namespace {

constexpr int kSide = 2048;
const Rect kAll(0, 0, kSide, kSide);

// A textured opaque disc of the given radius in the middle of a wide
// margin of the given colour, as a keyed or a transparent frame holds.
CL_PixelBuffer sprite(int radius, uint32_t margin) {
  CL_PixelBuffer b(kSide, kSide);
  clear_buffer(&b, margin);
  uint32_t seed = 12345;
  for (int y = 0; y < kSide; ++y) {
    uint8_t* p = b.get_data() + static_cast<size_t>(y) * b.get_pitch();
    for (int x = 0; x < kSide; ++x, p += 4) {
      const int dx = x - kSide / 2, dy = y - kSide / 2;
      if (dx * dx + dy * dy > radius * radius) continue;
      seed = seed * 1103515245u + 12345u;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(seed >> 24);
      p[3] = 255;
    }
  }
  return b;
}

// Half the pixels of alpha 0 at random, the rest opaque: the frontier is
// as large and as scattered as it gets.
CL_PixelBuffer speckled() {
  CL_PixelBuffer b(kSide, kSide);
  uint32_t seed = 99;
  uint8_t* p = b.get_data();
  for (size_t i = 0; i < size_t{kSide} * kSide; ++i, p += 4) {
    seed = seed * 1103515245u + 12345u;
    p[0] = static_cast<uint8_t>(i);
    p[3] = seed >> 31 ? 255 : 0;
  }
  return b;
}

void pixels_per_second(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

void BM_PlainPass_ClearBuffer(benchmark::State& state) {
  CL_PixelBuffer image(kSide, kSide);
  for (auto _ : state) {
    clear_buffer(&image, 0);
    benchmark::ClobberMemory();
  }
  pixels_per_second(state);
}
BENCHMARK(BM_PlainPass_ClearBuffer)->Unit(benchmark::kMillisecond);

// A keyed frame: the margin is opaque magenta, every pixel of it cleared.
void BM_ClearKey(benchmark::State& state) {
  const CL_PixelBuffer keyed = sprite(400, 0xFFFF00FF);
  CL_PixelBuffer image(kSide, kSide);
  for (auto _ : state) {
    state.PauseTiming();
    keyed.copy_rect(image, kAll, kAll);
    state.ResumeTiming();
    clear_key(&image, kAll, 0xFFFF00FF);
    benchmark::ClobberMemory();
  }
  pixels_per_second(state);
}
BENCHMARK(BM_ClearKey)->Unit(benchmark::kMillisecond);

// Bleeding leaves alpha as it was, so every iteration meets the same
// filled pixels and does the same work on the same image.
void BM_Bleed(benchmark::State& state) {
  CL_PixelBuffer image = sprite(400, 0);
  const int rounds = static_cast<int>(state.range(0));
  for (auto _ : state) {
    bleed(&image, kAll, rounds);
    benchmark::ClobberMemory();
  }
  pixels_per_second(state);
}
BENCHMARK(BM_Bleed)->Arg(2)->Arg(4096)->Unit(benchmark::kMillisecond);

void BM_Bleed_Speckled(benchmark::State& state) {
  CL_PixelBuffer image = speckled();
  for (auto _ : state) {
    bleed(&image, kAll, 4096);
    benchmark::ClobberMemory();
  }
  pixels_per_second(state);
}
BENCHMARK(BM_Bleed_Speckled)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
