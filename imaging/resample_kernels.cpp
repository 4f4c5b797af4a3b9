// Inner loops of the kernel resampler: portable, SSE2 and AVX2.
//
// The vector loops multiply 8-bit values by 16-bit weights with pmaddwd,
// which adds the products of two neighbouring 16-bit pairs into one 32-bit
// lane: the pass along the columns pairs the same byte of two source rows,
// the pass along a row pairs one channel of two neighbouring pixels.  All
// sums are exact, so the loops may add in any order and still agree.
#include "imaging/resample_kernels.h"

#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LMX_RESAMPLE_X86 1
#endif

namespace lmx {
namespace resample_kernels {
namespace {

inline uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// ------------------------------------------------------------ portable

void verticalBytes(const uint8_t* const* rows, const int16_t* w, int32_t n, int32_t shift, uint8_t* out, size_t x0,
                   size_t x1) {
  const int32_t half = int32_t(1) << (shift - 1);
  constexpr size_t kBlock = 256;
  int32_t acc[kBlock];
  for (size_t b = x0; b < x1; b += kBlock) {
    const size_t len = x1 - b < kBlock ? x1 - b : kBlock;
    for (size_t i = 0; i < len; ++i) acc[i] = half;
    for (int32_t k = 0; k < n; ++k) {
      const uint8_t* s = rows[k] + b;
      const int32_t wk = w[k];
      for (size_t i = 0; i < len; ++i) acc[i] += wk * s[i];
    }
    for (size_t i = 0; i < len; ++i) out[b + i] = clampByte(acc[i] >> shift);
  }
}

void verticalPortable(const uint8_t* const* rows, const int16_t* w, int32_t n, int32_t shift, uint8_t* out,
                      size_t bytes) {
  verticalBytes(rows, w, n, shift, out, 0, bytes);
}

template <int C>
void horizontalPortable(const uint8_t* src, uint8_t* out, int32_t dstW, const HorizontalTaps& t) {
  const int32_t half = int32_t(1) << (t.shift - 1);
  for (int32_t j = 0; j < dstW; ++j, out += C) {
    const uint8_t* p = src + size_t(t.first[j]) * C;
    const int16_t* w = t.weights + t.offset[j];
    int32_t acc[C];
    for (int c = 0; c < C; ++c) acc[c] = half;
    for (int32_t k = 0; k < t.count[j]; ++k, p += C)
      for (int c = 0; c < C; ++c) acc[c] += int32_t(w[k]) * p[c];
    for (int c = 0; c < C; ++c) out[c] = clampByte(acc[c] >> t.shift);
  }
}

#ifdef LMX_RESAMPLE_X86

// Two 16-bit weights in one 32-bit lane, the first in the low half.
inline int32_t weightPair(int16_t a, int16_t b) {
  return static_cast<int32_t>(uint32_t(uint16_t(a)) | (uint32_t(uint16_t(b)) << 16));
}

// ------------------------------------------------------------ SSE2

void verticalSse2(const uint8_t* const* rows, const int16_t* w, int32_t n, int32_t shift, uint8_t* out,
                  size_t bytes) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(int32_t(1) << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  size_t x = 0;
  for (; x + 16 <= bytes; x += 16) {
    __m128i s0 = half, s1 = half, s2 = half, s3 = half;
    int32_t k = 0;
    for (; k < n; k += 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
      const bool pair = k + 1 < n;
      const __m128i b = pair ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + x)) : zero;
      const __m128i wv = _mm_set1_epi32(weightPair(w[k], pair ? w[k + 1] : int16_t(0)));
      const __m128i lo = _mm_unpacklo_epi8(a, b), hi = _mm_unpackhi_epi8(a, b);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), wv));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), wv));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), wv));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), wv));
    }
    const __m128i p01 = _mm_packs_epi32(_mm_sra_epi32(s0, count), _mm_sra_epi32(s1, count));
    const __m128i p23 = _mm_packs_epi32(_mm_sra_epi32(s2, count), _mm_sra_epi32(s3, count));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(p01, p23));
  }
  verticalBytes(rows, w, n, shift, out, x, bytes);
}

// Rounds, shifts and clamps the four channel sums of one pixel and stores C
// of them.
template <int C>
inline void storePixel(__m128i sums, __m128i half, __m128i count, uint8_t* out) {
  __m128i v = _mm_sra_epi32(_mm_add_epi32(sums, half), count);
  v = _mm_packs_epi32(v, v);
  v = _mm_packus_epi16(v, v);
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
  std::memcpy(out, &bytes, C);
}

// Per pair of taps: the two pixels' bytes widened to 16 bits and interleaved
// channel by channel (p0c0 p1c0 p0c1 p1c1 ...), times (w0 w1) per lane.  For
// 3 channels the fourth lane holds a product of no use; it is not stored.
template <int C>
void horizontalSse2(const uint8_t* src, uint8_t* out, int32_t dstW, const HorizontalTaps& t) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(int32_t(1) << (t.shift - 1));
  const __m128i count = _mm_cvtsi32_si128(t.shift);
  for (int32_t j = 0; j < dstW; ++j, out += C) {
    const uint8_t* p = src + size_t(t.first[j]) * C;
    const int16_t* g = t.groups + 16 * t.groupStart[j];
    const int32_t pairs = 2 * ((t.count[j] + 3) / 4);
    __m128i acc = zero;
    for (int32_t m = 0; m < pairs; ++m, p += 2 * C, g += 8) {
      __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
      x = _mm_unpacklo_epi16(x, _mm_srli_si128(x, 2 * C));
      acc = _mm_add_epi32(acc, _mm_madd_epi16(x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(g))));
    }
    storePixel<C>(acc, half, count, out);
  }
}

