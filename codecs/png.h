// "Portable Network Graphics": PNG and animated PNG reading through libpng,
// single-image PNG writing.
#pragma once

#include <cstdint>

#include "codecs/codec_common.h"

namespace lmx {

// Read options (load request, with the options flag): the data starts at the
// first chunk (no signature); the value new animation canvases start with.
constexpr int kPngReadNoSignature = 0;
constexpr int kPngReadBackground = 1;
constexpr uint32_t kPngDefaultBackground = 0x00FFFFFF;

// Save request status bits a PNG write reports.
constexpr uint32_t kPngWriteStatus = 0x10A8;  // 0x1000: stores metadata blocks (XMP, comment, profile)

ImageRecord* PngRead(CodecRegistry*, LoadRequest*, uint32_t flags);
// Option values: "Level" (0-9, default 6), "Interlaced" (default no).
int PngWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// Frame delay in milliseconds of an fcTL delay fraction (a denominator of 0
// stands for 100).
uint32_t PngFrameDelay(uint16_t numerator, uint16_t denominator);
// Dots per inch of a pixels-per-metre value, rounded half up.
int32_t PngDpiFromPpm(uint32_t pixelsPerMetre);

}  // namespace lmx
