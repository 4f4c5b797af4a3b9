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

// "Wireless Bitmap": type 0, 1-bit.
ImageRecord* WbmpRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int WbmpWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// "Apple Macintosh MacPaint": 576 x 720, 1-bit, PackBits rows.
ImageRecord* MacPaintRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int MacPaintWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// "X10/X11 Bitmap": option "Type" (0 X10, 1 X11).
ImageRecord* XbmRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int XbmWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// "X11 Pixmap": option "Version" (0 XPM1, 1 XPM2, 2 XPM3).
ImageRecord* XpmRead(CodecRegistry*, LoadRequest*, uint32_t flags);
int XpmWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

}  // namespace lmx
