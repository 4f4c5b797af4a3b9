// Resampling: filter registry, nearest stepping, the kernel resampler
// (against a plain double-precision model of the algorithm and against
// Pillow), and the Resize operation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/registry.h"
#include "imaging/resample.h"
#include "imaging/resample_kernels.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// Lets std::unique_ptr free records through FreeImage, so an ASSERT that returns early still
// releases every image the test made.
struct ImageDeleter {
  void operator()(ImageRecord* r) const { FreeImage(r); }
};
using ImagePtr = std::unique_ptr<ImageRecord, ImageDeleter>;

// Builds a zero-filled record of depth `key` and overwrites every row byte, padding included, from
// a fixed seed, so each run sees the same picture. With `smooth` the bytes follow a sine and
// cosine pattern plus small noise instead of raw noise.
ImagePtr RandomImage(int w, int h, int key, uint32_t seed, bool smooth = false) {
  ImagePtr r(CreateImage(w, h, key, nullptr, kCreateZeroFill));
  std::mt19937 rng(seed);
  // Key 565 is a 16-bit layout; every other key is its own bit count.
  const int bits = key == 565 ? 16 : key;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = ImageRow(r.get(), y);
    const size_t n = ImageRowBytes(r.get());
    for (size_t i = 0; i < n; ++i) {
      if (smooth) {
        const size_t bpp = bits / 8;
        // Pixel index within the row, with `i % bpp` giving each channel a different phase: with
        // bpp 3, byte 7 is pixel 2, channel 1.
        const double x = double(i / bpp);
        // 127.5 plus or minus 100, plus noise from -20 to 19, stays within 7.5 to 246.5, so the
        // cast never wraps.
        row[i] = static_cast<uint8_t>(127.5 + 100 * std::sin(x * 0.13 + (i % bpp)) * std::cos(y * 0.11) +
                                      double(rng() % 40) - 20);
      } else {
        row[i] = static_cast<uint8_t>(rng());
      }
    }
  }
  return r;
}

// Fills a static registry on the first call only (an empty registry has no `first`), in the order
// the registry test expects.
ResampleFilterRegistry* BuiltinRegistry() {
  static ResampleFilterRegistry reg{};
  if (!reg.first) {
    for (const ResampleFilterDescriptor* d : {&kLanczos3Filter, &kBicubicFilter, &kBilinearFilter, &kBlackmanFilter,
                                              &kBoxFilter, &kBSplineFilter, &kCatmullRomFilter, &kNearestFilter})
      Register(&reg, d);
  }
  return &reg;
}

// Parallel to kKernels: entry i names kernel i. Nearest is absent because ResampleWithKernel takes
// a KernelFilter.
const char* const kKernelNames[] = {"Lanczos3", "Bicubic", "Bilinear", "Blackman", "Box", "B-Spline", "Catmull-Rom"};
const KernelFilter* const kKernels[] = {&kLanczos3Kernel, &kBicubicKernel, &kBilinearKernel, &kBlackmanKernel,
                                        &kBoxKernel, &kBSplineKernel, &kCatmullRomKernel};

// ---------------------------------------------------------------- a plain
// model of the kernel resampler: byte planes, double sums, one pass at a time.

