// Conversion between the two transparency forms that formats store: colour
// key (1) and mask image (2).
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/registry.h"

namespace lmx {

// Returns a new record in transparency mode `target` (1 or 2), or null when
// the record is already in that mode, for other targets, for a colour key
// from a record without mask image, and when no value is free for the key
// in a record of more than 8 bits.
ImageRecord* ConvertTransparency(QuantizerRegistry* quantizers, ImageRecord* record, int32_t target);

}  // namespace lmx
