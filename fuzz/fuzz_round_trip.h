// The shared bodies of the fuzz targets.  For codecs that read and write:
// the header alone first, the whole picture only when it is small, then
// every writer with both values of its first option, and the result read
// again.  For readers only: the headers of every page, then, when the
// pages are small, the whole file and its first picture alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "codecs/catalogue.h"
#include "core/image.h"
#include "core/output_buffer.h"
#include "core/pipeline.h"
#include "core/registry.h"

namespace lmx {

inline int FuzzReadAndRoundTrip(const uint8_t* data, size_t size, CodecReadFn read,
                                std::initializer_list<CodecWriteFn> writers) {
  LoadRequest req{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  ImageRecord* header = read(nullptr, &req, kLoadHeaderOnly);
  if (!header) return 0;
  const uint64_t pixels = uint64_t(ImageWidth(header)) * uint64_t(ImageHeight(header));
  FreeImage(header);
  if (pixels > (1u << 18)) return 0;
  ImageRecord* image = read(nullptr, &req, 0);
  if (!image) return 0;
  for (CodecWriteFn write : writers)
    for (int option = 0; option < 2; ++option) {
      SaveRequest save{};
      save.options[0] = option;
      if (write(nullptr, image, &save, kSaveOptions) && save.output) {
        LoadRequest again{};
        again.source = save.output->start;
        again.sourceSize = OutputBufferSize(save.output);
        FreeImage(read(nullptr, &again, 0));
      }
      FreeOutputBuffer(save.output);
    }
  FreeImage(image);
  return 0;
}

// A reduced read (kLoadReduced to a 16 x 16 box) of a picture whose header
// declares few enough pixels to decode quickly.
inline void FuzzReducedRead(const uint8_t* data, size_t size, CodecReadFn read, uint32_t flags = 0) {
  LoadRequest req{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  ImageRecord* header = read(nullptr, &req, kLoadHeaderOnly | flags);
  if (!header) return;
  const uint64_t pixels = uint64_t(ImageWidth(header)) * uint64_t(ImageHeight(header));
  FreeImage(header);
  if (pixels > (1u << 20)) return;
  req = LoadRequest{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  req.requestedWidth = 16;
  req.requestedHeight = 16;
  FreeImage(read(nullptr, &req, kLoadReduced | flags));
}

inline int FuzzReadPages(const uint8_t* data, size_t size, CodecReadFn read, CodecRegistry* registry = nullptr) {
  LoadRequest req{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  ImageRecord* header = read(registry, &req, kLoadHeaderOnly);
  if (!header) return 0;
  uint64_t pixels = 0;
  for (ImageRecord* p = header; p; p = NextPage(p)) pixels += uint64_t(ImageWidth(p)) * uint64_t(ImageHeight(p));
  FreeImage(header);
  if (pixels > (1u << 18)) return 0;
  for (uint32_t flags : {0u, uint32_t(kLoadFirstImage)}) {
    LoadRequest again{};
    again.source = data;
    again.sourceSize = static_cast<uint32_t>(size);
    FreeImage(read(registry, &again, flags));
  }
  return 0;
}

// The PNG and bitmap codecs, for readers whose previews are embedded PNG
// or DIB streams; pictures that claim huge sizes only measure the
// allocator, so the budget is small.
inline CodecRegistry* FuzzPreviewRegistry() {
  static CodecRegistry* registry = [] {
    auto* r = new CodecRegistry();
    Register(r, &Builtin(BuiltinCodec::Png));
    Register(r, &Builtin(BuiltinCodec::Bmp));
    SetLoadPixelBudget(1u << 20);
    return r;
  }();
  return registry;
}

}  // namespace lmx