std::vector<uint8_t> ModelPass(const std::vector<uint8_t>& in, int n, int lines, int m, const KernelFilter& f,
                               bool alongRows) {
  // alongRows: `in` is lines x n (row-major), result lines x m.  Otherwise
  // `in` is n x lines (n rows of `lines` values), result m x lines.
  std::vector<uint8_t> out(size_t(m) * lines);
  // Scale factor: 40 to 10 gives 0.25.
  const double s = double(m) / n;
  // Half-width of the window in source pixels. When shrinking, the support widens by 1/s, so a
  // support of 3 at s = 0.25 becomes 12.
  const double w = s < 1 ? f.support / s : f.support;
  // When shrinking, the kernel's argument is compressed by s, so it stretches over the wider
  // window. The same factor scales the weights.
  const double fs = s < 1 ? s : 1.0;
  // Tap limit: w = 12 allows 25 taps.
  const long window = 2 * long(std::ceil(w)) + 1;
  for (int j = 0; j < m; ++j) {
    // The window is placed around j / s, while the weights below measure from the true pixel
    // centre.
    const double c = j / s;
    // Both ends are clamped to the source, so edge windows have fewer taps.
    long left = std::max(0L, long(std::floor(c - w)));
    long right = std::min(long(std::ceil(c + w)), long(n) - 1);
    // A fractional c - w makes floor and ceil both step outward, giving one tap too many. With w =
    // 12 and c = 20.5, the range runs from 8 to 33, which is 26 taps, so left becomes 9.
    if (right - left + 1 > window) {
      if (left >= n) --right; else ++left;
    }
    std::vector<double> wt;
    double sum = 0;
    for (long i = left; i <= right; ++i) {
      // The argument equals (j + 0.5) / s - (i + 0.5), the distance from the destination pixel's
      // centre, mapped back to the source, to source pixel i's centre.
      wt.push_back(fs * f.kernel(fs * (c - i + 0.5 / s - 0.5)));
      sum += wt.back();
    }
    // Normalising makes the weights sum to 1, so a flat plane stays flat even in trimmed edge
    // windows. A sum of zero or less is left as it is.
    if (sum > 0 && sum != 1)
      for (double& x : wt) x /= sum;
    for (int l = 0; l < lines; ++l) {
      double v = 0;
      for (long i = left; i <= right; ++i)
        v += wt[i - left] * (alongRows ? in[size_t(l) * n + i] : in[size_t(i) * lines + l]);
      // Rounds half up by adding 0.5 and truncating. A negative v truncates toward zero and is
      // then clamped.
      long q = long(v + 0.5);
      // Negative lobes can push sums outside 0 to 255.
      q = q < 0 ? 0 : q > 255 ? 255 : q;
      if (alongRows)
        out[size_t(l) * m + j] = uint8_t(q);
      else
        out[size_t(j) * lines + l] = uint8_t(q);
    }
  }
  return out;
}

// Returns one channel of the resized picture as a dh x dw row-major plane, produced by the same
// two separable passes the resampler is compared against.
std::vector<uint8_t> ModelResize(const ImageRecord* src, int dw, int dh, const KernelFilter& f, int channel) {
  // Bytes per pixel. Only the 24- and 32-bit records used here give whole bytes.
  const int sw = src->header.width, sh = src->header.height, bpp = src->header.bitCount / 8;
  std::vector<uint8_t> plane(size_t(sw) * sh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) plane[size_t(y) * sw + x] = ImageRow(src, y)[x * bpp + channel];
  // Columns first when that needs fewer multiply-adds, one along a row
  // counting as two along the columns.
  auto window = [&](int n, int m) {
    const double sc = double(m) / n;
    // Same tap limit as ModelPass: 2 ceil(w) + 1.
    return 2.0 * std::ceil(sc < 1 ? f.support / sc : f.support) + 1;
  };
  const double winV = window(sh, dh), winH = window(sw, dw);
  // Cost of columns first is dh * sw * winV for the vertical pass plus 2 * dh * dw * winH for the
  // horizontal one; rows first is 2 * sh * dw * winH plus dh * dw * winV. For 40x30 to 10x8 with
  // support 3, both windows are 25 taps and the costs are 12000 against 17000, so columns go
  // first. A tie also picks columns first.
  const bool columnsFirst = double(dh) * (sw * winV + 2.0 * dw * winH) <= double(dw) * (2.0 * sh * winH + dh * winV);
  if (columnsFirst) {
    // An axis whose size does not change is not passed through at all, so its values survive
    // exactly.
    if (dh != sh) plane = ModelPass(plane, sh, sw, dh, f, false);
    if (dw != sw) plane = ModelPass(plane, sw, dh, dw, f, true);
  } else {
    // Here the plane is still sh rows, so the row pass uses `lines` = sh. The column pass that
    // follows then runs over dw columns.
    if (dw != sw) plane = ModelPass(plane, sw, sh, dw, f, true);
    if (dh != sh) plane = ModelPass(plane, sh, dw, dh, f, false);
  }
  return plane;
}

// ---------------------------------------------------------------- PPM I/O

bool WritePpm(const std::string& path, const ImageRecord* r) {
  // Binary PPM header with a fixed maxval of 255.
  std::string data = "P6\n" + std::to_string(r->header.width) + " " + std::to_string(r->header.height) + "\n255\n";
  const int bpp = r->header.bitCount / 8;
  for (int y = 0; y < r->header.height; ++y)
    for (int x = 0; x < r->header.width; ++x) {
      const uint8_t* p = ImageRow(r, y) + x * bpp;
      // The record's pixel bytes are written in reverse, p[2], p[1], p[0], as the PPM's red,
      // green, blue. A 32-bit pixel's fourth byte is skipped.
      data += char(p[2]);
      data += char(p[1]);
      data += char(p[0]);
    }
  return test::WriteFileBytes(path, std::vector<uint8_t>(data.begin(), data.end()));
}

