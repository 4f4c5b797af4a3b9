// Effect filters: integer convolutions with repeated edges, and the tint.
#include "imaging/effects.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "imaging/transform_common.h"

namespace lmx {
namespace {

constexpr int32_t kBlurWeights[] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
constexpr int32_t kEdgeWeights[] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
// Row-major 3x3 weights; emboss takes the bottom-left pixel minus the top-right one.
constexpr int32_t kEmbossWeights[] = {0, 0, -1, 0, 0, 0, 1, 0, 0};
constexpr int32_t kGaussian3Weights[] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
constexpr int32_t kGaussian5Weights[] = {0, 1, 2, 1, 0, 1, 3, 4, 3, 1, 2, 4, 8, 4, 2, 1, 3, 4, 3, 1, 0, 1, 2, 1, 0};
constexpr int32_t kSharpenWeights[] = {-1, -1, -1, -1, 15, -1, -1, -1, -1};
constexpr int32_t kSoftenWeights[] = {1, 1, 1, 1, 8, 1, 1, 1, 1};

// Saturates a convolution sum into 0..255.
inline uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

template <int Bytes>
void convolveRows(const ImageRecord* src, ImageRecord* dst, const ConvolutionKernel& k) {
  const int32_t w = src->header.width, h = src->header.height;
  const int32_t size = k.size, half = size / 2;
  // Byte offsets of the columns x - half .. x + size - 1 - half, clamped.
  std::vector<size_t> column(size_t(w) + size - 1);
  for (size_t t = 0; t < column.size(); ++t)
    column[t] = size_t(std::clamp<int64_t>(int64_t(t) - half, 0, w - 1)) * Bytes;
  std::vector<const uint8_t*> rows(size);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t ky = 0; ky < size; ++ky)
      rows[ky] = ImageRow(src, std::clamp<int32_t>(y + ky - half, 0, h - 1));
    const uint8_t* centre = ImageRow(src, y);
    uint8_t* d = ImageRow(dst, y);
    for (int32_t x = 0; x < w; ++x, d += Bytes) {
      int64_t sum[3] = {0, 0, 0};
      for (int32_t ky = 0; ky < size; ++ky) {
        const int32_t* wrow = k.weights + size_t(ky) * size;
        const uint8_t* r = rows[ky];
        for (int32_t kx = 0; kx < size; ++kx) {
          const int32_t wt = wrow[kx];
          if (!wt) continue;
          const uint8_t* p = r + column[size_t(x) + kx];
          sum[0] += int64_t(wt) * p[0];
          sum[1] += int64_t(wt) * p[1];
          sum[2] += int64_t(wt) * p[2];
        }
      }
      // A divisor of 0 means no division. Integer division truncates before the offset is added,
      // so an edge sum of 40 gives 255 - 40 = 215.
      for (int c = 0; c < 3; ++c) d[c] = clampByte(k.offset + (k.divisor ? sum[c] / k.divisor : sum[c]));
      // 32-bit results copy alpha from the centre pixel unfiltered.
      if constexpr (Bytes == 4) d[3] = centre[4 * size_t(x) + 3];
    }
  }
}

// Registry entries: a convolution per kernel, and the tint.
template <const ConvolutionKernel& K>
ImageRecord* convolutionEntry(EffectFilterRegistry*, ImageRecord* record, EffectRequest* request, uintptr_t) {
  // The kernel is bound at compile time, and status goes to the request when there is one.
  return Convolve(record, &K, request ? &request->status : nullptr);
}

ImageRecord* tintEntry(EffectFilterRegistry*, ImageRecord* record, EffectRequest* request, uintptr_t) {
  if (!record || !record->pixels || (record->header.bitCount != 24 && record->header.bitCount != 32)) {
    if (request) request->status = kStatusDepth;
    return nullptr;
  }
  ImageRecord* out = TintEffect(record);
  if (!out && request) request->status = kStatusNoMemory;
  return out;
}

}  // namespace

// Divisors match the weight sums: blur 9, Gaussian 16 and 52, sharpen 15 - 8 = 7, soften 8 + 8 =
// 16. Edge sums to 0 and divides by -1 with offset 255, so flat areas give 255.
const ConvolutionKernel kBlurKernel{kBlurWeights, 3, 9, 0};
const ConvolutionKernel kEdgeKernel{kEdgeWeights, 3, -1, 255};
const ConvolutionKernel kEmbossKernel{kEmbossWeights, 3, 0, 127};
const ConvolutionKernel kGaussian3Kernel{kGaussian3Weights, 3, 16, 0};
const ConvolutionKernel kGaussian5Kernel{kGaussian5Weights, 5, 52, 0};
const ConvolutionKernel kSharpenKernel{kSharpenWeights, 3, 7, 0};
const ConvolutionKernel kSoftenKernel{kSoftenWeights, 3, 16, 0};

