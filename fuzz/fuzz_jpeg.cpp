// JPEG files from arbitrary bytes: header, full, reduced-size and part reads with
// markers kept; what decodes is written back out with its metadata and read
// again, covering the writer and its marker output too.
#include <cstddef>
#include <cstdint>

#include "codecs/jpeg.h"
#include "core/output_buffer.h"

namespace {

// Colour-management hooks that accept any profile and copy the colour bytes.
int prepare(lmx::ColourManagementRequest*, const uint8_t*, uint32_t size, uint32_t, uint32_t) { return size > 0; }
int apply(lmx::ColourManagementRequest*, const void* in, void* out, uint32_t pixels) {
  const auto* s = static_cast<const uint8_t*>(in);
  auto* d = static_cast<uint8_t*>(out);
  for (uint32_t i = 0; i < pixels * 3; ++i) d[i] = s[i];
  return 1;
}
void release(lmx::ColourManagementRequest*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::LoadRequest req{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  // Headers that claim huge pictures only measure the allocator.
  lmx::ImageRecord* header = lmx::JpegRead(nullptr, &req, lmx::kLoadHeaderOnly | lmx::kLoadMetadata);
  if (!header) return 0;
  const uint64_t pixels = uint64_t(lmx::ImageWidth(header)) * uint64_t(lmx::ImageHeight(header));
  lmx::FreeImage(header);
  if (pixels > (1u << 22)) return 0;

  lmx::LoadRequest reduced{};
  reduced.source = data;
  reduced.sourceSize = static_cast<uint32_t>(size);
  reduced.requestedWidth = 16;
  reduced.requestedHeight = 16;
  lmx::FreeImage(lmx::JpegRead(nullptr, &reduced, lmx::kLoadReduced));

  // A part of the picture, placed by the input's last bytes, whole and
  // reduced (a region may also lie partly or wholly outside).
  for (int scaled = 0; scaled < 2; ++scaled) {
    lmx::LoadRequest part{};
    part.source = data;
    part.sourceSize = static_cast<uint32_t>(size);
    const uint8_t a = size ? data[size - 1] : 0, b = size > 1 ? data[size - 2] : 0;
    part.region = lmx::Rect{a % 64, b % 64, a % 64 + 1 + b, b % 64 + 1 + a};
    part.requestedWidth = part.requestedHeight = scaled ? 4 : 0;
    lmx::FreeImage(lmx::JpegRead(nullptr, &part, lmx::kLoadRegion | (scaled ? lmx::kLoadReduced : 0)));
  }

  lmx::LoadRequest full{};
  full.source = data;
  full.sourceSize = static_cast<uint32_t>(size);
  full.colour.prepare = prepare;
  full.colour.apply = apply;
  full.colour.release = release;
  lmx::ImageRecord* image = lmx::JpegRead(nullptr, &full, lmx::kLoadMetadata | lmx::kLoadColourManagement);
  if (!image) return 0;
  for (int progressive = 0; progressive < 2; ++progressive) {
    lmx::SaveRequest save{};
    save.options[0] = progressive;
    save.options[1] = progressive ? 30 : 90;
    if (lmx::JpegWrite(nullptr, image, &save, lmx::kSaveOptions | lmx::kSaveMetadata) && save.output) {
      lmx::LoadRequest again{};
      again.source = save.output->start;
      again.sourceSize = lmx::OutputBufferSize(save.output);
      lmx::FreeImage(lmx::JpegRead(nullptr, &again, lmx::kLoadMetadata));
    }
    lmx::FreeOutputBuffer(save.output);
  }
  lmx::FreeImage(image);
  return 0;
}