// RGB bytes of a binary PPM (simple headers only).
bool ReadPpm(const std::string& path, int* w, int* h, std::vector<uint8_t>* rgb) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  int maxval = 0, consumed = 0;
  // %n stores how many characters were read up to the end of maxval. A maxval other than 255 is
  // refused.
  if (std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", w, h, &maxval, &consumed) != 3 ||
      maxval != 255)
    return false;
  // The +1 skips the single whitespace byte that ends a PPM header.
  const size_t start = size_t(consumed) + 1, n = size_t(*w) * *h * 3;
  // Short files are refused before copying.
  if (bytes.size() < start + n) return false;
  rgb->assign(bytes.begin() + start, bytes.begin() + start + n);
  return true;
}

// ---------------------------------------------------------------- tests

TEST(ResampleRegistry, BuiltinOrderAndLookup) {
  ResampleFilterRegistry* reg = BuiltinRegistry();
  const char* expected[] = {"Lanczos3", "Bicubic", "Bilinear", "Blackman", "Box", "B-Spline", "Catmull-Rom", "Nearest"};
  // All eight built-in filters, in registration order.
  ASSERT_EQ(Count(reg), 8);
  for (int i = 0; i < 8; ++i) EXPECT_STREQ(EntryAt(reg, i)->name, expected[i]);

  ImagePtr src = RandomImage(10, 10, 24, 1);
  // The second field is the status that Resample writes back. An unknown name yields no image and
  // kStatusNoFilter.
  ResampleRequest unknown{"Lanczos4", 0};
  EXPECT_EQ(Resample(reg, src.get(), 5, 5, &unknown, 0), nullptr);
  EXPECT_EQ(unknown.status, kStatusNoFilter);

  // Names are matched without regard to case.
  ResampleRequest byCase{"nEaReSt", 0};
  ImagePtr n(Resample(reg, src.get(), 5, 5, &byCase, 0));
  ASSERT_TRUE(n);
  EXPECT_EQ(byCase.status, kStatusOk);

  // No name: the first entry (Lanczos3), which refuses an 8-bit record.
  ImagePtr indexed = RandomImage(10, 10, 8, 2);
  // A null name falls back to the registry's first entry.
  ResampleRequest none{nullptr, 0};
  EXPECT_EQ(Resample(reg, indexed.get(), 5, 5, &none, 0), nullptr);
  EXPECT_EQ(none.status, kStatusDepth);
}

TEST(ResampleNearest, AccumulationPicksSourceIndexes) {
  // Two pixels to four repeat each; four to two take 1 and 3; in general
  // destination k takes ceil((k + 1) * n / m) - 1.
  for (auto [n, m] : std::vector<std::pair<int, int>>{{2, 4}, {4, 2}, {3, 7}, {7, 3}, {10, 10}, {1, 5}, {5, 1}, {13, 8}}) {
    ImagePtr src(CreateImage(n, 1, 8, nullptr, kCreateZeroFill));
    // Each pixel holds its own x, so an output byte names the source index it came from.
    for (int x = 0; x < n; ++x) ImageRow(src.get(), 0)[x] = uint8_t(x);
    int32_t status = 0;
    ImagePtr out(ResampleNearest(src.get(), m, 1, &status));
    ASSERT_TRUE(out);
    for (int k = 0; k < m; ++k) {
      // Integer ceiling, computed in 64 bits: for 13 to 8, k = 0 gives (13 + 7) / 8 - 1 = 1, and k
      // = 7 gives (104 + 7) / 8 - 1 = 12, the last pixel.
      const int expected = int((int64_t(k + 1) * n + m - 1) / m) - 1;
      EXPECT_EQ(ImageRow(out.get(), 0)[k], expected) << n << "->" << m << " k=" << k;
    }
  }
}

