// Micro-benchmarks of colour quantization: the "Xiaolin Wu" quantizer on a
// photograph-sized picture (the hot path of every save to 8 bits), the whole
// 24-to-8-bit conversion and the error-diffusion posterization.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/image.h"
#include "core/registry.h"
#include "imaging/depth.h"
#include "imaging/dither.h"
#include "imaging/quantize.h"

namespace {

// The registry is a function-local static shared by every benchmark here; the Wu quantizer is
// registered only while `first` is still empty, so calling this once per iteration registers it
// just once.
lmx::QuantizerRegistry* BenchQuantizers() {
  static lmx::QuantizerRegistry registry{};
  if (!registry.first) lmx::Register(&registry, &lmx::kWuQuantizer);
  return &registry;
}

// A photograph-like 24-bit picture: smooth colour fields, an edge pattern
// and sensor-like noise, so that neighbouring pixels are related but not
// identical.
lmx::ImageRecord* MakePhoto(int32_t w, int32_t h) {
  // The picture is zero-filled at creation, but the loops below then write every byte of every
  // pixel.
  lmx::ImageRecord* r = lmx::CreateImage(w, h, 24, nullptr, lmx::kCreateZeroFill);
  uint32_t seed = 12345;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* p = lmx::ImageRow(r, y);
    const double fy = double(y) / h;
    for (int32_t x = 0; x < w; ++x, p += 3) {
      const double fx = double(x) / w;
      // A fixed seed with this linear congruential step yields the same picture on every run; the
      // mask keeps 4 bits (0..15), so noise runs from -8 to 7.
      seed = seed * 1664525u + 1013904223u;
      const int noise = int((seed >> 24) & 15) - 8;
      // The sine of 40 times the distance from the point (0.4, 0.6) draws concentric rings, and
      // the 0.5 offset and scale keep the ring term within 0 to 1.
      const double ring = 0.5 + 0.5 * std::sin(40.0 * std::hypot(fx - 0.4, fy - 0.6));
      // The cast truncates after clamping; for example 263.4 becomes 255, -3.0 becomes 0 and 100.9
      // becomes 100.
      auto clamp = [](double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[2] = clamp(255 * (0.6 * fx + 0.4 * ring) + noise);
      p[1] = clamp(255 * (0.3 + 0.5 * fy * (1 - fx)) + noise);
      p[0] = clamp(255 * (0.2 + 0.6 * ring * fy) + noise);
    }
  }
  return r;
}

// Both pictures are built on first use, kept for the whole process and never freed. Any argument
// of 24 or more gets the 6000 x 4000 picture (24 MP); anything smaller gets 1000 x 1000 (1 MP).
lmx::ImageRecord* Photo(int64_t megapixels) {
  static lmx::ImageRecord* small = nullptr;
  static lmx::ImageRecord* large = nullptr;
  if (megapixels >= 24) {
    if (!large) large = MakePhoto(6000, 4000);
    return large;
  }
  if (!small) small = MakePhoto(1000, 1000);
  return small;
}

void BM_WuQuantize256(benchmark::State& state) {
  lmx::ImageRecord* src = Photo(state.range(0));
  lmx::PaletteEntry palette[256];
  for (auto _ : state) {
    // The parameters are built inside the loop, so each call starts with no result and a pending
    // status; the result image is freed within the timed loop.
    lmx::QuantizeParams q{nullptr, 256, palette, nullptr, lmx::kQuantPending};
    if (!lmx::Quantize(BenchQuantizers(), src, &q, 0)) state.SkipWithError("quantization failed");
    lmx::FreeImage(q.result);
  }
  // Items are source pixels; a 24 MP run, for example, counts 24,000,000 per iteration.
  state.SetItemsProcessed(state.iterations() * int64_t(src->header.width) * src->header.height);
}
BENCHMARK(BM_WuQuantize256)->Arg(1)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_WuPaletteOnly(benchmark::State& state) {
  lmx::ImageRecord* src = Photo(24);
  lmx::PaletteEntry palette[256];
  for (auto _ : state) {
    // state.range(0) is the palette size (16 or 256). With the palette-only flag no result image
    // is freed here, unlike the full quantization above.
    lmx::QuantizeParams q{nullptr, int32_t(state.range(0)), palette, nullptr, lmx::kQuantPending};
    benchmark::DoNotOptimize(lmx::Quantize(BenchQuantizers(), src, &q, lmx::kQuantizePaletteOnly));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(src->header.width) * src->header.height);
}
BENCHMARK(BM_WuPaletteOnly)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_ConvertDepth24To8(benchmark::State& state) {
  lmx::ImageRecord* src = Photo(24);
  // The converted image is freed inside the timed loop, so its release counts toward the time.
  for (auto _ : state) lmx::FreeImage(lmx::ConvertDepth(BenchQuantizers(), src, 8, nullptr, 0));
  state.SetItemsProcessed(state.iterations() * int64_t(src->header.width) * src->header.height);
}
BENCHMARK(BM_ConvertDepth24To8)->Unit(benchmark::kMillisecond);

void BM_ConvertDepth24To32(benchmark::State& state) {
  lmx::ImageRecord* src = Photo(24);
  for (auto _ : state) lmx::FreeImage(lmx::ConvertDepth(BenchQuantizers(), src, 32, nullptr, 0));
  state.SetItemsProcessed(state.iterations() * int64_t(src->header.width) * src->header.height);
}
BENCHMARK(BM_ConvertDepth24To32)->Unit(benchmark::kMillisecond);

void BM_DitherToLevels(benchmark::State& state) {
  lmx::ImageRecord* src = Photo(1);
  // Flags 0 leave the buffer uninitialised, which is harmless because each iteration copies the
  // source over it first.
  lmx::ImageRecord* work = lmx::CreateImage(src->header.width, src->header.height, 24, nullptr, 0);
  for (auto _ : state) {
    // The copy puts the undithered source pixels back into work, so every timed call gets the same
    // input; pausing keeps the copy out of the measured time.
    state.PauseTiming();
    std::memcpy(work->pixels, src->pixels, lmx::ImagePixelSize(src));
    state.ResumeTiming();
    benchmark::DoNotOptimize(lmx::DitherToLevels(work, 8));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(src->header.width) * src->header.height);
  // Only the work buffer is freed; src is the cached picture shared with other benchmarks.
  lmx::FreeImage(work);
}
BENCHMARK(BM_DitherToLevels)->Unit(benchmark::kMillisecond);

}  // namespace
