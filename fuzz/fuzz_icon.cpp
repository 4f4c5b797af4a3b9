// Icon and cursor files from arbitrary bytes, read with and without the
// directory, PNG entries through the PNG codec; what decodes is written back
// as an icon and a cursor and read again, covering the writer too.
#include <cstddef>
#include <cstdint>

#include "codecs/catalogue.h"
#include "codecs/icon.h"
#include "core/output_buffer.h"
#include "core/pipeline.h"

namespace {

lmx::CodecRegistry* pngRegistry() {
  static lmx::CodecRegistry* registry = [] {
    auto* r = new lmx::CodecRegistry();
    lmx::Register(r, lmx::CatalogueEntry("Portable Network Graphics"));
    // Pictures that claim huge sizes only measure the allocator.
    lmx::SetLoadPixelBudget(1u << 20);
    return r;
  }();
  return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::CodecRegistry* registry = pngRegistry();
  for (int noDirectory = 0; noDirectory < 2; ++noDirectory) {
    lmx::LoadRequest req{};
    req.source = data;
    req.sourceSize = static_cast<uint32_t>(size);
    req.readOptions[4 * lmx::kIconReadFirstEntry] = size ? data[size - 1] & 3 : 0;
    req.readOptions[4 * lmx::kIconReadNoDirectory] = static_cast<uint8_t>(noDirectory);
    lmx::FreeImage(lmx::IconRead(registry, &req, lmx::kLoadHeaderOnly | lmx::kLoadReadOptions));
    req.error = 0;
    req.resultFlags = 0;
    lmx::ImageRecord* image = lmx::IconRead(registry, &req, lmx::kLoadReadOptions);
    if (!image) continue;
    for (int cursor = 0; cursor < 2; ++cursor) {
      lmx::SaveRequest save{};
      save.options[0] = 3;
      save.options[1] = 4;
      const int ok = cursor ? lmx::CursorWrite(nullptr, image, &save, lmx::kSaveOptions)
                            : lmx::IconWrite(nullptr, image, &save, lmx::kSaveOptions);
      if (ok && save.output) {
        lmx::LoadRequest again{};
        again.source = save.output->start;
        again.sourceSize = lmx::OutputBufferSize(save.output);
        lmx::FreeImage(lmx::IconRead(registry, &again, 0));
      }
      lmx::FreeOutputBuffer(save.output);
    }
    lmx::FreeImage(image);
  }
  return 0;
}