TEST(ResampleNearest, EveryDepthKeepsDepthPaletteAndRawValues) {
  for (int key : {1, 4, 8, 16, 565, 24, 32}) {
    ImagePtr src = RandomImage(9, 7, key, key);
    PaletteEntry pal[256];
    // Distinct entries, so a palette that was not carried over would show up in the comparison.
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 3), 0};
    if (key <= 8) SetPalette(src.get(), pal);
    int32_t status = 0;
    ImagePtr out(ResampleNearest(src.get(), 18, 3, &status));
    ASSERT_TRUE(out) << key;
    EXPECT_EQ(GetDepthKey(out.get()), key);
    if (key <= 8) {
      // The colour table holds 1 << key entries, and it is compared byte for byte.
      EXPECT_EQ(std::memcmp(out->colours, src->colours, sizeof(RgbQuad) << key), 0);
      PaletteEntry got[256];
      // GetPalette reports the number of entries, 1 << key.
      EXPECT_EQ(GetPalette(out.get(), got), 1 << key);
    }
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 18; ++x) {
        // Same ceiling rule: 9 to 18 columns gives source columns 0, 0, 1, 1 and so on; 7 to 3
        // rows gives source rows 2, 4, 6.
        const int sx = (x + 1) * 9 / 18 + ((x + 1) * 9 % 18 ? 1 : 0) - 1;
        const int sy = (y + 1) * 7 / 3 + ((y + 1) * 7 % 3 ? 1 : 0) - 1;
        // GetPixel compares raw values, which are palette indexes at 8 bits and below.
        ASSERT_EQ(GetPixel(out.get(), x, y), GetPixel(src.get(), sx, sy)) << key << " " << x << "," << y;
      }
  }
}

TEST(ResampleKernel, RefusesOtherDepthsAndZeroSizes) {
  ImagePtr indexed = RandomImage(4, 4, 8, 3);
  ImagePtr hi = RandomImage(4, 4, 565, 3);
  ImagePtr tc = RandomImage(4, 4, 24, 3);
  for (const KernelFilter* f : kKernels) {
    // Presetting kStatusPending proves the call wrote the status.
    int32_t status = kStatusPending;
    EXPECT_EQ(ResampleWithKernel(indexed.get(), 2, 2, *f, &status), nullptr);
    EXPECT_EQ(status, kStatusDepth);
    status = kStatusPending;
    EXPECT_EQ(ResampleWithKernel(hi.get(), 2, 2, *f, &status), nullptr);
    EXPECT_EQ(status, kStatusDepth);
    // Zero and negative target sizes are refused with kStatusSize, whatever the kernel.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 2}, {2, 0}, {-3, 2}}) {
      status = kStatusPending;
      EXPECT_EQ(ResampleWithKernel(tc.get(), w, h, *f, &status), nullptr);
      EXPECT_EQ(status, kStatusSize);
    }
  }
  int32_t status = kStatusPending;
  // The nearest resampler refuses a zero width too.
  EXPECT_EQ(ResampleNearest(tc.get(), 0, 5, &status), nullptr);
  EXPECT_EQ(status, kStatusSize);
}

TEST(ResampleKernel, IdentityAndUniformImages) {
  for (int key : {24, 32}) {
    ImagePtr src = RandomImage(17, 11, key, 7);
    // The record is created without zero-fill, but FillImage then sets every pixel.
    ImagePtr flat(CreateImage(13, 9, key, nullptr, 0));
    FillImage(flat.get(), 0x80C8641E);
    for (int i = 0; i < 7; ++i) {
      SCOPED_TRACE(kKernelNames[i]);
      int32_t status = 0;
      // The target equals the source size, so the bytes must come back unchanged.
      ImagePtr same(ResampleWithKernel(src.get(), 17, 11, *kKernels[i], &status));
      ASSERT_TRUE(same);
      EXPECT_EQ(std::memcmp(same->pixels, src->pixels, ImagePixelSize(src.get())), 0);  // padding included
      // Shrinks, enlargements and a mix of both: any window whose weights do not sum to 1 would
      // move the flat value.
      for (auto [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {5, 3}, {13, 40}, {50, 20}, {26, 9}}) {
        ImagePtr out(ResampleWithKernel(flat.get(), w, h, *kKernels[i], &status));
        ASSERT_TRUE(out);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_EQ(GetPixel(out.get(), x, y), GetPixel(flat.get(), 0, 0)) << w << "x" << h << " at " << x << "," << y;
      }
    }
    // A single pixel enlarged with "Bilinear" stays uniform.
    ImagePtr dot(CreateImage(1, 1, key, nullptr, 0));
    FillImage(dot.get(), 0xFF336699);
    int32_t status = 0;
    // One source pixel gives every window a single tap at most, so each output is that pixel.
    ImagePtr big(ResampleWithKernel(dot.get(), 6, 4, kBilinearKernel, &status));
    ASSERT_TRUE(big);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(GetPixel(big.get(), x, y), GetPixel(dot.get(), 0, 0));
  }
}

