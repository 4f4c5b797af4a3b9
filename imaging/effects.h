// Effect filters: the convolutions and the tint of the effect filter
// registry, ApplyEffect and the Filter operation over a page.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/registry.h"
#include "imaging/transform_status.h"

namespace lmx {

// {filter name, status}: kStatusPending on entry, then kStatusOk,
// kStatusNoFilter, kStatusNoMemory, kStatusDepth or kStatusFailed (the
// filter raised an exception).
struct EffectRequest {
  const char* filterName;
  int32_t status;
};

// size x size integer weights row by row; divisor 0 means no division.
struct ConvolutionKernel {
  const int32_t* weights;
  int32_t size;
  int32_t divisor;
  int32_t offset;
};

extern const ConvolutionKernel kBlurKernel;
extern const ConvolutionKernel kEdgeKernel;
extern const ConvolutionKernel kEmbossKernel;
extern const ConvolutionKernel kGaussian3Kernel;
extern const ConvolutionKernel kGaussian5Kernel;
extern const ConvolutionKernel kSharpenKernel;
extern const ConvolutionKernel kSoftenKernel;

extern const EffectFilterDescriptor kBlurEffect;
extern const EffectFilterDescriptor kEdgeEffect;
extern const EffectFilterDescriptor kEmbossEffect;
extern const EffectFilterDescriptor kGaussian3Effect;
extern const EffectFilterDescriptor kGaussian5Effect;
extern const EffectFilterDescriptor kSharpenEffect;
extern const EffectFilterDescriptor kSoftenEffect;
extern const EffectFilterDescriptor kTintEffect;

// Finds the filter by name (ignoring case) and runs it on `record`.
ImageRecord* ApplyEffect(EffectFilterRegistry* registry, ImageRecord* record, EffectRequest* request,
                         uintptr_t reserved);

// Convolution of a 24- or 32-bit record (edges repeat; alpha of the centre
// pixel kept).  Other depths: kStatusDepth.
ImageRecord* Convolve(const ImageRecord* record, const ConvolutionKernel* kernel, int32_t* status);

// Sepia-like tint of a 24- or 32-bit record; null for other depths.
ImageRecord* TintEffect(const ImageRecord* record);

// The Filter command: every frame of the page filtered (pages below 24 bits
// go through a 24-bit copy first), properties and transparency mode kept,
// failed frames left out.  Returns the new frame chain or null.
ImageRecord* FilterPage(EffectFilterRegistry* registry, ImageRecord* page, const char* filterName, int32_t* status);

}  // namespace lmx
