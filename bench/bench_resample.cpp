// Resampling micro-benchmarks: the thumbnail and viewer path (Lanczos3 on a
// 6-megapixel photo-like picture) on each inner-loop path the processor runs
// (portable, SSE2, AVX2) and on one or all cores, and nearest stepping.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>

#include "core/image.h"
#include "imaging/resample.h"
#include "imaging/resample_kernels.h"

namespace {

// key is the bit depth, so bpp is 3 for 24 and 4 for 32. Each channel's value stays within 128 ±
// 90 plus 0..15 of noise (38 to 233), so the clamp below never cuts.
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

// Arguments: depth key, target width, target height, inner-loop path
// (lmx::ResampleKernelPath), threads (0: one per core).
void BM_Lanczos3(benchmark::State& state) {
  const int key = static_cast<int>(state.range(0));
  const auto path = static_cast<lmx::ResampleKernelPath>(state.range(3));
  // When the requested inner-loop path can't be selected, the run is skipped before any picture is
  // built.
  if (!lmx::SetResampleKernelPath(path)) {
    state.SkipWithError("this processor lacks the path");
    return;
  }
  // A limit of 0 means one thread per core.
  lmx::SetResampleThreadLimit(static_cast<unsigned>(state.range(4)));
  // The 3000 x 2000 source is built outside the timed loop and freed after it.
  lmx::ImageRecord* src = PhotoLike(3000, 2000, key);
  for (auto _ : state) {
    int32_t status = 0;
    lmx::ImageRecord* out = lmx::ResampleWithKernel(src, static_cast<int32_t>(state.range(1)),
                                                    static_cast<int32_t>(state.range(2)), lmx::kLanczos3Kernel, &status);
    benchmark::DoNotOptimize(out);
    lmx::FreeImage(out);
  }
  // Items count source pixels (6,000,000 per iteration) whatever the target size, so shrinks and
  // enlargements can be compared by input.
  state.SetItemsProcessed(state.iterations() * int64_t(3000) * 2000);
  lmx::FreeImage(src);
  // Both process-wide settings go back to their defaults, so later benchmarks don't inherit this
  // run's path or thread limit.
  lmx::SetResampleKernelPath(lmx::ResampleKernelPath::kBest);
  lmx::SetResampleThreadLimit(0);
}
void Lanczos3Args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"key", "w", "h", "path", "threads"});
  constexpr int kPortable = static_cast<int>(lmx::ResampleKernelPath::kPortable);
  constexpr int kSse2 = static_cast<int>(lmx::ResampleKernelPath::kSse2);
  constexpr int kAvx2 = static_cast<int>(lmx::ResampleKernelPath::kAvx2);
  // 750 x 500 is a quarter of the source's width and height; 256 x 171 keeps its aspect (2000 ×
  // 256 / 3000 = 170.7, rounded up).
  for (int path : {kPortable, kSse2, kAvx2}) b->Args({24, 750, 500, path, 1});
  b->Args({24, 256, 171, kAvx2, 1});
  b->Args({32, 750, 500, kAvx2, 1});
  b->Args({24, 750, 500, kAvx2, 0});
  b->Args({24, 256, 171, kAvx2, 0});
  b->Args({24, 4500, 3000, kAvx2, 1});  // enlargement: rows first, then columns
}
// Process CPU time sums all threads, so the rows with threads 0 report the total over the cores.
BENCHMARK(BM_Lanczos3)->Apply(Lanczos3Args)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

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