// The weights are rounded to 16-bit fixed point (2^-14 or finer); the result
// may differ from the double model on values that land next to a rounding
// boundary (rare on noise, the worst case, and mostly on exact halves of
// "Box" and "Bilinear"): by one level, or by two where a first-pass
// difference in two neighbouring rows meets an enlargement's weights near
// 1.  A wrong window, weight or pass order gives far larger differences.
TEST(ResampleKernel, MatchesDoubleModel) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // Shrinks, enlargements, opposite directions on the two axes, one axis kept, a near-identity
  // case and extreme ratios.
  const Case cases[] = {{40, 30, 10, 8}, {40, 30, 97, 61}, {33, 20, 12, 45}, {12, 45, 33, 20}, {64, 3, 7, 3}, {5, 60, 5, 9},
                        {37, 23, 36, 22}, {3000, 2, 5, 2}, {71, 3, 70, 1}};
  size_t total = 0, differing = 0, twoLevels = 0;
  for (int key : {24, 32}) {
    for (const Case& c : cases) {
      // The seed derives from the case's sizes, so each case gets its own reproducible noise.
      ImagePtr src = RandomImage(c.sw, c.sh, key, uint32_t(c.sw * 131 + c.dh));
      for (int i = 0; i < 7; ++i) {
        int32_t status = 0;
        ImagePtr out(ResampleWithKernel(src.get(), c.dw, c.dh, *kKernels[i], &status));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->header.bitCount, key);
        // Each byte channel is checked against its own model plane.
        for (int ch = 0; ch < key / 8; ++ch) {
          const std::vector<uint8_t> model = ModelResize(src.get(), c.dw, c.dh, *kKernels[i], ch);
          for (int y = 0; y < c.dh; ++y)
            for (int x = 0; x < c.dw; ++x) {
              const int got = ImageRow(out.get(), y)[x * (key / 8) + ch];
              const int want = model[size_t(y) * c.dw + x];
              // The hard limit is two levels. The rates below bound how often any difference
              // occurs.
              ASSERT_LE(std::abs(got - want), 2) << kKernelNames[i] << " " << c.sw << "x" << c.sh << "->" << c.dw
                                                 << "x" << c.dh << " at " << x << "," << y;
              ++total;
              differing += got != want;
              twoLevels += std::abs(got - want) > 1;
            }
        }
      }
    }
  }
  // Fewer than 1% of all values may differ, and fewer than 0.01% by two levels.
  EXPECT_LT(double(differing) / double(total), 0.01) << differing << " of " << total;
  EXPECT_LT(double(twoLevels) / double(total), 0.0001) << twoLevels << " of " << total;
}

// Large pictures are split between threads; every thread count gives the
// same bytes, for both pass orders and both depths.
TEST(ResampleKernel, ThreadsDoNotChangeTheResult) {
  struct Case {
    int sw, sh, dw, dh;
  };
  // A shrink, a case that widens and shortens, and one with the width kept.
  const Case cases[] = {{1200, 900, 300, 220}, {900, 1200, 1000, 310}, {1500, 700, 1500, 199}};
  for (int key : {24, 32}) {
    for (const Case& c : cases) {
      ImagePtr src = RandomImage(c.sw, c.sh, key, uint32_t(c.sw + c.dh));
      std::vector<ImagePtr> results;
      // Runs with limits 1, 0 and 3. Every result is compared with the first, single-thread one.
      for (unsigned threads : {1u, 0u, 3u}) {
        SetResampleThreadLimit(threads);
        int32_t status = 0;
        results.emplace_back(ResampleWithKernel(src.get(), c.dw, c.dh, kLanczos3Kernel, &status));
        ASSERT_TRUE(results.back());
      }
      // Puts back the 0 limit so later tests are not held to three threads.
      SetResampleThreadLimit(0);
      for (size_t i = 1; i < results.size(); ++i)
        EXPECT_EQ(std::memcmp(results[0]->pixels, results[i]->pixels, ImagePixelSize(results[0].get())), 0)
            << key << " " << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh << " run " << i;
    }
  }
}

