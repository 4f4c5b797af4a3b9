// Error-diffusion posterization used before quantizing when "Dither colors"
// is on.
#pragma once

#include "core/image.h"

namespace lmx {

// Floyd-Steinberg error diffusion toward a uniform grid of `levels` values
// per channel, in place on a 24-bit record (rows from the top, pixels from
// the left).  Returns non-zero on success, 0 for other depths, a record
// without pixels or fewer than one level.
int DitherToLevels(ImageRecord* record, int levels);

}  // namespace lmx