const EffectFilterDescriptor kBlurEffect{convolutionEntry<kBlurKernel>, "Blur"};
const EffectFilterDescriptor kEdgeEffect{convolutionEntry<kEdgeKernel>, "Edge"};
const EffectFilterDescriptor kEmbossEffect{convolutionEntry<kEmbossKernel>, "Emboss"};
const EffectFilterDescriptor kGaussian3Effect{convolutionEntry<kGaussian3Kernel>, "Gaussian 3x3"};
const EffectFilterDescriptor kGaussian5Effect{convolutionEntry<kGaussian5Kernel>, "Gaussian 5x5"};
const EffectFilterDescriptor kSharpenEffect{convolutionEntry<kSharpenKernel>, "Sharpen"};
const EffectFilterDescriptor kSoftenEffect{convolutionEntry<kSoftenKernel>, "Soften"};
const EffectFilterDescriptor kTintEffect{tintEntry, "Tint"};

ImageRecord* Convolve(const ImageRecord* record, const ConvolutionKernel* kernel, int32_t* status) {
  if (!record || !record->pixels || !kernel || !kernel->weights || kernel->size < 1) {
    SetStatus(status, kStatusFailed);
    return nullptr;
  }
  const int bits = record->header.bitCount;
  if (bits != 24 && bits != 32) {
    SetStatus(status, kStatusDepth);
    return nullptr;
  }
  ImageRecord* out = CreateRecordLike(record, record->header.width, record->header.height, status);
  if (!out) return nullptr;
  // The column and row vectors may throw bad_alloc, which frees the output and reports
  // kStatusNoMemory.
  try {
    if (bits == 24)
      convolveRows<3>(record, out, *kernel);
    else
      convolveRows<4>(record, out, *kernel);
  } catch (const std::bad_alloc&) {
    FreeImage(out);
    SetStatus(status, kStatusNoMemory);
    return nullptr;
  }
  return out;
}

ImageRecord* TintEffect(const ImageRecord* record) {
  if (!record || !record->pixels) return nullptr;
  const int bits = record->header.bitCount;
  if (bits != 24 && bits != 32) return nullptr;
  ImageRecord* out = CreateRecordLike(record, record->header.width, record->header.height, nullptr);
  if (!out) return nullptr;
  const size_t bpp = bits / 8;
  for (int32_t y = 0; y < record->header.height; ++y) {
    const uint8_t* s = ImageRow(record, y);
    uint8_t* d = ImageRow(out, y);
    for (int32_t x = 0; x < record->header.width; ++x, s += bpp, d += bpp) {
      // The weights 77 + 150 + 29 add up to 256, so c stays in 0..255.
      const uint32_t c = (77u * s[2] + 150u * s[1] + 29u * s[0]) >> 8;
      d[0] = 0;
      // Blue is 0, green c·136/256 and red c·255/256, so white gives green 135 and red 254.
      d[1] = static_cast<uint8_t>((136u * c) >> 8);
      d[2] = static_cast<uint8_t>((255u * c) >> 8);
      if (bpp == 4) d[3] = s[3];
    }
  }
  return out;
}

ImageRecord* ApplyEffect(EffectFilterRegistry* registry, ImageRecord* record, EffectRequest* request,
                         uintptr_t reserved) {
  if (!request) return nullptr;
  request->status = kStatusPending;
  const EffectFilterEntry* entry = FindByName(registry, request->filterName);
  if (!entry || !entry->filter) {
    request->status = kStatusNoFilter;
    return nullptr;
  }
  ImageRecord* result = nullptr;
  try {
    // Any exception from a filter gives kStatusFailed and null.
    result = entry->filter(registry, record, request, reserved);
  } catch (...) {
    request->status = kStatusFailed;
    return nullptr;
  }
  // Only a non-null result sets kStatusOk; on null the filter's own status stays, which may still
  // be pending.
  if (result) request->status = kStatusOk;
  return result;
}

ImageRecord* FilterPage(EffectFilterRegistry* registry, ImageRecord* page, const char* filterName, int32_t* status) {
  SetStatus(status, kStatusPending);
  if (!page) {
    SetStatus(status, kStatusFailed);
    return nullptr;
  }
  ImageRecord* converted = nullptr;
  // Frames below 24 bits are filtered from a true-colour copy, which is freed at the end.
  if (page->header.bitCount < 24) {
    converted = TrueColourCopy(page, false);
    if (!converted) {
      SetStatus(status, kStatusNoMemory);
      return nullptr;
    }
  }
  ImageRecord* result = nullptr;
  ImageRecord* last = nullptr;
  int32_t failure = kStatusFailed;
  for (ImageRecord* f = converted ? converted : page; f; f = f->nextFrame) {
    EffectRequest request{filterName, kStatusPending};
    ImageRecord* made = ApplyEffect(registry, f, &request, 0);
    if (!made) {
      failure = request.status;
      // A missing filter stops at once; other failures skip the frame, and the last failure status
      // is reported if nothing is made.
      if (failure == kStatusNoFilter) break;
      continue;
    }
    CopyImageProperties(made, f);
    // After the properties are copied, the transparency mode is set from the source frame.
    made->transparencyMode = f->transparencyMode;
    LinkFrameAfter(made, last);
    if (!result) result = made;
    last = made;
  }
  FreeImage(converted);
  SetStatus(status, result ? kStatusOk : failure);
  return result;
}

}  // namespace lmx