// The portable, SSE2 and AVX2 loops (those this processor runs) give the same
// bytes: both depths, every kernel, each pass alone and both orders of the
// two passes, row lengths that leave vector tails, windows of one to
// hundreds of taps, and white pictures (the largest sums).
TEST(ResampleKernel, EveryKernelPathGivesTheSameBytes) {
  struct Case {
    int sw, sh, dw, dh;
  };
  const Case cases[] = {{301, 203, 75, 50},  {203, 301, 256, 171}, {97, 61, 97, 13},  {97, 61, 31, 61},
                        {45, 33, 111, 70},  {33, 45, 12, 140},    {1201, 7, 5, 3},   {9, 1, 1, 1},
                        {40000, 2, 1, 1}};
  const ResampleKernelPath paths[] = {ResampleKernelPath::kPortable, ResampleKernelPath::kSse2,
                                      ResampleKernelPath::kAvx2};
  std::vector<ResampleKernelPath> available;
  for (ResampleKernelPath p : paths)
    if (SetResampleKernelPath(p)) available.push_back(p);
  // The probing loop leaves the last path selected. Resetting it before the ASSERTs below keeps a
  // failure from leaving that path forced for later tests.
  ASSERT_TRUE(SetResampleKernelPath(ResampleKernelPath::kBest));
  ASSERT_FALSE(available.empty());
  EXPECT_EQ(available.front(), ResampleKernelPath::kPortable);
#if defined(__x86_64__)
  EXPECT_GE(available.size(), 2u) << "SSE2 is part of every x86-64 processor";
#endif
  for (int key : {24, 32}) {
    for (const Case& c : cases) {
      for (bool white : {false, true}) {
        ImagePtr src = RandomImage(c.sw, c.sh, key, uint32_t(c.sw * 7 + c.dh));
        // All bytes at 255 give the largest fixed-point sums on every path.
        if (white) FillImage(src.get(), 0xFFFFFFFF);
        for (int i = 0; i < 7; ++i) {
          std::vector<ImagePtr> results;
          for (ResampleKernelPath p : available) {
            ASSERT_TRUE(SetResampleKernelPath(p));
            int32_t status = 0;
            results.emplace_back(ResampleWithKernel(src.get(), c.dw, c.dh, *kKernels[i], &status));
            ASSERT_TRUE(results.back());
          }
          // Every path is compared against the first, the portable one.
          for (size_t r = 1; r < results.size(); ++r)
            ASSERT_EQ(std::memcmp(results[0]->pixels, results[r]->pixels, ImagePixelSize(results[0].get())), 0)
                << "path " << int(available[r]) << ", " << kKernelNames[i] << ", depth " << key << ", " << c.sw
                << "x" << c.sh << "->" << c.dw << "x" << c.dh << (white ? ", white" : "");
          if (white) {
            // Normalised weights must keep a white picture white on every path.
            for (int y = 0; y < c.dh; ++y)
              for (int x = 0; x < c.dw; ++x) ASSERT_EQ(GetPixel(results[0].get(), x, y), GetPixel(src.get(), 0, 0));
          }
        }
      }
    }
  }
  // Back to the automatic choice for the tests that follow.
  ASSERT_TRUE(SetResampleKernelPath(ResampleKernelPath::kBest));
}

