// The shared body of the fuzz targets for codecs that read and write: the
// header alone first, the whole picture only when it is small, then every
// writer with both values of its first option, and the result read again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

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

}  // namespace lmx
