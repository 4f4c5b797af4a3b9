// TIFF files from arbitrary bytes: every directory read (after a header-only
// look that skips pictures too large to be worth decoding), with the Exif
// block rebuilt; what decodes is written back out and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/tiff.h"
#include "core/output_buffer.h"
#include "fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::LoadRequest req{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  lmx::ImageRecord* header = lmx::TiffRead(nullptr, &req, lmx::kLoadHeaderOnly);
  uint64_t pixels = 0;
  for (lmx::ImageRecord* p = header; p; p = lmx::NextPage(p))
    pixels += uint64_t(lmx::ImageWidth(p)) * uint64_t(lmx::ImageHeight(p));
  lmx::FreeImage(header);
  if (!header || pixels > (1u << 20)) return 0;
  lmx::FuzzReducedRead(data, size, lmx::TiffRead);
  req = lmx::LoadRequest{};
  req.source = data;
  req.sourceSize = static_cast<uint32_t>(size);
  lmx::ImageRecord* image = lmx::TiffRead(nullptr, &req, lmx::kLoadMetadata);
  if (!image) return 0;
  lmx::SaveRequest save{};
  save.options[0] = int32_t(size & 1);
  save.options[1] = 1;  // LZW takes every depth
  save.options[2] = 75;
  save.options[3] = 6;
  if (lmx::TiffWrite(nullptr, image, &save, lmx::kSaveOptions | lmx::kSaveMetadata) && save.output) {
    lmx::LoadRequest again{};
    again.source = save.output->start;
    again.sourceSize = lmx::OutputBufferSize(save.output);
    lmx::FreeImage(lmx::TiffRead(nullptr, &again, lmx::kLoadMetadata));
  }
  lmx::FreeOutputBuffer(save.output);
  lmx::FreeImage(image);
  return 0;
}
