// Contributions of the kernel resampler: per output index of one axis, the
// window of source indexes and its weights in 16-bit fixed point, and the
// order of the two passes.
#include "imaging/resample_plan.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace lmx {
namespace {

// The window of a pass from n to m samples: 2 ceil(w) + 1 taps.
int64_t windowOf(int32_t n, int32_t m, const KernelFilter& filter, double* width, double* factor) {
  const double s = static_cast<double>(m) / n;
  double w = filter.support, f = 1.0;
  if (s < 1.0) {
    w = filter.support / s;
    f = s;
  }
  if (width) *width = w;
  if (factor) *factor = f;
  return 2 * static_cast<int64_t>(std::ceil(w)) + 1;
}

// The largest shift (at most 22) for which every weight fits in 16 bits and
// no sum of 8-bit values times the weights, with the rounding half, can
// leave 31 bits: the integer sums are then exact.  Rounding moves a weight
// by at most half a unit and spreading the residual by one more.
int32_t chooseShift(double maxWeight, double maxAbsSum, int64_t maxLen) {
  int32_t shift = 22;
  for (; shift > 1; --shift) {
    const double scale = std::ldexp(1.0, shift);
    const double sumMargin = 1.5 * static_cast<double>(maxLen) + 1.0;
    if (maxWeight * scale + 2.0 <= 32767.0 && (maxAbsSum * scale + sumMargin) * 255.0 + scale <= 2147483647.0) break;
  }
  return shift;
}

}  // namespace

void PlanAxis(int32_t n, int32_t m, const KernelFilter& filter, AxisPlan& plan) {
  double w = 0.0, f = 1.0;
  const int64_t window = windowOf(n, m, filter, &w, &f);
  const double s = static_cast<double>(m) / n;
  plan.first.resize(m);
  plan.count.resize(m);
  plan.offset.resize(m);
  // The weights in double precision first, normalised to a sum of 1.
  std::vector<double> raw;
  raw.reserve(static_cast<size_t>(std::min<int64_t>(window, int64_t(n) + 1)) * std::min<int64_t>(m, 4096));
  std::vector<size_t> rawStart(static_cast<size_t>(m) + 1);
  std::vector<uint8_t> normalised(static_cast<size_t>(m));
  std::vector<int32_t> firstOf(static_cast<size_t>(m));
  double maxWeight = 0.0, maxAbsSum = 0.0;
  int64_t maxLen = 1;
  const double centre = 0.5 / s - 0.5;
  for (int32_t j = 0; j < m; ++j) {
    const double c = j / s;
    int64_t left = std::max<int64_t>(0, static_cast<int64_t>(std::floor(c - w)));
    int64_t right = std::min<int64_t>(static_cast<int64_t>(std::ceil(c + w)), int64_t(n) - 1);
    if (right - left + 1 > window) {
      if (left >= n) --right; else ++left;
    }
    if (right < left) right = left = std::min<int64_t>(left, int64_t(n) - 1);
    const size_t len = static_cast<size_t>(right - left + 1);
    const size_t at = raw.size();
    rawStart[j] = at;
    double sum = 0.0;
    for (size_t k = 0; k < len; ++k) {
      const double i = static_cast<double>(left + static_cast<int64_t>(k));
      raw.push_back(f * filter.kernel(f * (c - i + centre)));
      sum += raw.back();
    }
    normalised[j] = sum > 0.0;
    if (sum > 0.0 && sum != 1.0)
      for (size_t k = at; k < raw.size(); ++k) raw[k] /= sum;
    double absSum = 0.0;
    for (size_t k = at; k < raw.size(); ++k) {
      maxWeight = std::max(maxWeight, std::fabs(raw[k]));
      absSum += std::fabs(raw[k]);
    }
    maxAbsSum = std::max(maxAbsSum, absSum);
    maxLen = std::max<int64_t>(maxLen, static_cast<int64_t>(len));
    firstOf[j] = static_cast<int32_t>(left);
  }
  rawStart[m] = raw.size();
  // Rounded to integers; a normalised window keeps a sum of exactly
  // 2^shift, so flat areas stay flat: the residual of the rounding moves
  // the weights that lost the most in its direction by one unit.  The
  // bounds are checked on the integers; a window outside them (never seen)
  // retries with a smaller scale.
  std::vector<int32_t> q;
  std::vector<size_t> order;
  for (plan.shift = chooseShift(maxWeight, maxAbsSum, maxLen);; --plan.shift) {
    const double scale = std::ldexp(1.0, plan.shift);
    const int64_t sumLimit = (int64_t(INT32_MAX) - (int64_t(1) << (plan.shift - 1))) / 255;
    bool fits = true;
    plan.weights.clear();
    plan.weights.reserve(raw.size());
    plan.maxCount = 1;
    for (int32_t j = 0; j < m && fits; ++j) {
      const size_t at = rawStart[j], len = rawStart[j + 1] - at;
      q.assign(len, 0);
      int64_t sum = 0;
      for (size_t k = 0; k < len; ++k) {
        q[k] = static_cast<int32_t>(std::llround(raw[at + k] * scale));
        sum += q[k];
      }
      int64_t residual = normalised[j] ? static_cast<int64_t>(scale) - sum : 0;
      if (residual != 0) {
        const int32_t step = residual > 0 ? 1 : -1;
        auto lost = [&](size_t k) { return (raw[at + k] * scale - q[k]) * step; };
        order.resize(len);
        while (residual != 0) {
          for (size_t k = 0; k < len; ++k) order[k] = k;
          const size_t take = static_cast<size_t>(std::min<int64_t>(int64_t(len), residual * step));
          std::partial_sort(order.begin(), order.begin() + take, order.end(), [&](size_t a, size_t b) {
            const double la = lost(a), lb = lost(b);
            return la > lb || (la == lb && a < b);
          });
          for (size_t i = 0; i < take; ++i) q[order[i]] += step;
          residual -= step * static_cast<int64_t>(take);
        }
      }
      int64_t absSum = 0;
      for (size_t k = 0; k < len; ++k) {
        absSum += q[k] < 0 ? -int64_t(q[k]) : q[k];
        fits = fits && q[k] >= -32768 && q[k] <= 32767;
      }
      fits = fits && absSum <= sumLimit;
      size_t lo = 0, hi = len;
      while (lo < hi && q[lo] == 0) ++lo;
      while (hi > lo && q[hi - 1] == 0) --hi;
      if (lo == hi) lo = 0, hi = 1;  // all zero: keep one (zero) weight
      plan.first[j] = firstOf[j] + static_cast<int32_t>(lo);
      plan.count[j] = static_cast<int32_t>(hi - lo);
      plan.maxCount = std::max(plan.maxCount, plan.count[j]);
      plan.offset[j] = plan.weights.size();
      for (size_t k = lo; k < hi; ++k) plan.weights.push_back(static_cast<int16_t>(q[k]));
    }
    if (fits || plan.shift <= 1) break;
  }
}

