// Colour quantization: reduces a 24-bit picture to a palette of at most 256
// colours through a quantizer of the colour quantizer registry.  The built-in
// quantizer is "Xiaolin Wu", the greedy orthogonal bipartition of RGB space
// by variance.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/registry.h"

namespace lmx {

// Status words of conversions and quantization.
constexpr int32_t kQuantOk = 0;
constexpr int32_t kQuantNoQuantizer = 1;
constexpr int32_t kQuantPending = 2;  // set by the caller on entry
constexpr int32_t kQuantNoMemory = 3;
constexpr int32_t kQuantBadCount = 4;  // more than 256 colours (or none) requested
constexpr int32_t kQuantAborted = 9;

// Quantize flag: compute the palette only, make no record.
constexpr uint32_t kQuantizePaletteOnly = 0x2;

// Filled by the caller and passed on to the quantizer.
struct QuantizeParams {
  const char* quantizerName;  // null = the first registered quantizer
  int32_t colourCount;        // requested colours, at most 256
  PaletteEntry* palette;      // out: room for 256 entries (may be null)
  ImageRecord* result;        // out: the new palette record (unless palette only)
  int32_t status;             // 2 on entry; see the status words above
};

// Looks up the quantizer (by name, or the first one) and runs it on `source`.
// A source that is not 24-bit is converted to 24 bits first (its first frame
// only).  Returns non-zero on success; the result record, if any, belongs to
// the caller.
int Quantize(QuantizerRegistry* registry, ImageRecord* source, QuantizeParams* params, uint32_t flags);

// The "Xiaolin Wu" quantizer function itself (24-bit sources only).
int WuQuantize(QuantizerRegistry* registry, ImageRecord* source, QuantizeParams* params, uint32_t flags);

// Descriptor registered at start-up.
extern const QuantizerDescriptor kWuQuantizer;

}  // namespace lmx
