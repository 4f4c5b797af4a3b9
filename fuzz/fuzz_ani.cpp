// Animated cursors from arbitrary bytes, frames through the cursor codec;
// what decodes is written back out and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/catalogue.h"
#include "codecs/icon.h"
#include "core/output_buffer.h"
#include "core/pipeline.h"

namespace {

lmx::CodecRegistry* cursorRegistry() {
  static lmx::CodecRegistry* registry = [] {
    auto* r = new lmx::CodecRegistry();
    lmx::Register(r, lmx::CatalogueEntry("Portable Network Graphics"));
    lmx::Register(r, lmx::CatalogueEntry("Windows Cursor"));
    // Pictures that claim huge sizes only measure the allocator.
    lmx::SetLoadPixelBudget(1u << 20);
    return r;
  }();
  return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::CodecRegistry* registry = cursorRegistry();
  lmx::LoadRequest req{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  lmx::ImageRecord* image = lmx::AniRead(registry, &req, 0);
  if (!image) return 0;
  lmx::SaveRequest save{};
  if (lmx::AniWrite(registry, image, &save, 0) && save.output) {
    lmx::LoadRequest again{};
    again.source = save.output->start;
    again.sourceSize = lmx::OutputBufferSize(save.output);
    lmx::FreeImage(lmx::AniRead(registry, &again, 0));
  }
  lmx::FreeOutputBuffer(save.output);
  lmx::FreeImage(image);
  return 0;
}