// The weights of a pass along the rows in groups of four taps: per group
// (w0 w1) x 4 then (w2 w3) x 4, zeros past the last tap.
void GroupWeights(AxisPlan& plan) {
  const size_t m = plan.first.size();
  plan.groupStart.resize(m);
  size_t total = 0;
  for (size_t j = 0; j < m; ++j) {
    plan.groupStart[j] = total;
    total += static_cast<size_t>(plan.count[j] + 3) / 4;
  }
  plan.groups.assign(total * 16, 0);
  for (size_t j = 0; j < m; ++j) {
    const int16_t* w = plan.weights.data() + plan.offset[j];
    int16_t* g = plan.groups.data() + 16 * plan.groupStart[j];
    for (int32_t k = 0; k < plan.count[j]; ++k) {
      // Tap k lands in group k / 4, half (k % 4) / 2, slot k % 2 of each pair.
      int16_t* h = g + 16 * (k / 4) + 8 * ((k % 4) / 2) + (k % 2);
      for (int p = 0; p < 4; ++p) h[2 * p] = w[k];
    }
  }
}

// Which pass goes first when both axes change: the order with the fewer
// multiply-adds, counting one along a row as two along the columns (the
// column loop handles 32 bytes per step, the row loop one pixel).  Going
// down the columns first also needs no intermediate plane (fusedPass in
// resample.cpp).
bool ColumnsFirst(int32_t sw, int32_t sh, int32_t dw, int32_t dh, const KernelFilter& filter) {
  const double winV = static_cast<double>(windowOf(sh, dh, filter, nullptr, nullptr));
  const double winH = static_cast<double>(windowOf(sw, dw, filter, nullptr, nullptr));
  const double costV = double(dh) * (double(sw) * winV + 2.0 * double(dw) * winH);
  const double costH = double(dw) * (2.0 * double(sh) * winH + double(dh) * winV);
  return costV <= costH;
}

}  // namespace lmx
