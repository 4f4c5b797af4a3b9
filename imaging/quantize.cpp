// Colour quantization: the dispatch through the quantizer registry and the
// "Xiaolin Wu" quantizer (greedy orthogonal bipartition of RGB space by
// variance over a 32 x 32 x 32 histogram of 5-bit cells).
//
// The quantizer reads every pixel twice: once to build the histogram and
// once to map it to its box.  Everything in between works on the fixed-size
// moment tables, so the cost beyond those two passes does not depend on the
// picture.  Moments are kept as 64-bit integers: 32-bit channel sums
// overflow for pictures of more than about 8 million pixels.
#include "imaging/quantize.h"

#include <cstdlib>
#include <cstring>

#include "imaging/depth.h"

namespace lmx {
namespace {

constexpr int kSide = 33;              // 32 cells per axis plus the zero border
constexpr int kPlane = kSide * kSide;  // 1089
constexpr int kCells = kSide * kPlane;  // 35937
constexpr int kMaxColours = 256;
constexpr int32_t kQuantFailed = 7;

struct Moment {
  int64_t w, r, g, b;
};

struct Box {
  int r0, r1, g0, g1, b0, b1;  // exclusive lower, inclusive upper corner
  int Volume() const { return (r1 - r0) * (g1 - g0) * (b1 - b0); }
};

// Histogram of 5-bit cells, indexed by the 15-bit colour key.  One cell is
// one 32-byte slot so a pixel touches a single cache line; the 32-bit sums
// are folded into the 64-bit moment tables before they could overflow.
typedef uint32_t Sums4 __attribute__((vector_size(16)));
struct HistogramCell {
  Sums4 sums;  // weight, red, green, blue
  uint64_t s2;
  uint64_t unused;
};
constexpr int kKeys = 32 * 32 * 32;
// Pixels per fold: 2^24 pixels of at most 255 keep every 32-bit sum in range.
constexpr int64_t kFoldPixels = int64_t(1) << 24;

// One allocation per call: the histogram, the cumulative moments (weight and
// channel sums, then squares) and the cell-to-box tag table indexed by the
// 15-bit colour key.
struct Workspace {
  HistogramCell cells[kKeys];
  Moment m[kCells];
  int64_t m2[kCells];
  uint8_t tag[kKeys];
};
static_assert(sizeof(Moment) == 32);

inline int CellIndex(int r, int g, int b) { return r * kPlane + g * kSide + b; }

enum Axis { kRed, kGreen, kBlue };

// Sum of a moment table over the box (inclusion-exclusion over its corners).
template <class T>
inline T BoxSum(const T* m, const Box& c) {
  return m[CellIndex(c.r1, c.g1, c.b1)] - m[CellIndex(c.r1, c.g1, c.b0)] - m[CellIndex(c.r1, c.g0, c.b1)] +
         m[CellIndex(c.r1, c.g0, c.b0)] - m[CellIndex(c.r0, c.g1, c.b1)] + m[CellIndex(c.r0, c.g1, c.b0)] +
         m[CellIndex(c.r0, c.g0, c.b1)] - m[CellIndex(c.r0, c.g0, c.b0)];
}

inline Moment operator+(const Moment& a, const Moment& b) { return {a.w + b.w, a.r + b.r, a.g + b.g, a.b + b.b}; }
inline Moment operator-(const Moment& a, const Moment& b) { return {a.w - b.w, a.r - b.r, a.g - b.g, a.b - b.b}; }
inline Moment& operator+=(Moment& a, const Moment& b) {
  a.w += b.w;
  a.r += b.r;
  a.g += b.g;
  a.b += b.b;
  return a;
}

// The part of BoxSum that does not depend on the cut position along `axis`
// (the corners on the box's lower face of that axis).
inline Moment Bottom(const Moment* m, const Box& c, Axis axis) {
  switch (axis) {
    case kRed:
      return Moment{} - m[CellIndex(c.r0, c.g1, c.b1)] + m[CellIndex(c.r0, c.g1, c.b0)] +
             m[CellIndex(c.r0, c.g0, c.b1)] - m[CellIndex(c.r0, c.g0, c.b0)];
    case kGreen:
      return Moment{} - m[CellIndex(c.r1, c.g0, c.b1)] + m[CellIndex(c.r1, c.g0, c.b0)] +
             m[CellIndex(c.r0, c.g0, c.b1)] - m[CellIndex(c.r0, c.g0, c.b0)];
    default:
      return Moment{} - m[CellIndex(c.r1, c.g1, c.b0)] + m[CellIndex(c.r1, c.g0, c.b0)] +
             m[CellIndex(c.r0, c.g1, c.b0)] - m[CellIndex(c.r0, c.g0, c.b0)];
  }
}

// The remaining corners of a sub-box whose upper face along `axis` is `pos`.
inline Moment Top(const Moment* m, const Box& c, Axis axis, int pos) {
  switch (axis) {
    case kRed:
      return m[CellIndex(pos, c.g1, c.b1)] - m[CellIndex(pos, c.g1, c.b0)] - m[CellIndex(pos, c.g0, c.b1)] +
             m[CellIndex(pos, c.g0, c.b0)];
    case kGreen:
      return m[CellIndex(c.r1, pos, c.b1)] - m[CellIndex(c.r1, pos, c.b0)] - m[CellIndex(c.r0, pos, c.b1)] +
             m[CellIndex(c.r0, pos, c.b0)];
    default:
      return m[CellIndex(c.r1, c.g1, pos)] - m[CellIndex(c.r1, c.g0, pos)] - m[CellIndex(c.r0, c.g1, pos)] +
             m[CellIndex(c.r0, c.g0, pos)];
  }
}

inline double SquaredMean(const Moment& s) {
  const double r = static_cast<double>(s.r), g = static_cast<double>(s.g), b = static_cast<double>(s.b);
  return (r * r + g * g + b * b) / static_cast<double>(s.w);
}

// Weighted variance of the colours in the box.
double Variance(const Workspace& ws, const Box& c) {
  const Moment s = BoxSum(ws.m, c);
  if (s.w == 0) return 0.0;
  return static_cast<double>(BoxSum(ws.m2, c)) - SquaredMean(s);
}

// Best cut of `c` along `axis` among positions first..last-1: the one that
// maximises the summed between-class variance.  *cut = -1 when no position
// splits the box into two non-empty halves.
double Maximize(const Workspace& ws, const Box& c, Axis axis, int first, int last, int* cut, const Moment& whole) {
  const Moment base = Bottom(ws.m, c, axis);
  double best = 0.0;
  *cut = -1;
  for (int i = first; i < last; ++i) {
    const Moment lower = base + Top(ws.m, c, axis, i);
    if (lower.w == 0) continue;  // never split off an empty box
    const Moment upper = whole - lower;
    if (upper.w == 0) continue;
    const double gain = SquaredMean(lower) + SquaredMean(upper);
    if (gain > best) {
      best = gain;
      *cut = i;
    }
  }
  return best;
}

// Splits `a` into `a` and `b`; false when it cannot be split.
bool Cut(const Workspace& ws, Box& a, Box& b) {
  const Moment whole = BoxSum(ws.m, a);
  int cutR, cutG, cutB;
  const double maxR = Maximize(ws, a, kRed, a.r0 + 1, a.r1, &cutR, whole);
  const double maxG = Maximize(ws, a, kGreen, a.g0 + 1, a.g1, &cutG, whole);
  const double maxB = Maximize(ws, a, kBlue, a.b0 + 1, a.b1, &cutB, whole);

  Axis axis;
  if (maxR >= maxG && maxR >= maxB) {
    axis = kRed;
    if (cutR < 0) return false;  // all three maxima are 0: nothing to split
  } else if (maxG >= maxR && maxG >= maxB) {
    axis = kGreen;
  } else {
    axis = kBlue;
  }

  b.r1 = a.r1;
  b.g1 = a.g1;
  b.b1 = a.b1;
  switch (axis) {
    case kRed:
      b.r0 = a.r1 = cutR;
      b.g0 = a.g0;
      b.b0 = a.b0;
      break;
    case kGreen:
      b.g0 = a.g1 = cutG;
      b.r0 = a.r0;
      b.b0 = a.b0;
      break;
    case kBlue:
      b.b0 = a.b1 = cutB;
      b.r0 = a.r0;
      b.g0 = a.g0;
      break;
  }
  return true;
}

void FoldHistogram(Workspace& ws) {
  for (int key = 0; key < kKeys; ++key) {
    HistogramCell& c = ws.cells[key];
    if (c.sums[0] == 0) continue;
    const int i = CellIndex((key >> 10) + 1, ((key >> 5) & 31) + 1, (key & 31) + 1);
    ws.m[i].w += c.sums[0];
    ws.m[i].r += c.sums[1];
    ws.m[i].g += c.sums[2];
    ws.m[i].b += c.sums[3];
    ws.m2[i] += static_cast<int64_t>(c.s2);
    c = HistogramCell{};
  }
}

void BuildHistogram(Workspace& ws, const ImageRecord* src) {
  uint32_t square[256];
  for (uint32_t v = 0; v < 256; ++v) square[v] = v * v;
  HistogramCell* const cells = ws.cells;
  const int32_t width = src->header.width, height = src->header.height;
  const size_t stride = ImageStride(src);
  int64_t room = kFoldPixels;
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* p = src->pixels + static_cast<size_t>(y) * stride;
    int64_t left = width;
    while (left > 0) {
      const int64_t n = left < room ? left : room;
      for (const uint8_t* end = p + 3 * n; p != end; p += 3) {
        const uint32_t b = p[0], g = p[1], r = p[2];
        HistogramCell& c = cells[((r & 0xF8) << 7) | ((g & 0xF8) << 2) | (b >> 3)];
        c.sums += Sums4{1, r, g, b};
        c.s2 += square[r] + square[g] + square[b];
      }
      left -= n;
      room -= n;
      if (room == 0) {
        FoldHistogram(ws);
        room = kFoldPixels;
      }
    }
  }
  FoldHistogram(ws);
}

// Turns the cell histogram into cumulative moments over the inner cells.
void Accumulate(Workspace& ws) {
  Moment area[kSide];
  int64_t area2[kSide];
  for (int r = 1; r < kSide; ++r) {
    std::memset(area, 0, sizeof area);
    std::memset(area2, 0, sizeof area2);
    for (int g = 1; g < kSide; ++g) {
      Moment line{};
      int64_t line2 = 0;
      for (int b = 1; b < kSide; ++b) {
        const int i = CellIndex(r, g, b);
        line += ws.m[i];
        line2 += ws.m2[i];
        area[b] += line;
        area2[b] += line2;
        ws.m[i] = ws.m[i - kPlane] + area[b];
        ws.m2[i] = ws.m2[i - kPlane] + area2[b];
      }
    }
  }
}

// Writes the box number of every pixel into the palette record.
void MapPixels(const Workspace& ws, const ImageRecord* src, ImageRecord* dst) {
  int32_t redKey[256], greenKey[256], blueKey[256];
  for (int v = 0; v < 256; ++v) {
    redKey[v] = (v >> 3) << 10;
    greenKey[v] = (v >> 3) << 5;
    blueKey[v] = v >> 3;
  }
  const uint8_t* tag = ws.tag;
  auto boxOf = [&](const uint8_t* p) -> uint32_t { return tag[redKey[p[2]] | greenKey[p[1]] | blueKey[p[0]]]; };

  const int32_t width = src->header.width, height = src->header.height;
  const size_t srcStride = ImageStride(src), dstStride = ImageStride(dst);
  const int bits = dst->header.bitCount;
  for (int32_t y = 0; y < height; ++y) {
    // Both records are stored bottom-up, so memory row y is the same picture row in both.
    const uint8_t* p = src->pixels + static_cast<size_t>(y) * srcStride;
    uint8_t* d = dst->pixels + static_cast<size_t>(y) * dstStride;
    if (bits == 8) {
      for (int32_t x = 0; x < width; ++x, p += 3) d[x] = static_cast<uint8_t>(boxOf(p));
    } else if (bits == 4) {
      int32_t x = 0;
      for (; x + 1 < width; x += 2, p += 6) *d++ = static_cast<uint8_t>((boxOf(p) << 4) | (boxOf(p + 3) & 0x0F));
      if (x < width) *d = static_cast<uint8_t>(boxOf(p) << 4);
    } else {
      uint32_t acc = 0;
      int n = 0;
      for (int32_t x = 0; x < width; ++x, p += 3) {
        acc = (acc << 1) | (boxOf(p) & 1);
        if (++n == 8) {
          *d++ = static_cast<uint8_t>(acc);
          acc = 0;
          n = 0;
        }
      }
      if (n) *d = static_cast<uint8_t>(acc << (8 - n));
    }
  }
}

}  // namespace

