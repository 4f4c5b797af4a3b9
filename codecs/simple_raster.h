// Simple single-image raster formats: Netpbm, Targa, PCX and DCX, QOI, Sun
// Raster, SGI, WBMP, XBM, XPM and MacPaint.  Each has its own unit.
#pragma once

#include "codecs/codec_common.h"

namespace lmx {

// Netpbm family: one reader for every magic (P1-P7, PF, Pf); one writer per
// format.  PBM, PGM and PPM take the option "ASCII".
ImageRecord* NetpbmRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int PbmWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);
int PgmWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);
int PpmWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);
int PfmWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);
int PamWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// "Truevision Targa": options "RLE", "Mirrored", "Flipped".
ImageRecord* TgaRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int TgaWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// "Zsoft Paintbrush" and "Zsoft Multi-Page Paintbrush": option "RLE".
ImageRecord* PcxRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int PcxWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);
ImageRecord* DcxRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int DcxWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// "Quite OK Image".
ImageRecord* QoiRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int QoiWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// "Sun Raster Image": option "RLE".
ImageRecord* RasRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int RasWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// "Silicon Graphics Image": option "RLE".
ImageRecord* SgiRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int SgiWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

}  // namespace lmx
