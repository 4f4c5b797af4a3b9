// "Windows or OS/2 Bitmap" codec.
#pragma once

#include <vector>

#include "codecs/codec_common.h"

namespace lmx {

extern const OptionTable kBmpOptions;
int BmpProbe(CodecRegistry*, LoadRequest*, uint32_t flags);
ImageRecord* BmpRead(CodecRegistry*, LoadRequest*, uint32_t flags);
// Option values: "Format" (0 Windows, 1 OS2), "RLE", then for internal
// callers the no-file-header and V5-header options.
int BmpWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);
// RLE8 (1 pixel per byte) or RLE4 (2) encoding of one row, without the row end.
void BmpEncodeRleRow(const std::vector<uint8_t>& pixels, int pixelsPerByte, Emitter& out);

}  // namespace lmx
