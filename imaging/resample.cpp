// The resampling filters and the two-pass contribution resampler.
//
// Kernel filters resample each byte channel on its own: one pass along the
// rows and one along the columns, each producing 8-bit values.  The
// contributions (first source index, weights) of a pass are computed once in
// double precision, rounded to 16-bit fixed point and reused for every line;
// the inner loops (resample_kernels.cpp) sum in exact 32-bit integers, so
// every processor gives the same bytes.  Channels of a pixel are
// independent, so they are processed interleaved rather than split into
// planes.  When the columns go first, each output row is finished at once
// from one intermediate row, so no intermediate plane is held.  Large
// passes are split by output rows between the processor's cores; every row
// is computed exactly as on one core, so the result does not depend on the
// number of threads.
#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "imaging/resample_kernels.h"
#include "imaging/resample_plan.h"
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

resample_kernels::HorizontalTaps tapsOf(const AxisPlan& plan) {
  return resample_kernels::HorizontalTaps{plan.first.data(),  plan.count.data(),      plan.offset.data(),
                                          plan.weights.data(), plan.groupStart.data(), plan.groups.data(),
                                          plan.shift};
}

// ------------------------------------------------------------ passes

// Rows are addressed as base + y * step (step may be negative: records are
// stored bottom-up).
struct Lines {
  uint8_t* base;
  ptrdiff_t step;
  uint8_t* row(int64_t y) const { return base + y * step; }
};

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

// Per-thread scratch, allocated before the threads start so that no thread
// allocates: a padded source row and the row pointers of a column window.
struct Scratch {
  std::vector<uint8_t> line;
  std::vector<const uint8_t*> rows;
};

std::vector<Scratch> scratchFor(unsigned slots, size_t lineBytes, int32_t windowRows) {
  std::vector<Scratch> s(slots);
  for (Scratch& one : s) {
    if (lineBytes) one.line.assign(lineBytes + resample_kernels::kRowPadding, 0);
    one.rows.resize(static_cast<size_t>(std::max(windowRows, 1)));
  }
  return s;
}

uint64_t rowPassCost(int32_t rows, int32_t dstW, const AxisPlan& plan) {
  return uint64_t(rows) * (plan.weights.size() + uint64_t(dstW));
}

// Resamples along each row: `rows` rows of `srcW` pixels into `dstW` pixels.
// Each source row is copied into a padded line first: the vector loops read
// a little past the last pixel.
template <int C>
void horizontalPass(const Lines& src, int32_t srcW, const Lines& dst, int32_t dstW, int32_t rows,
                    const AxisPlan& plan) {
  const unsigned slots = threadSlots();
  const size_t lineBytes = size_t(srcW) * C;
  std::vector<Scratch> scratch = scratchFor(slots, lineBytes, 0);
  const resample_kernels::HorizontalTaps taps = tapsOf(plan);
  const resample_kernels::Loops& loops = resample_kernels::Current();
  const resample_kernels::HorizontalFn row = C == 3 ? loops.horizontal3 : loops.horizontal4;
  splitRows(rows, rowPassCost(rows, dstW, plan) * C, slots, [&](int32_t y0, int32_t y1, unsigned slot) {
    uint8_t* line = scratch[slot].line.data();
    for (int32_t y = y0; y < y1; ++y) {
      std::memcpy(line, src.row(y), lineBytes);
      row(line, dst.row(y), dstW, taps);
    }
  });
}

// The source rows of output row j of a pass along the columns.
inline const uint8_t* const* windowRows(const Lines& src, const AxisPlan& plan, int32_t j, const uint8_t** rows) {
  for (int32_t k = 0; k < plan.count[j]; ++k) rows[k] = src.row(int64_t(plan.first[j]) + k);
  return rows;
}

