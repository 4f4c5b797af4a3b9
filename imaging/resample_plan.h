// Contributions of the kernel resampler (see resample.cpp): the taps and
// fixed-point weights of one axis, and which pass goes first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/resample.h"

namespace lmx {

// Per destination index: the first source index and the fixed-point weights
// (scale 2^shift) of the source indexes that follow it.  Zero weights at
// either end of a window are dropped: they add nothing to any sum.  For a
// pass along the rows the weights are also laid out in groups of four taps
// for the vector loops (see resample_kernels.h).
struct AxisPlan {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<size_t> offset;
  std::vector<int16_t> weights;
  std::vector<size_t> groupStart;
  std::vector<int16_t> groups;
  int32_t shift = 14;
  int32_t maxCount = 1;
};

// Plans a pass from n to m samples.  Throws std::bad_alloc when the lists
// cannot be held.
void PlanAxis(int32_t n, int32_t m, const KernelFilter& filter, AxisPlan& plan);
// Fills the grouped weights of a pass along the rows.
void GroupWeights(AxisPlan& plan);
// True when the pass along the columns should go first (both axes change).
bool ColumnsFirst(int32_t sw, int32_t sh, int32_t dw, int32_t dh, const KernelFilter& filter);

}  // namespace lmx