// ------------------------------------------------------------ AVX2

__attribute__((target("avx2"))) void verticalAvx2(const uint8_t* const* rows, const int16_t* w, int32_t n,
                                                  int32_t shift, uint8_t* out, size_t bytes) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(int32_t(1) << (shift - 1));
  const __m128i count = _mm_cvtsi32_si128(shift);
  size_t x = 0;
  for (; x + 32 <= bytes; x += 32) {
    __m256i s0 = half, s1 = half, s2 = half, s3 = half;
    int32_t k = 0;
    for (; k < n; k += 2) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      const bool pair = k + 1 < n;
      const __m256i b = pair ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + x)) : zero;
      const __m256i wv = _mm256_set1_epi32(weightPair(w[k], pair ? w[k + 1] : int16_t(0)));
      // In-lane interleaving; the packs below undo it lane by lane.
      const __m256i lo = _mm256_unpacklo_epi8(a, b), hi = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), wv));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), wv));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), wv));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), wv));
    }
    const __m256i p01 = _mm256_packs_epi32(_mm256_sra_epi32(s0, count), _mm256_sra_epi32(s1, count));
    const __m256i p23 = _mm256_packs_epi32(_mm256_sra_epi32(s2, count), _mm256_sra_epi32(s3, count));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(p01, p23));
  }
  verticalBytes(rows, w, n, shift, out, x, bytes);
}

// Per group of four taps: 16 source bytes in both halves of the register,
// one shuffle that widens and interleaves pixels 0 and 1 into the low half
// and pixels 2 and 3 into the high half, one multiply-add.
template <int C>
__attribute__((target("avx2"))) void horizontalAvx2(const uint8_t* src, uint8_t* out, int32_t dstW,
                                                    const HorizontalTaps& t) {
  const char z = -128;  // shuffle index that yields 0
  const __m256i order =
      C == 3 ? _mm256_setr_epi8(0, z, 3, z, 1, z, 4, z, 2, z, 5, z, z, z, z, z, 6, z, 9, z, 7, z, 10, z, 8, z, 11, z, z,
                                z, z, z)
             : _mm256_setr_epi8(0, z, 4, z, 1, z, 5, z, 2, z, 6, z, 3, z, 7, z, 8, z, 12, z, 9, z, 13, z, 10, z, 14, z,
                                11, z, 15, z);
  const __m128i half = _mm_set1_epi32(int32_t(1) << (t.shift - 1));
  const __m128i count = _mm_cvtsi32_si128(t.shift);
  for (int32_t j = 0; j < dstW; ++j, out += C) {
    const uint8_t* p = src + size_t(t.first[j]) * C;
    const int16_t* g = t.groups + 16 * t.groupStart[j];
    const int32_t groups = (t.count[j] + 3) / 4;
    __m256i acc = _mm256_setzero_si256();
    for (int32_t m = 0; m < groups; ++m, p += 4 * C, g += 16) {
      const __m256i px = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_shuffle_epi8(px, order),
                                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g))));
    }
    const __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
    storePixel<C>(sums, half, count, out);
  }
}

const Loops kSse2Loops{verticalSse2, horizontalSse2<3>, horizontalSse2<4>};
const Loops kAvx2Loops{verticalAvx2, horizontalAvx2<3>, horizontalAvx2<4>};

bool hasAvx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#endif  // LMX_RESAMPLE_X86

const Loops kPortableLoops{verticalPortable, horizontalPortable<3>, horizontalPortable<4>};

const Loops* loopsFor(ResampleKernelPath path) {
  switch (path) {
    case ResampleKernelPath::kPortable: return &kPortableLoops;
#ifdef LMX_RESAMPLE_X86
    case ResampleKernelPath::kSse2: return &kSse2Loops;
    case ResampleKernelPath::kAvx2: return hasAvx2() ? &kAvx2Loops : nullptr;
    case ResampleKernelPath::kBest: return hasAvx2() ? &kAvx2Loops : &kSse2Loops;
#else
    case ResampleKernelPath::kBest: return &kPortableLoops;
#endif
    default: return nullptr;
  }
}

std::atomic<const Loops*> g_loops{nullptr};

}  // namespace

const Loops& Current() {
  const Loops* l = g_loops.load(std::memory_order_acquire);
  if (!l) {
    l = loopsFor(ResampleKernelPath::kBest);
    g_loops.store(l, std::memory_order_release);
  }
  return *l;
}

}  // namespace resample_kernels

bool SetResampleKernelPath(ResampleKernelPath path) {
  const resample_kernels::Loops* l = resample_kernels::loopsFor(path);
  if (!l) return false;
  resample_kernels::g_loops.store(l, std::memory_order_release);
  return true;
}

ResampleKernelPath CurrentResampleKernelPath() {
  const resample_kernels::Loops* l = &resample_kernels::Current();
  if (l == &resample_kernels::kPortableLoops) return ResampleKernelPath::kPortable;
#ifdef LMX_RESAMPLE_X86
  if (l == &resample_kernels::kAvx2Loops) return ResampleKernelPath::kAvx2;
  return ResampleKernelPath::kSse2;
#else
  return ResampleKernelPath::kPortable;
#endif
}

}  // namespace lmx
