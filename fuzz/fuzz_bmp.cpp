// BMP files and packed DIBs from arbitrary bytes; what decodes is written
// back out, covering the writer and its RLE encoder too.
#include <cstddef>
#include <cstdint>

#include "codecs/bmp.h"
#include "core/output_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int packed = 0; packed < 2; ++packed) {
    lmx::LoadRequest req{};
    req.source = data;
    req.sourceSize = static_cast<uint32_t>(size);
    req.readOptions[0] = static_cast<uint8_t>(packed);
    // Headers that claim huge pictures only measure the allocator.
    lmx::ImageRecord* header = lmx::BmpRead(nullptr, &req, lmx::kLoadHeaderOnly | lmx::kLoadReadOptions);
    if (!header) continue;
    const uint64_t pixels = uint64_t(lmx::ImageWidth(header)) * uint64_t(lmx::ImageHeight(header));
    lmx::FreeImage(header);
    if (pixels > (1u << 18)) continue;
    lmx::LoadRequest reduced = req;
    reduced.requestedWidth = 16;
    reduced.requestedHeight = 16;
    lmx::FreeImage(lmx::BmpRead(nullptr, &reduced, lmx::kLoadReduced | lmx::kLoadReadOptions));
    lmx::ImageRecord* image = lmx::BmpRead(nullptr, &req, lmx::kLoadReadOptions);
    if (!image) continue;
    for (int rle = 0; rle < 2; ++rle) {
      lmx::SaveRequest save{};
      save.options[1] = rle;
      if (lmx::BmpWrite(nullptr, image, &save, lmx::kSaveOptions) && save.output) {
        lmx::LoadRequest again{};
        again.source = save.output->start;
        again.sourceSize = lmx::OutputBufferSize(save.output);
        lmx::FreeImage(lmx::BmpRead(nullptr, &again, 0));
      }
      lmx::FreeOutputBuffer(save.output);
    }
    lmx::FreeImage(image);
  }
  return 0;
}
