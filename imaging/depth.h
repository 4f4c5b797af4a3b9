// Colour depth conversion: turns a frame chain into a new frame chain of a
// requested depth key (1, 4, 8, 16, 565, 24, 32).  Reductions to 8 bits or
// fewer build an optimal palette with the first registered quantizer.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/registry.h"

namespace lmx {

// Conversion flags.
constexpr uint32_t kConvertProgress = 0x2;    // call the progress function after each frame
constexpr uint32_t kConvertFirstFrame = 0x4;  // convert only the first frame
constexpr uint32_t kConvertRaw = 0x8;         // copy raw pixel values instead of colours
constexpr uint32_t kConvertFast = 0x10;       // records of the target depth, pixels neither quantized nor copied

// Optional parameters of a conversion.
struct ConversionParams {
  ProgressFn progress;
  uintptr_t word;  // caller's word, passed back in the progress record
  int32_t status;  // set to 9 when the progress function stops the work
};

// Converts `frame` and the frames after it to `depthKey`.  Returns the first
// frame of the new chain (owned by the caller), or null when nothing could be
// made.  A frame that cannot be converted is skipped; so is a reduction to 8
// bits or fewer that the quantizer could not make (there is no faithful way
// to carry its colours over without a palette).
ImageRecord* ConvertDepth(QuantizerRegistry* quantizers, ImageRecord* frame, int32_t depthKey,
                          ConversionParams* params, uint32_t flags);

// The Change Color Depth operation on one page: every frame converted to
// `depthKey`, first dithered to 2, 4 or 8 levels per channel when `dither`
// is set and the target has 1, 4 or 8 bits.  1-bit results get a black and
// white palette.  Progress (optional) is reported after each frame; an abort
// sets status 9.  Returns the new frame chain, or null when no frame could be
// converted or the work was aborted (the page is then left as it is).
ImageRecord* ChangeColorDepth(QuantizerRegistry* quantizers, ImageRecord* page, int32_t depthKey, int dither,
                              ConversionParams* params);

// The depth choices offered by the Change Color Depth dialog, in order.
struct DepthChoice {
  int32_t depthKey;
  const char* text;
};
extern const DepthChoice kDepthChoices[7];
// Whether "Dither colors" is available for a target, and whether picking the
// target checks it.
inline bool DitherAllowed(int32_t depthKey) { return depthKey == 1 || depthKey == 4 || depthKey == 8; }
inline bool DitherByDefault(int32_t depthKey) { return depthKey == 1 || depthKey == 4; }

}  // namespace lmx
