// "Graphics Interchange Format" codec: GIF 87a/89a read into composed
// animation frames and written as single images or animations, over giflib.
#pragma once

#include <cstdint>

#include "codecs/codec_common.h"

namespace lmx {

// Writer status flags (answered also to the query call).
constexpr uint32_t kGifWriteStatus = 0x108A;  // 0x1000: stores metadata blocks (the comment)

// Upper bound of the pixel memory of all composed frames of one file.  Every
// frame is a full canvas, so a small file with many tiny frames on a large
// screen could otherwise ask for unbounded memory; reading stops at the frame
// that would pass it, with "Size not supported".
constexpr uint64_t kGifMaxComposedBytes = uint64_t(2) << 30;

ImageRecord* GifRead(CodecRegistry*, LoadRequest*, uint32_t flags);
// Option values: "Interlaced".
int GifWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// The writer's choice for frame `a` followed by frame `b` (same size): the
// disposal method of `a` and the rectangle in which `b` is stored, given the
// rectangle `a` was stored in.
struct GifDisposalChoice {
  int disposal;
  Rect next;
};
GifDisposalChoice GifChooseDisposal(const ImageRecord* a, const ImageRecord* b, const Rect& rectA);

}  // namespace lmx