int WuQuantize(QuantizerRegistry*, ImageRecord* source, QuantizeParams* params, uint32_t flags) {
  if (!params) return 0;
  const int32_t requested = params->colourCount;
  if (requested < 1 || requested > kMaxColours) {
    params->status = kQuantBadCount;
    return 0;
  }
  if (!source || source->header.bitCount != 24) {
    params->status = kQuantBadCount;
    return 0;
  }
  if (!source->pixels || source->header.width < 1 || source->header.height < 1) {
    params->status = kQuantFailed;
    return 0;
  }

  auto* ws = static_cast<Workspace*>(std::calloc(1, sizeof(Workspace)));
  if (!ws) {
    params->status = kQuantNoMemory;
    return 0;
  }
  BuildHistogram(*ws, source);
  Accumulate(*ws);

  Box boxes[kMaxColours];
  double variance[kMaxColours] = {};
  boxes[0] = {0, 32, 0, 32, 0, 32};
  int count = requested;
  int next = 0;
  for (int i = 1; i < count; ++i) {
    if (Cut(*ws, boxes[next], boxes[i])) {
      variance[next] = boxes[next].Volume() > 1 ? Variance(*ws, boxes[next]) : 0.0;
      variance[i] = boxes[i].Volume() > 1 ? Variance(*ws, boxes[i]) : 0.0;
    } else {
      variance[next] = 0.0;
      --i;  // this box cannot be split; try the next best one
    }
    next = 0;
    double best = variance[0];
    for (int k = 1; k <= i; ++k) {
      if (variance[k] > best) {
        best = variance[k];
        next = k;
      }
    }
    if (best <= 0.0) {
      count = i + 1;
      break;
    }
  }

  PaletteEntry palette[kMaxColours] = {};
  for (int k = 0; k < count; ++k) {
    const Box& c = boxes[k];
    for (int r = c.r0 + 1; r <= c.r1; ++r)
      for (int g = c.g0 + 1; g <= c.g1; ++g)
        std::memset(&ws->tag[((r - 1) << 10) | ((g - 1) << 5) | c.b0], k, static_cast<size_t>(c.b1 - c.b0));
    const Moment s = BoxSum(ws->m, c);
    if (s.w > 0)
      palette[k] = {static_cast<uint8_t>(s.r / s.w), static_cast<uint8_t>(s.g / s.w), static_cast<uint8_t>(s.b / s.w), 0};
  }
  if (params->palette) std::memcpy(params->palette, palette, static_cast<size_t>(requested) * sizeof(PaletteEntry));

  if (!(flags & kQuantizePaletteOnly)) {
    int32_t error = 0;
    ImageRecord* result = CreateImage(source->header.width, source->header.height, DepthForColourCount(requested),
                                      &error, kCreateZeroFill);
    if (!result || !SetPalette(result, palette)) {
      FreeImage(result);
      std::free(ws);
      params->status = error == kErrSize ? kQuantFailed : kQuantNoMemory;
      return 0;
    }
    MapPixels(*ws, source, result);
    params->result = result;
  }
  std::free(ws);
  return 1;
}

const QuantizerDescriptor kWuQuantizer = {WuQuantize, "Xiaolin Wu"};

int Quantize(QuantizerRegistry* registry, ImageRecord* source, QuantizeParams* params, uint32_t flags) {
  if (!params) return 0;
  if (params->colourCount > kMaxColours || params->colourCount < 1) {
    params->status = kQuantBadCount;
    return 0;
  }
  const QuantizerEntry* entry = params->quantizerName ? FindByName(registry, params->quantizerName)
                                                      : EntryAt(registry, 0);
  if (!entry || !entry->quantize) {
    params->status = kQuantNoQuantizer;
    return 0;
  }
  if (!source) {
    params->status = kQuantFailed;
    return 0;
  }
  ImageRecord* converted = nullptr;
  ImageRecord* input = source;
  if (source->header.bitCount != 24) {
    converted = ConvertDepth(registry, source, 24, nullptr, kConvertFirstFrame);
    if (!converted) {
      params->status = kQuantNoMemory;
      return 0;
    }
    input = converted;
  }
  const int ok = entry->quantize(registry, input, params, flags);
  FreeImage(converted);
  if (ok) params->status = kQuantOk;
  return ok;
}

}  // namespace lmx
