// Inner loops of the kernel resampler: one output row of the pass along the
// columns (a weighted sum of source rows) and one output row of the pass
// along a row (a weighted sum of neighbouring pixels), on 8-bit channels with
// 16-bit fixed-point weights and 32-bit integer sums.
//
// Each loop exists as portable C++, as SSE2 (the x86-64 baseline) and as
// AVX2, chosen once at run time from the processor.  The arithmetic is exact
// integer arithmetic (no sum can overflow: the weights' scale is chosen for
// that), so every path gives the same bytes whatever order it adds in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx {

enum class ResampleKernelPath { kBest, kPortable, kSse2, kAvx2 };

// Chooses the inner loops for the resamplings that follow (kBest: the
// fastest this processor runs).  False, and no change, when the processor or
// the build lacks that path.
bool SetResampleKernelPath(ResampleKernelPath path);
// The path in use.
ResampleKernelPath CurrentResampleKernelPath();

namespace resample_kernels {

// Bytes a source row given to a horizontal loop must have readable (and
// initialised) past its last pixel.
constexpr size_t kRowPadding = 32;

// The taps of a pass along the rows.  Output pixel j reads source pixels
// first[j] .. first[j] + count[j] - 1 with weights[offset[j] + k].  The
// vector loops read the same weights from `groups`: per group of four taps,
// 16 values (w0 w1) x 4 then (w2 w3) x 4, zeros past count[j];
// the groups of pixel j start at groups + 16 * groupStart[j].
struct HorizontalTaps {
  const int32_t* first;
  const int32_t* count;
  const size_t* offset;
  const int16_t* weights;
  const size_t* groupStart;
  const int16_t* groups;
  int32_t shift;  // sums are (sum + 2^(shift-1)) >> shift, then clamped to 0..255
};

// out[x] = clamp((2^(shift-1) + sum_k w[k] * rows[k][x]) >> shift) for x < bytes.
using VerticalFn = void (*)(const uint8_t* const* rows, const int16_t* w, int32_t n, int32_t shift, uint8_t* out,
                            size_t bytes);
// One row of `dstW` pixels of 3 or 4 channels from `src` (padded as above).
using HorizontalFn = void (*)(const uint8_t* src, uint8_t* out, int32_t dstW, const HorizontalTaps& taps);

struct Loops {
  VerticalFn vertical;
  HorizontalFn horizontal3;
  HorizontalFn horizontal4;
};

// The loops of the chosen path.
const Loops& Current();

}  // namespace resample_kernels
}  // namespace lmx