// Resamples along the columns: rows of `rowBytes` bytes, `dstRows` output rows.
void verticalPass(const Lines& src, size_t rowBytes, const Lines& dst, int32_t dstRows, const AxisPlan& plan) {
  const unsigned slots = threadSlots();
  std::vector<Scratch> scratch = scratchFor(slots, 0, plan.maxCount);
  const resample_kernels::VerticalFn column = resample_kernels::Current().vertical;
  const uint64_t cost = uint64_t(rowBytes) * plan.weights.size();
  splitRows(dstRows, cost, slots, [&](int32_t j0, int32_t j1, unsigned slot) {
    const uint8_t** rows = scratch[slot].rows.data();
    for (int32_t j = j0; j < j1; ++j)
      column(windowRows(src, plan, j, rows), plan.weights.data() + plan.offset[j], plan.count[j], plan.shift,
             dst.row(j), rowBytes);
  });
}

// Both passes, columns first, one output row at a time: the row of the
// intermediate plane is made in a per-thread line and resampled along at
// once, so the intermediate plane is never held.
template <int C>
void fusedPass(const Lines& src, int32_t srcW, const Lines& dst, int32_t dstW, int32_t dstRows,
               const AxisPlan& columns, const AxisPlan& rowPlan) {
  const unsigned slots = threadSlots();
  const size_t lineBytes = size_t(srcW) * C;
  std::vector<Scratch> scratch = scratchFor(slots, lineBytes, columns.maxCount);
  const resample_kernels::HorizontalTaps taps = tapsOf(rowPlan);
  const resample_kernels::Loops& loops = resample_kernels::Current();
  const resample_kernels::HorizontalFn row = C == 3 ? loops.horizontal3 : loops.horizontal4;
  const uint64_t cost = uint64_t(lineBytes) * columns.weights.size() + rowPassCost(dstRows, dstW, rowPlan) * C;
  splitRows(dstRows, cost, slots, [&](int32_t j0, int32_t j1, unsigned slot) {
    uint8_t* line = scratch[slot].line.data();
    const uint8_t** rows = scratch[slot].rows.data();
    for (int32_t j = j0; j < j1; ++j) {
      loops.vertical(windowRows(src, columns, j, rows), columns.weights.data() + columns.offset[j], columns.count[j],
                     columns.shift, line, lineBytes);
      row(line, dst.row(j), dstW, taps);
    }
  });
}

Lines linesOf(const ImageRecord* r) {
  return Lines{ImageRow(r, 0), -static_cast<ptrdiff_t>(ImageStride(r))};
}

template <int C>
void kernelResample(const ImageRecord* src, ImageRecord* dst, const KernelFilter& filter) {
  const int32_t sw = src->header.width, sh = src->header.height;
  const int32_t dw = dst->header.width, dh = dst->header.height;
  const Lines in = linesOf(src), out = linesOf(dst);
  if (sw == dw && sh == dh) {
    for (int32_t y = 0; y < sh; ++y) std::memcpy(out.row(y), in.row(y), size_t(sw) * C);
    return;
  }
  AxisPlan columns, rows;
  if (sw == dw) {
    PlanAxis(sh, dh, filter, columns);
    verticalPass(in, size_t(sw) * C, out, dh, columns);
  } else if (sh == dh) {
    PlanAxis(sw, dw, filter, rows);
    GroupWeights(rows);
    horizontalPass<C>(in, sw, out, dw, sh, rows);
  } else if (ColumnsFirst(sw, sh, dw, dh, filter)) {
    PlanAxis(sh, dh, filter, columns);
    PlanAxis(sw, dw, filter, rows);
    GroupWeights(rows);
    fusedPass<C>(in, sw, out, dw, dh, columns, rows);
  } else {
    // Rows: sw x sh -> dw x sh, then columns: -> dw x dh.
    PlanAxis(sw, dw, filter, rows);
    GroupWeights(rows);
    const size_t midStride = size_t(dw) * C;
    std::unique_ptr<uint8_t[]> mid(new uint8_t[midStride * size_t(sh)]);
    const Lines midLines{mid.get(), static_cast<ptrdiff_t>(midStride)};
    horizontalPass<C>(in, sw, midLines, dw, sh, rows);
    PlanAxis(sh, dh, filter, columns);
    verticalPass(midLines, midStride, out, dh, columns);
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