// Pillow's LANCZOS, BILINEAR and BICUBIC (a = -0.5) are the same kernels.
// Its sums are fixed-point and its windows are centred on the true pixel
// centre, while ours are placed around j / s and trimmed to 2 ceil(w) + 1
// taps; the lobes this cuts off are small for Lanczos3 and Catmull-Rom, so
// they agree within one level.  For "Bilinear" the trimming drops part of
// the tent (one of the two taps when enlarging), so only a loose bound holds.
TEST(ResampleKernel, AgreesWithPillow) {
  // Skipped unless a python3 with Pillow is present.
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Pillow";
  test::TempDir dir;
  // A smooth 24-bit picture rather than noise.
  ImagePtr src = RandomImage(240, 160, 24, 11, true);
  ASSERT_TRUE(WritePpm(dir.file("in.ppm"), src.get()));
  struct Case {
    const KernelFilter* kernel;
    const char* pillow;
    int w, h;
    double mean;
    int worst;
  };
  // Each case gives the greatest allowed mean absolute difference and the greatest allowed single
  // difference. Bilinear gets wider bounds, per the comment above.
  const Case cases[] = {{&kLanczos3Kernel, "LANCZOS", 60, 40, 0.2, 2},   {&kLanczos3Kernel, "LANCZOS", 97, 301, 0.2, 2},
                        {&kLanczos3Kernel, "LANCZOS", 40, 27, 0.2, 2},
                        {&kCatmullRomKernel, "BICUBIC", 60, 40, 0.2, 2}, {&kCatmullRomKernel, "BICUBIC", 480, 320, 0.2, 2},
                        {&kBilinearKernel, "BILINEAR", 60, 40, 1.0, 8},  {&kBilinearKernel, "BILINEAR", 500, 333, 1.0, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pillow) + " " + std::to_string(c.w) + "x" + std::to_string(c.h));
    // Pillow reads the PPM, resizes with the named filter and writes a PPM back.
    const std::string cmd = "/usr/bin/python3 -c \"from PIL import Image; Image.open('" + dir.file("in.ppm") +
                            "').resize((" + std::to_string(c.w) + "," + std::to_string(c.h) + "), Image." + c.pillow +
                            ").save('" + dir.file("out.ppm") + "')\"";
    ASSERT_EQ(test::RunCommand(cmd), 0);
    int w = 0, h = 0;
    std::vector<uint8_t> ref;
    ASSERT_TRUE(ReadPpm(dir.file("out.ppm"), &w, &h, &ref));
    ASSERT_EQ(w, c.w);
    ASSERT_EQ(h, c.h);
    int32_t status = 0;
    ImagePtr out(ResampleWithKernel(src.get(), c.w, c.h, *c.kernel, &status));
    ASSERT_TRUE(out);
    double sum = 0, squares = 0;
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          // ref holds red, green, blue, while the record stores those bytes in reverse, so channel
          // ch sits at byte 2 - ch.
          const int got = ImageRow(out.get(), y)[x * 3 + 2 - ch];
          const int d = std::abs(got - ref[(size_t(y) * w + x) * 3 + ch]);
          sum += d;
          squares += double(d) * d;
          worst = std::max(worst, d);
        }
    const double mean = sum / (double(w) * h * 3);
    // PSNR over all channels. Identical images would divide by zero, so they get 99.
    const double psnr = squares > 0 ? 10 * std::log10(255.0 * 255.0 * (double(w) * h * 3) / squares) : 99.0;
    if (c.kernel != &kBilinearKernel) {
      EXPECT_GE(psnr, 40.0);
    }
    // Recorded in the test's XML output so the measured agreement can be read after the run.
    RecordProperty(std::string(c.pillow) + "_" + std::to_string(c.w) + "_mean", std::to_string(mean));
    RecordProperty(std::string(c.pillow) + "_" + std::to_string(c.w) + "_worst", worst);
    EXPECT_LT(mean, c.mean) << "worst " << worst;
    EXPECT_LE(worst, c.worst) << "mean " << mean;
  }
}

TEST(ResizePage, TargetSizes) {
  struct Case {
    int32_t w, h, percent, fw, fh;
    bool ok;
    int32_t ew, eh;
  };
  // With percent 1, 50% of 200x100 gives 100x50. With percent 0, a zero side keeps the aspect:
  // height 30 of 100 gives width 60, and height 1 of 3 gives width 333, truncated. Sizes that
  // round to zero, negative sizes, two zero sides and an oversized product are refused.
  const Case cases[] = {
      {50, 50, 1, 200, 100, true, 100, 50},   {0, 30, 0, 200, 100, true, 60, 30},  {80, 0, 0, 200, 100, true, 80, 40},
      {1, 1, 1, 50, 50, false, 0, 0},         {0, 0, 0, 20, 20, false, 0, 0},      {1, 0, 0, 10, 1000, true, 1, 100},
      {0, 1, 0, 1000, 3, true, 333, 1},       {-5, 10, 0, 10, 10, false, 0, 0},
      {32767, 32767, 1, 100000000, 10, false, 0, 0},
  };
  for (const Case& c : cases) {
    ResizeParams p{c.w, c.h, c.percent, nullptr};
    // Preset to -1. The outputs are only checked when the call succeeds.
    int32_t w = -1, h = -1;
    EXPECT_EQ(ResizeTargetSize(&p, c.fw, c.fh, &w, &h), c.ok) << c.w << "x" << c.h << " of " << c.fw << "x" << c.fh;
    if (c.ok) {
      EXPECT_EQ(w, c.ew);
      EXPECT_EQ(h, c.eh);
    }
  }
}

