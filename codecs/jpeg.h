// "JPEG - JFIF Compliant" codec on libjpeg-turbo: baseline and progressive
// grey, colour, CMYK and YCCK reading (with reduced-size decoding, markers as
// metadata blocks and embedded ICC profiles), grey and colour writing.
#pragma once

#include <cstdint>

#include "codecs/codec_common.h"

struct jpeg_decompress_struct;

namespace lmx {

ImageRecord* JpegRead(CodecRegistry*, LoadRequest*, uint32_t flags);
// Option values: "Progressive" (0/1), "Quality" (1-100).
int JpegWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// Status bits the writer reports on every image it accepts.
constexpr uint32_t kJpegWriteStatus = 0x3140;

// A source manager over one whole block of memory.  Reads past the end are
// answered with an end-of-image marker, so truncated data decodes as far as
// it goes.  The manager lives in the decompressor's permanent pool.
void JpegMemorySource(jpeg_decompress_struct* cinfo, const uint8_t* data, uint32_t size);

}  // namespace lmx
