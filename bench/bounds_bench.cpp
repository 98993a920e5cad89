// Timings of the per-pixel work: the opaque-bounds scan and the rect copies
// that cut cells, crop outputs and feed the JPEG encoder.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "bounds.h"
#include "image/pixel_buffer.h"

namespace {

constexpr int kSide = 2048;

void fill(const CL_PixelBuffer& b, uint8_t seed) {
  uint8_t* p = b.get_data();
  const size_t n = static_cast<size_t>(b.get_pitch()) * b.get_height();
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(seed + i * 31);
}

// A transparent 2048 x 2048 image with an opaque square of the given side in
// its middle.
CL_PixelBuffer sprite(int square) {
  CL_PixelBuffer b(kSide, kSide);
  std::memset(b.get_data(), 0, static_cast<size_t>(b.get_pitch()) * kSide);
  const int from = (kSide - square) / 2;
  for (int y = from; y < from + square; ++y) {
    uint8_t* row = b.get_data() + static_cast<size_t>(y) * b.get_pitch();
    std::memset(row + static_cast<size_t>(from) * 4, 0xFF, static_cast<size_t>(square) * 4);
  }
  return b;
}

// Arguments: the sprite's side, and the alpha threshold (--alpha).
void BM_FindOpaqueBounds(benchmark::State& state) {
  const CL_PixelBuffer image = sprite(static_cast<int>(state.range(0)));
  PixelRule rule;
  rule.alpha_threshold = static_cast<uint32_t>(state.range(1));
  for (auto _ : state) benchmark::DoNotOptimize(find_opaque_bounds(image, rule));
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
  state.SetLabel("image pixels");
}
// 256: wide margins around a small sprite; 0: a blank image, the worst case,
// where every pixel is read once. A threshold must cost what alpha 0 costs.
BENCHMARK(BM_FindOpaqueBounds)
    ->Args({256, 0})
    ->Args({256, 10})
    ->Args({0, 0})
    ->Args({0, 10})
    ->Unit(benchmark::kMicrosecond);

void copy_bench(benchmark::State& state, const CL_PixelFormat& from, const CL_PixelFormat& to) {
  const CL_PixelBuffer src(kSide, kSide, kSide * from.bytes_pp(), from);
  const CL_PixelBuffer dest(kSide, kSide, kSide * to.bytes_pp(), to);
  fill(src, 7);
  const Rect all(0, 0, kSide, kSide);
  for (auto _ : state) {
    src.copy_rect(dest, all, all);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * int64_t{kSide} * kSide);
}

void BM_CopyRect_32To32(benchmark::State& state) {
  copy_bench(state, CL_PixelFormat(), CL_PixelFormat());
}
void BM_CopyRect_RgbTo32(benchmark::State& state) {
  copy_bench(state, rgb888_format(), CL_PixelFormat());
}
void BM_CopyRect_32ToRgb(benchmark::State& state) {
  copy_bench(state, CL_PixelFormat(), rgb888_format());
}
BENCHMARK(BM_CopyRect_32To32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyRect_RgbTo32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyRect_32ToRgb)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
