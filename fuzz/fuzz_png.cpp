// PNG and animated PNG files from arbitrary bytes, read as files and as
// signature-less chunk streams, whole and reduced; what decodes is written back out and read
// again, covering the writer too.
#include <cstddef>
#include <cstdint>

#include "codecs/png.h"
#include "core/output_buffer.h"

namespace {

lmx::LoadRequest requestFor(const uint8_t* data, size_t size, int32_t noSignature) {
  lmx::LoadRequest req{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  req.readOptions[0] = static_cast<uint8_t>(noSignature);
  return req;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (int32_t noSignature = 0; noSignature < 2; ++noSignature) {
    lmx::LoadRequest req = requestFor(data, size, noSignature);
    // Headers that claim huge pictures only measure the allocator.
    lmx::ImageRecord* header = lmx::PngRead(nullptr, &req, lmx::kLoadHeaderOnly | lmx::kLoadReadOptions);
    if (!header) continue;
    const uint64_t pixels = uint64_t(lmx::ImageWidth(header)) * uint64_t(lmx::ImageHeight(header));
    lmx::FreeImage(header);
    if (pixels > (1u << 20)) continue;
    req = requestFor(data, size, noSignature);
    req.requestedWidth = 16;
    req.requestedHeight = 16;
    lmx::FreeImage(lmx::PngRead(nullptr, &req, lmx::kLoadReduced | lmx::kLoadReadOptions));
    req = requestFor(data, size, noSignature);
    lmx::ImageRecord* image = lmx::PngRead(nullptr, &req, lmx::kLoadReadOptions);
    if (!image) continue;
    for (int interlaced = 0; interlaced < 2; ++interlaced) {
      lmx::SaveRequest save{};
      save.options[0] = 1;
      save.options[1] = interlaced;
      if (lmx::PngWrite(nullptr, image, &save, lmx::kSaveOptions) && save.output) {
        lmx::LoadRequest again{};
        again.source = save.output->start;
        again.sourceSize = lmx::OutputBufferSize(save.output);
        lmx::FreeImage(lmx::PngRead(nullptr, &again, 0));
      }
      lmx::FreeOutputBuffer(save.output);
    }
    lmx::FreeImage(image);
  }
  return 0;
}
