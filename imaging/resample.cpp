// The resampling filters and the two-pass contribution resampler.
//
// Kernel filters resample each byte channel on its own: one pass along the
// rows and one along the columns, each producing 8-bit values.  The
// contributions (first source index, weights) of a pass are computed once in
// double precision and reused for every line; the inner loops run on packed
// float vectors.  Channels of a pixel are independent, so they are processed
// interleaved rather than split into planes; the result is the same.
// Large passes are split by output rows between the processor's cores; every
// row is computed exactly as on one core, so the result does not depend on
// the number of threads.
#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/transform_common.h"


namespace lmx {
namespace {

constexpr double kPi = 3.14159265358979323846;

double sinc(double t) {
  if (t == 0.0) return 1.0;
  const double p = kPi * t;
  return std::sin(p) / p;
}

double lanczos3(double x) {
  const double a = std::fabs(x);
  return a < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}
double bicubic(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return (7.0 / 6.0) * a * a * a - 2.0 * a * a + 8.0 / 9.0;
  if (a < 2.0) return -(7.0 / 18.0) * a * a * a + 2.0 * a * a - (10.0 / 3.0) * a + 16.0 / 9.0;
  return 0.0;
}
double bilinear(double x) {
  const double a = std::fabs(x);
  return a < 1.0 ? 1.0 - a : 0.0;
}
double blackman(double x) {
  const double a = std::fabs(x);
  return a <= 0.5 ? 0.42 + 0.5 * std::cos(2.0 * kPi * x) + 0.08 * std::cos(4.0 * kPi * x) : 0.0;
}
double box(double x) { return std::fabs(x) <= 1.0 ? 1.0 : 0.0; }
double bspline(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return (3.0 * a * a * a - 6.0 * a * a + 4.0) / 6.0;
  if (a < 2.0) {
    const double t = 2.0 - a;
    return t * t * t / 6.0;
  }
  return 0.0;
}
double catmullRom(double x) {
  const double a = std::fabs(x);
  if (a < 1.0) return 1.5 * a * a * a - 2.5 * a * a + 1.0;
  if (a < 2.0) return -0.5 * a * a * a + 2.5 * a * a - 4.0 * a + 2.0;
  return 0.0;
}

// ------------------------------------------------------------ contributions

// Per destination index: the first source index and the weights of the
// source indexes that follow it.  Zero weights at either end of a window are
// dropped: they add nothing to any sum.
struct AxisPlan {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  std::vector<size_t> offset;
  std::vector<float> weights;
};

// Throws std::bad_alloc when the lists cannot be held.
void planAxis(int32_t n, int32_t m, const KernelFilter& filter, AxisPlan& plan) {
  const double s = static_cast<double>(m) / n;
  double w = filter.support, f = 1.0;
  if (s < 1.0) {
    w = filter.support / s;
    f = s;
  }
  const int64_t window = 2 * static_cast<int64_t>(std::ceil(w)) + 1;
  plan.first.resize(m);
  plan.count.resize(m);
  plan.offset.resize(m);
  plan.weights.clear();
  plan.weights.reserve(static_cast<size_t>(std::min<int64_t>(window, n)) * std::min<int64_t>(m, 4096));
  std::vector<double> raw(static_cast<size_t>(std::min<int64_t>(window, int64_t(n) + 1)));
  const double shift = 0.5 / s - 0.5;
  for (int32_t j = 0; j < m; ++j) {
    const double c = j / s;
    int64_t left = std::max<int64_t>(0, static_cast<int64_t>(std::floor(c - w)));
    int64_t right = std::min<int64_t>(static_cast<int64_t>(std::ceil(c + w)), int64_t(n) - 1);
    if (right - left + 1 > window) {
      if (left >= n) --right; else ++left;
    }
    if (right < left) right = left = std::min<int64_t>(left, int64_t(n) - 1);
    const size_t len = static_cast<size_t>(right - left + 1);
    if (raw.size() < len) raw.resize(len);
    double sum = 0.0;
    for (size_t k = 0; k < len; ++k) {
      const double i = static_cast<double>(left + static_cast<int64_t>(k));
      raw[k] = f * filter.kernel(f * (c - i + shift));
      sum += raw[k];
    }
    if (sum > 0.0 && sum != 1.0)
      for (size_t k = 0; k < len; ++k) raw[k] /= sum;
    size_t lo = 0, hi = len;
    while (lo < hi && static_cast<float>(raw[lo]) == 0.0f) ++lo;
    while (hi > lo && static_cast<float>(raw[hi - 1]) == 0.0f) --hi;
    if (lo == hi) hi = lo + 1;  // all zero: keep one (zero) weight
    plan.first[j] = static_cast<int32_t>(left + static_cast<int64_t>(lo));
    plan.count[j] = static_cast<int32_t>(hi - lo);
    plan.offset[j] = plan.weights.size();
    for (size_t k = lo; k < hi; ++k) plan.weights.push_back(static_cast<float>(raw[k]));
  }
}

// ------------------------------------------------------------ passes

typedef float v4f __attribute__((vector_size(16)));
typedef float v16f __attribute__((vector_size(64)));
typedef int32_t v16i __attribute__((vector_size(64)));
typedef uint8_t v16u8 __attribute__((vector_size(16)));

inline uint8_t toByte(float v) {
  const float t = v + 0.5f;
  if (!(t > 0.0f)) return 0;
  if (t >= 255.0f) return 255;
  return static_cast<uint8_t>(static_cast<int32_t>(t));
}

// Rows are addressed as base + y * step (step may be negative: records are
// stored bottom-up).
struct Lines {
  uint8_t* base;
  ptrdiff_t step;
  uint8_t* row(int64_t y) const { return base + y * step; }
};

// Resamples along each row: `rows` rows of `srcW` pixels into `dstW` pixels.
template <int C>
void horizontalRows(const Lines& src, int32_t srcW, const Lines& dst, int32_t dstW, int32_t y0, int32_t y1,
                    const AxisPlan& plan, v4f* line) {
  for (int32_t y = y0; y < y1; ++y) {
    const uint8_t* s = src.row(y);
    for (int32_t i = 0; i < srcW; ++i, s += C) {
      if constexpr (C == 4)
        line[i] = v4f{float(s[0]), float(s[1]), float(s[2]), float(s[3])};
      else
        line[i] = v4f{float(s[0]), float(s[1]), float(s[2]), 0.0f};
    }
    uint8_t* d = dst.row(y);
    for (int32_t j = 0; j < dstW; ++j, d += C) {
      const float* w = plan.weights.data() + plan.offset[j];
      const v4f* p = line + plan.first[j];
      const int32_t n = plan.count[j];
      v4f acc = {0.0f, 0.0f, 0.0f, 0.0f};
      for (int32_t k = 0; k < n; ++k) {
        const v4f wk = {w[k], w[k], w[k], w[k]};
        acc += p[k] * wk;
      }
      for (int c = 0; c < C; ++c) d[c] = toByte(acc[c]);
    }
  }
}

// Runs work(first, end, slot) over [0, rows) in up to `cores` pieces when the
// pass is large (`cost` is about the multiply-adds it needs), else at once;
// slot < cores numbers the piece.  The
// calling thread takes the first piece; the others are joined before return.
std::atomic<unsigned> g_threadLimit{0};

unsigned threadSlots() {
  const unsigned cores = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  const unsigned limit = g_threadLimit.load(std::memory_order_relaxed);
  return limit ? std::min(limit, cores) : cores;
}

template <class F>
void splitRows(int32_t rows, uint64_t cost, unsigned cores, F work) {
  constexpr uint64_t kMinCostPerThread = uint64_t(1) << 21;
  const unsigned pieces = static_cast<unsigned>(
      std::min<uint64_t>({cores, cost / kMinCostPerThread + 1, static_cast<uint64_t>(std::max(rows, 1))}));
  if (pieces <= 1) {
    work(0, rows, 0u);
    return;
  }
  std::vector<std::thread> helpers;
  helpers.reserve(pieces - 1);
  auto bound = [&](unsigned i) { return static_cast<int32_t>(int64_t(rows) * i / pieces); };
  for (unsigned i = 1; i < pieces; ++i) {
    try {
      helpers.emplace_back(work, bound(i), bound(i + 1), i);
    } catch (const std::system_error&) {
      work(bound(i), bound(i + 1), i);  // no thread to be had: do it here
    }
  }
  work(bound(0), bound(1), 0u);
  for (std::thread& t : helpers) t.join();
}

template <int C>
void horizontalPass(const Lines& src, int32_t srcW, const Lines& dst, int32_t dstW, int32_t rows,
                    const AxisPlan& plan) {
  const unsigned slots = threadSlots();
  // One line buffer per piece, allocated here so that no thread allocates.
  std::vector<std::vector<v4f>> lines(slots, std::vector<v4f>(static_cast<size_t>(srcW)));
  const uint64_t cost = uint64_t(rows) * uint64_t(dstW) * (plan.weights.size() / std::max<size_t>(1, size_t(dstW)) + 1);
  splitRows(rows, cost, slots, [&](int32_t y0, int32_t y1, unsigned slot) {
    horizontalRows<C>(src, srcW, dst, dstW, y0, y1, plan, lines[slot].data());
  });
}

// Resamples along the columns: rows of `rowBytes` bytes, output rows [j0, j1).
void verticalRows(const Lines& src, size_t rowBytes, const Lines& dst, int32_t j0, int32_t j1, const AxisPlan& plan) {
  constexpr size_t kBlock = 256;
  constexpr size_t kVec = kBlock / 16;
  v16f acc[kVec];
  float tail[16];
  const v16f half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  const v16f zero = {};
  const v16f top = zero + 255.0f;
  for (int32_t j = j0; j < j1; ++j) {
    const float* w = plan.weights.data() + plan.offset[j];
    const int32_t first = plan.first[j];
    const int32_t n = plan.count[j];
    uint8_t* d = dst.row(j);
    for (size_t x0 = 0; x0 < rowBytes; x0 += kBlock) {
      const size_t len = std::min(kBlock, rowBytes - x0);
      const size_t full = len / 16;
      const size_t rest = len - full * 16;
      for (size_t q = 0; q < full; ++q) acc[q] = zero;
      for (size_t t = 0; t < rest; ++t) tail[t] = 0.0f;
      for (int32_t k = 0; k < n; ++k) {
        const uint8_t* s = src.row(first + k) + x0;
        const float wk = w[k];
        const v16f wv = zero + wk;
        for (size_t q = 0; q < full; ++q) {
          v16u8 u;
          std::memcpy(&u, s + 16 * q, 16);
          acc[q] += __builtin_convertvector(u, v16f) * wv;
        }
        for (size_t t = 0; t < rest; ++t) tail[t] += wk * float(s[full * 16 + t]);
      }
      uint8_t* out = d + x0;
      for (size_t q = 0; q < full; ++q) {
        v16f t = acc[q] + half;
        t = t > zero ? t : zero;
        t = t < top ? t : top;
        const v16u8 b = __builtin_convertvector(__builtin_convertvector(t, v16i), v16u8);
        std::memcpy(out + 16 * q, &b, 16);
      }
      for (size_t t = 0; t < rest; ++t) out[full * 16 + t] = toByte(tail[t]);
    }
  }
}

void verticalPass(const Lines& src, size_t rowBytes, const Lines& dst, int32_t dstRows, const AxisPlan& plan) {
  const uint64_t cost = uint64_t(rowBytes) * plan.weights.size();
  splitRows(dstRows, cost, threadSlots(), [&](int32_t j0, int32_t j1, unsigned) { verticalRows(src, rowBytes, dst, j0, j1, plan); });
}

Lines linesOf(const ImageRecord* r) {
  return Lines{ImageRow(r, 0), -static_cast<ptrdiff_t>(ImageStride(r))};
}

template <int C>
void kernelResample(const ImageRecord* src, ImageRecord* dst, const KernelFilter& filter) {
  const int32_t sw = src->header.width, sh = src->header.height;
  const int32_t dw = dst->header.width, dh = dst->header.height;
  const Lines in = linesOf(src), out = linesOf(dst);
  AxisPlan plan;
  if (sw == dw && sh == dh) {
    for (int32_t y = 0; y < sh; ++y) std::memcpy(out.row(y), in.row(y), size_t(sw) * C);
    return;
  }
  // The pass that shrinks the intermediate plane more goes first.
  const bool columnsFirst = int64_t(dh) * sw < int64_t(dw) * sh;
  if (columnsFirst) {
    // Columns: sw x sh -> sw x dh, then rows: -> dw x dh.
    if (sw == dw) {
      planAxis(sh, dh, filter, plan);
      verticalPass(in, size_t(sw) * C, out, dh, plan);
      return;
    }
    std::vector<uint8_t> mid;
    Lines midLines = in;
    if (sh != dh) {
      mid.resize(size_t(sw) * C * size_t(dh));
      midLines = Lines{mid.data(), static_cast<ptrdiff_t>(size_t(sw) * C)};
      planAxis(sh, dh, filter, plan);
      verticalPass(in, size_t(sw) * C, midLines, dh, plan);
    }
    planAxis(sw, dw, filter, plan);
    horizontalPass<C>(midLines, sw, out, dw, dh, plan);
  } else {
    // Rows: sw x sh -> dw x sh, then columns: -> dw x dh.
    if (sh == dh) {
      planAxis(sw, dw, filter, plan);
      horizontalPass<C>(in, sw, out, dw, sh, plan);
      return;
    }
    std::vector<uint8_t> mid;
    Lines midLines = in;
    if (sw != dw) {
      mid.resize(size_t(dw) * C * size_t(sh));
      midLines = Lines{mid.data(), static_cast<ptrdiff_t>(size_t(dw) * C)};
      planAxis(sw, dw, filter, plan);
      horizontalPass<C>(in, sw, midLines, dw, sh, plan);
    }
    planAxis(sh, dh, filter, plan);
    verticalPass(midLines, size_t(dw) * C, out, dh, plan);
  }
}

// ------------------------------------------------------------ nearest

// Destination index k takes source index ceil((k + 1) * n / m) - 1: an
// accumulator grows by m per source index and emits while it reaches n.
std::vector<int32_t> nearestMap(int32_t n, int32_t m) {
  std::vector<int32_t> map(static_cast<size_t>(m));
  int64_t acc = 0;
  int32_t k = 0;
  for (int32_t j = 0; j < n && k < m; ++j) {
    acc += m;
    while (acc >= n && k < m) {
      map[k++] = j;
      acc -= n;
    }
  }
  for (; k < m; ++k) map[k] = n - 1;
  return map;
}

template <int Bytes>
void nearestRow(uint8_t* d, const uint8_t* s, const std::vector<int32_t>& cols) {
  for (size_t x = 0; x < cols.size(); ++x, d += Bytes)
    CopyPixelBytes<Bytes>(d, s + size_t(cols[x]) * Bytes);
}

// ------------------------------------------------------------ filter entries

bool checkedSize(const ImageRecord* record, int32_t width, int32_t height, int32_t* status) {
  if (!record || !record->pixels) {
    SetStatus(status, kStatusFailed);
    return false;
  }
  if (width < 1 || height < 1) {
    SetStatus(status, kStatusSize);
    return false;
  }
  return true;
}

template <const KernelFilter& F>
ImageRecord* kernelEntry(ImageRecord* record, int32_t width, int32_t height, ResampleRequest* request, uintptr_t) {
  return ResampleWithKernel(record, width, height, F, request ? &request->status : nullptr);
}

ImageRecord* nearestEntry(ImageRecord* record, int32_t width, int32_t height, ResampleRequest* request, uintptr_t) {
  return ResampleNearest(record, width, height, request ? &request->status : nullptr);
}

}  // namespace

// ------------------------------------------------------------ public

const KernelFilter kLanczos3Kernel{3.0, lanczos3};
const KernelFilter kBicubicKernel{2.0, bicubic};
const KernelFilter kBilinearKernel{1.0, bilinear};
const KernelFilter kBlackmanKernel{0.5, blackman};
const KernelFilter kBoxKernel{1.0, box};
const KernelFilter kBSplineKernel{2.0, bspline};
const KernelFilter kCatmullRomKernel{2.0, catmullRom};

const ResampleFilterDescriptor kLanczos3Filter{kernelEntry<kLanczos3Kernel>, "Lanczos3"};
const ResampleFilterDescriptor kBicubicFilter{kernelEntry<kBicubicKernel>, "Bicubic"};
const ResampleFilterDescriptor kBilinearFilter{kernelEntry<kBilinearKernel>, "Bilinear"};
const ResampleFilterDescriptor kBlackmanFilter{kernelEntry<kBlackmanKernel>, "Blackman"};
const ResampleFilterDescriptor kBoxFilter{kernelEntry<kBoxKernel>, "Box"};
const ResampleFilterDescriptor kBSplineFilter{kernelEntry<kBSplineKernel>, "B-Spline"};
const ResampleFilterDescriptor kCatmullRomFilter{kernelEntry<kCatmullRomKernel>, "Catmull-Rom"};
const ResampleFilterDescriptor kNearestFilter{nearestEntry, "Nearest"};

ImageRecord* ResampleWithKernel(const ImageRecord* record, int32_t width, int32_t height, const KernelFilter& filter,
                                int32_t* status) {
  if (!checkedSize(record, width, height, status)) return nullptr;
  const int bits = record->header.bitCount;
  if (bits != 24 && bits != 32) {
    SetStatus(status, kStatusDepth);
    return nullptr;
  }
  ImageRecord* out = CreateRecordLike(record, width, height, status);
  if (!out) return nullptr;
  try {
    if (bits == 24)
      kernelResample<3>(record, out, filter);
    else
      kernelResample<4>(record, out, filter);
  } catch (const std::bad_alloc&) {
    FreeImage(out);
    SetStatus(status, kStatusNoMemory);
    return nullptr;
  } catch (const std::length_error&) {
    FreeImage(out);
    SetStatus(status, kStatusNoMemory);
    return nullptr;
  }
  return out;
}

void SetResampleThreadLimit(unsigned threads) { g_threadLimit.store(threads, std::memory_order_relaxed); }

ImageRecord* ResampleNearest(const ImageRecord* record, int32_t width, int32_t height, int32_t* status) {
  if (!checkedSize(record, width, height, status)) return nullptr;
  ImageRecord* out = CreateRecordLike(record, width, height, status);
  if (!out) return nullptr;
  try {
    const int32_t sw = record->header.width, sh = record->header.height;
    const std::vector<int32_t> cols = nearestMap(sw, width);
    const std::vector<int32_t> rows = nearestMap(sh, height);
    const int bits = record->header.bitCount;
    const size_t rowBytes = ImageRowBytes(out);
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* d = ImageRow(out, y);
      if (y > 0 && rows[y] == rows[y - 1]) {
        std::memcpy(d, ImageRow(out, y - 1), rowBytes);
        continue;
      }
      const uint8_t* s = ImageRow(record, rows[y]);
      switch (bits) {
        case 8: nearestRow<1>(d, s, cols); break;
        case 16: nearestRow<2>(d, s, cols); break;
        case 24: nearestRow<3>(d, s, cols); break;
        case 32: nearestRow<4>(d, s, cols); break;
        default:
          std::memset(d, 0, ImageStride(out));
          for (int32_t x = 0; x < width; ++x) PutRaw(d, x, bits, RawAt(s, cols[x], bits));
          break;
      }
    }
  } catch (const std::bad_alloc&) {
    FreeImage(out);
    SetStatus(status, kStatusNoMemory);
    return nullptr;
  }
  return out;
}

