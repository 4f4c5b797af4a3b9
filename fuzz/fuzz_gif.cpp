// GIF files from arbitrary bytes: every frame is composed, and what decodes
// is written back out (plain and interlaced) and read again, covering the
// writer's choice of rectangles and disposal methods too.
#include <cstddef>
#include <cstdint>

#include "codecs/gif.h"
#include "core/output_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::LoadRequest req{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  // Headers that ask for huge canvases only measure the allocator and the
  // time it takes to fill them.
  lmx::ImageRecord* header = lmx::GifRead(nullptr, &req, lmx::kLoadHeaderOnly);
  if (!header) return 0;
  uint64_t pixels = 0;
  for (lmx::ImageRecord* f = header; f; f = f->nextFrame)
    pixels += uint64_t(f->header.width) * uint64_t(f->header.height);
  lmx::FreeImage(header);
  if (pixels > (uint64_t(1) << 18)) return 0;

  lmx::LoadRequest full{};
  full.source = data;
  full.sourceSize = static_cast<uint32_t>(size);
  lmx::ImageRecord* image = lmx::GifRead(nullptr, &full, 0);
  if (!image) return 0;
  for (int interlaced = 0; interlaced < 2; ++interlaced) {
    lmx::SaveRequest save{};
    save.options[0] = interlaced;
    if (lmx::GifWrite(nullptr, image, &save, lmx::kSaveOptions) && save.output) {
      lmx::LoadRequest again{};
      again.source = save.output->start;
      again.sourceSize = lmx::OutputBufferSize(save.output);
      lmx::FreeImage(lmx::GifRead(nullptr, &again, 0));
    }
    lmx::FreeOutputBuffer(save.output);
  }
  lmx::FreeImage(image);
  return 0;
}
