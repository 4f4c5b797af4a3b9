// Resampling: the filters of the resampling filter registry, the two-pass
// contribution resampler they share, nearest-neighbour stepping and the
// Resize operation over the frames of a page.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/registry.h"
#include "imaging/transform_status.h"

namespace lmx {

// {filter name or null for the first registered filter, status}.  Status is
// kStatusPending on entry, then kStatusOk, kStatusNoFilter, kStatusNoMemory,
// kStatusDepth or kStatusSize.
struct ResampleRequest {
  const char* filterName;
  int32_t status;
};

// Constant parameters of a kernel-based filter.
struct KernelFilter {
  double support;
  double (*kernel)(double x);
};

// The built-in kernels (registration order) and their descriptors.
extern const KernelFilter kLanczos3Kernel;
extern const KernelFilter kBicubicKernel;
extern const KernelFilter kBilinearKernel;
extern const KernelFilter kBlackmanKernel;
extern const KernelFilter kBoxKernel;
extern const KernelFilter kBSplineKernel;
extern const KernelFilter kCatmullRomKernel;

extern const ResampleFilterDescriptor kLanczos3Filter;
extern const ResampleFilterDescriptor kBicubicFilter;
extern const ResampleFilterDescriptor kBilinearFilter;
extern const ResampleFilterDescriptor kBlackmanFilter;
extern const ResampleFilterDescriptor kBoxFilter;
extern const ResampleFilterDescriptor kBSplineFilter;
extern const ResampleFilterDescriptor kCatmullRomFilter;
extern const ResampleFilterDescriptor kNearestFilter;

// Finds the filter by name (the first entry when the request names none),
// resizes `record` (one record, not its chain) and returns the new record.
ImageRecord* Resample(ResampleFilterRegistry* registry, ImageRecord* record, int32_t width, int32_t height,
                      ResampleRequest* request, uintptr_t reserved);

// Kernel resampling of a 24- or 32-bit record: every byte channel (alpha
// included) resampled separately in two passes.  Other depths: kStatusDepth.
ImageRecord* ResampleWithKernel(const ImageRecord* record, int32_t width, int32_t height, const KernelFilter& filter,
                                int32_t* status);
// The most threads a kernel resampling uses (0: one per core, at most 8).
// The result is the same for every setting.
void SetResampleThreadLimit(unsigned threads);

// Nearest-neighbour resampling of any depth; raw values, palette kept.
ImageRecord* ResampleNearest(const ImageRecord* record, int32_t width, int32_t height, int32_t* status);

// The Resize command's parameters: width and height (pixels, or percent of
// each frame's size when `percentage` is non-zero; a 0 in one of them keeps
// the aspect ratio) and the chosen filter (null: the first registered).
struct ResizeParams {
  int32_t width;
  int32_t height;
  int32_t percentage;
  const ResampleFilterEntry* filter;
};

// Resizes every frame of the page starting at `page` and returns the new
// frame chain (not linked into any page), or null.  Frames of 8 bits or
// fewer and colour-keyed frames use "Nearest"; mask images follow with
// "Nearest".  `progress` (optional) is called after each frame; a zero
// answer aborts with kStatusAborted and nothing is returned.
ImageRecord* ResizePage(ResampleFilterRegistry* registry, ImageRecord* page, const ResizeParams* params,
                        ProgressFn progress, uintptr_t word, int32_t* status);

// Target size of the Resize command for a frame of `frameWidth` x
// `frameHeight`; false (and kStatusSize) when it comes out as 0 or too large.
bool ResizeTargetSize(const ResizeParams* params, int32_t frameWidth, int32_t frameHeight, int32_t* width,
                      int32_t* height);

}  // namespace lmx