ImageRecord* Resample(ResampleFilterRegistry* registry, ImageRecord* record, int32_t width, int32_t height,
                      ResampleRequest* request, uintptr_t reserved) {
  if (request) request->status = kStatusPending;
  const char* name = request ? request->filterName : nullptr;
  const ResampleFilterEntry* entry = name ? FindByName(registry, name) : (registry ? registry->first : nullptr);
  if (!entry || !entry->resize) {
    if (request) request->status = kStatusNoFilter;
    return nullptr;
  }
  ImageRecord* result = entry->resize(record, width, height, request, reserved);
  if (result && request) request->status = kStatusOk;
  return result;
}

bool ResizeTargetSize(const ResizeParams* params, int32_t frameWidth, int32_t frameHeight, int32_t* width,
                      int32_t* height) {
  if (!params || frameWidth < 1 || frameHeight < 1) return false;
  int64_t w = params->width, h = params->height;
  if (w < 0 || h < 0) return false;
  if (params->percentage) {
    w = w * frameWidth / 100;
    h = h * frameHeight / 100;
  }
  if (w == 0)
    w = int64_t(frameWidth) * h / frameHeight;
  else if (h == 0)
    h = int64_t(frameHeight) * w / frameWidth;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  if (w < 1 || h < 1 || w > kMax || h > kMax) return false;
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

ImageRecord* ResizePage(ResampleFilterRegistry* registry, ImageRecord* page, const ResizeParams* params,
                        ProgressFn progress, uintptr_t word, int32_t* status) {
  SetStatus(status, kStatusPending);
  if (!page || !params) {
    SetStatus(status, kStatusFailed);
    return nullptr;
  }
  const ResampleFilterEntry* chosen = params->filter ? params->filter : (registry ? registry->first : nullptr);
  const int total = CountFrames(page);
  ImageRecord* result = nullptr;
  ImageRecord* last = nullptr;
  int32_t failure = kStatusOk;
  int index = 0;
  for (ImageRecord* frame = page; frame; frame = frame->nextFrame, ++index) {
    int32_t w = 0, h = 0;
    ImageRecord* made = nullptr;
    if (!ResizeTargetSize(params, frame->header.width, frame->header.height, &w, &h)) {
      failure = kStatusSize;
    } else {
      const bool nearest = frame->header.bitCount <= 8 || frame->transparencyMode == kTransColourKey;
      ResampleRequest request{nearest ? "Nearest" : (chosen ? chosen->name : nullptr), kStatusPending};
      made = Resample(registry, frame, w, h, &request, 0);
      if (!made && request.status == kStatusDepth) {
        if (ImageRecord* copy = TrueColourCopy(frame, true)) {
          made = Resample(registry, copy, w, h, &request, 0);
          FreeImage(copy);
        } else {
          request.status = kStatusNoMemory;
        }
      }
      if (made) {
        made->transparencyMode = frame->transparencyMode;
        made->transparentValue = frame->transparentValue;
        if (frame->mask) {
          int32_t maskStatus = kStatusOk;
          SetMaskImage(made, ResampleNearest(frame->mask, w, h, &maskStatus));
        }
        CopyImageProperties(made, frame);
        LinkFrameAfter(made, last);
        if (!result) result = made;
        last = made;
      } else {
        failure = request.status;
      }
    }
    if (progress) {
      ProgressRecord pr{made, word, static_cast<uint32_t>(index), static_cast<uint32_t>(total), 0};
      if (!progress(&pr)) {
        FreeImage(result);
        SetStatus(status, kStatusAborted);
        return nullptr;
      }
    }
  }
  SetStatus(status, result ? kStatusOk : (failure != kStatusOk ? failure : kStatusFailed));
  return result;
}

}  // namespace lmx
