// Resampling micro-benchmarks: the thumbnail and viewer path (Lanczos3 on a
// 6-megapixel photo-like picture) and nearest stepping.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "core/image.h"
#include "imaging/resample.h"

namespace {

lmx::ImageRecord* PhotoLike(int w, int h, int key) {
  lmx::ImageRecord* r = lmx::CreateImage(w, h, key, nullptr, lmx::kCreateZeroFill);
  const int bpp = key / 8;
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = lmx::ImageRow(r, y);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < bpp; ++c) {
        seed = seed * 1664525u + 1013904223u;
        const double v = 128 + 90 * std::sin(x * 0.01 + c) * std::cos(y * 0.013) + double(seed >> 28);
        row[x * bpp + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  }
  return r;
}

// Arguments: depth key, target width, target height.
void BM_Lanczos3(benchmark::State& state) {
  const int key = static_cast<int>(state.range(0));
  lmx::ImageRecord* src = PhotoLike(3000, 2000, key);
  for (auto _ : state) {
    int32_t status = 0;
    lmx::ImageRecord* out = lmx::ResampleWithKernel(src, static_cast<int32_t>(state.range(1)),
                                                    static_cast<int32_t>(state.range(2)), lmx::kLanczos3Kernel, &status);
    benchmark::DoNotOptimize(out);
    lmx::FreeImage(out);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(3000) * 2000);
  lmx::FreeImage(src);
}
BENCHMARK(BM_Lanczos3)->Args({24, 750, 500})->Args({24, 256, 171})->Args({32, 750, 500})->Unit(benchmark::kMillisecond);

void BM_Nearest(benchmark::State& state) {
  lmx::ImageRecord* src = PhotoLike(3000, 2000, 24);
  for (auto _ : state) {
    int32_t status = 0;
    lmx::ImageRecord* out = lmx::ResampleNearest(src, 256, 171, &status);
    benchmark::DoNotOptimize(out);
    lmx::FreeImage(out);
  }
  lmx::FreeImage(src);
}
BENCHMARK(BM_Nearest)->Unit(benchmark::kMillisecond);

}  // namespace
