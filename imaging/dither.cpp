// Floyd-Steinberg error diffusion toward a uniform grid.  Every level lies at
// or below the value it stands for, so all errors are 0 or positive and a
// neighbour only ever grows; it is clamped at 255.
#include "imaging/dither.h"

#include <algorithm>

namespace lmx {

int DitherToLevels(ImageRecord* r, int levels) {
  if (!r || !r->pixels || r->header.bitCount != 24 || levels < 1) return 0;
  const int64_t L = levels;
  uint8_t level[256];
  for (int64_t v = 0; v < 256; ++v) level[v] = static_cast<uint8_t>((v * L / 256) * 255 / L);
  level[255] = 255;

  const int32_t width = r->header.width, height = r->header.height;
  auto spread = [](uint8_t* p, int share) { *p = static_cast<uint8_t>(std::min(255, *p + share)); };
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = ImageRow(r, y);
    uint8_t* below = y + 1 < height ? ImageRow(r, y + 1) : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      const size_t at = static_cast<size_t>(x) * 3;
      for (int c = 0; c < 3; ++c) {
        const int value = row[at + c];
        const int e = value - level[value];
        row[at + c] = level[value];
        if (e == 0) continue;
        if (x + 1 < width) spread(&row[at + 3 + c], (7 * e) >> 4);
        if (below) {
          if (x > 0) spread(&below[at - 3 + c], (3 * e) >> 4);
          spread(&below[at + c], (5 * e) >> 4);
          if (x + 1 < width) spread(&below[at + 3 + c], e >> 4);
        }
      }
    }
  }
  return 1;
}

}  // namespace lmx