TEST(ResizePage, FramesDepthRulesMasksAndProperties) {
  ResampleFilterRegistry* reg = BuiltinRegistry();
  // Frame 1: 8-bit (Nearest by the depth rule although Bilinear is chosen),
  // frame 2: 5:6:5 (resampled through a 24-bit copy), frame 3: 32-bit with a mask.
  ImagePtr page = RandomImage(8, 6, 8, 21);
  // Released from their ImagePtrs once linked into page's chain; the test frees only page.
  ImageRecord* f2 = RandomImage(8, 6, 565, 22).release();
  ImageRecord* f3 = RandomImage(8, 6, 32, 23).release();
  LinkFrameAfter(f2, page.get());
  LinkFrameAfter(f3, f2);
  page->frameDelay = 70;
  page->transparencyMode = kTransColourKey;
  page->transparentValue = 5;
  f3->transparencyMode = kTransMask;
  ImageRecord* mask = CreateMaskImage(8, 6);
  // The bottom-right corner is the single mask pixel set to 1.
  SetPixel(mask, 7, 5, 1);
  SetMaskImage(f3, mask);
  const Point origin{3, 4};
  SetOrigin(f3, &origin);

  // Width 200% and height 50% of 8x6 give 16x3 for every frame.
  ResizeParams params{200, 50, 1, FindByName(reg, "Bilinear")};
  int32_t status = 0;
  int calls = 0;
  // Counts calls through the word passed to ResizePage. Returning 1 continues.
  auto progress = [](ProgressRecord* pr) -> int {
    ++*reinterpret_cast<int*>(pr->word);
    return 1;
  };
  ImagePtr out(ResizePage(reg, page.get(), &params, progress, reinterpret_cast<uintptr_t>(&calls), &status));
  ASSERT_TRUE(out);
  EXPECT_EQ(status, kStatusOk);
  // The progress function is called once per frame.
  EXPECT_EQ(calls, 3);
  ASSERT_EQ(CountFrames(out.get()), 3);
  ImageRecord* o1 = out.get();
  ImageRecord* o2 = o1->nextFrame;
  ImageRecord* o3 = o2->nextFrame;
  for (ImageRecord* o : {o1, o2, o3}) {
    EXPECT_EQ(o->header.width, 16);
    EXPECT_EQ(o->header.height, 3);
  }
  EXPECT_EQ(GetDepthKey(o1), 8);
  // Nearest at 8 to 16 and 6 to 3: output column 1 takes ceil(2 * 8 / 16) - 1 = 0, and row 0 takes
  // ceil(6 / 3) - 1 = 1.
  EXPECT_EQ(GetPixel(o1, 1, 0), GetPixel(page.get(), 0, 1));  // nearest: column 0, row 1
  EXPECT_EQ(o1->frameDelay, 70u);
  EXPECT_EQ(o1->transparencyMode, kTransColourKey);
  EXPECT_EQ(o1->transparentValue, 5u);
  EXPECT_EQ(GetDepthKey(o2), 24);
  EXPECT_EQ(GetDepthKey(o3), 32);
  EXPECT_EQ(o3->transparencyMode, kTransMask);
  ASSERT_TRUE(o3->mask);
  EXPECT_EQ(o3->mask->header.width, 16);
  // Source mask pixel (7, 5) lands at output (15, 2) by the same rule.
  EXPECT_EQ(GetPixel(o3->mask, 15, 2), 1u);
  EXPECT_EQ(GetPixel(o3->mask, 0, 0), 0u);
  Point got{};
  ASSERT_TRUE(GetOrigin(o3, &got));
  EXPECT_EQ(got.x, 3);

  // A percentage that leaves no pixel is refused, not divided by.
  ResizeParams tiny{1, 1, 1, nullptr};
  status = 0;
  EXPECT_EQ(ResizePage(reg, page.get(), &tiny, nullptr, 0, &status), nullptr);
  EXPECT_EQ(status, kStatusSize);

  // An abort from the progress function returns nothing.
  status = 0;
  // Returning 0 from the progress function asks ResizePage to stop.
  auto stop = [](ProgressRecord*) -> int { return 0; };
  EXPECT_EQ(ResizePage(reg, page.get(), &params, stop, 0, &status), nullptr);
  EXPECT_EQ(status, kStatusAborted);
}

}  // namespace
}  // namespace lmx
