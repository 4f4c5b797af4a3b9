// Packed device-independent bitmaps arrive from the clipboard and from
// plug-ins: build a record from arbitrary bytes and exercise it.
#include <cstddef>
#include <cstdint>

#include "core/draw.h"
#include "core/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Headers claiming huge pictures only measure the allocator; keep runs fast.
  if (size >= 16) {
    const int64_t w = int32_t(data[4] | data[5] << 8 | data[6] << 16 | uint32_t(data[7]) << 24);
    const int64_t h = int32_t(data[8] | data[9] << 8 | data[10] << 16 | uint32_t(data[11]) << 24);
    if (w * h > (int64_t(1) << 24)) return 0;
  }
  lmx::ImageRecord* r = lmx::ImageFromPackedDib(data, size);
  if (!r) return 0;
  // Keep the work per input small: only draw modest images.
  if (uint64_t(r->header.width) * uint64_t(r->header.height) <= (1u << 20)) {
    lmx::CountColours(r);
    lmx::Surface s;
    if (lmx::InitSurface(s, 64, 64, 16)) lmx::StretchDrawImage(r, s, nullptr, nullptr);
    size_t n = lmx::ImageToPackedDib(r, nullptr, 0);
    (void)n;
  }
  lmx::FreeImage(r);
  return 0;
}
