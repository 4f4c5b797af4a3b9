// "Graphics Interchange Format": giflib does the syntax, the colour tables
// and the LZW coding; this unit composes the stored rectangles into complete
// canvas frames on load, and on save chooses frame rectangles, disposal
// methods, colour tables and extensions.
#include "codecs/gif.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/codec_common.h"
#include "core/packed_row.h"
#include "imaging/transparency_convert.h"

namespace lmx {
namespace {

constexpr int kNoKey = -1;
// A comment longer than this is left out (it would only hold the load up).
constexpr size_t kMaxCommentBytes = 1u << 20;

// --- packed index rows ---
inline uint32_t getIndex(const uint8_t* row, int bits, int32_t x) { return PackedAt(row, x, bits); }
inline void putIndex(uint8_t* row, int bits, int32_t x, uint32_t v) { PutPacked(row, x, bits, v); }

int depthForTableBits(int bits) { return bits <= 1 ? 1 : bits <= 4 ? 4 : 8; }

// Rows of a frame in file order: four passes for an interlaced frame.
template <class Fn>
bool forEachStoredRow(int32_t height, bool interlaced, Fn&& fn) {
  if (!interlaced) {
    for (int32_t y = 0; y < height; ++y)
      if (!fn(y)) return false;
    return true;
  }
  static const int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int32_t y = kStart[pass]; y < height; y += kStep[pass])
      if (!fn(y)) return false;
  return true;
}

// ============================================================== reading

struct MemoryInput {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int readFromMemory(GifFileType* gif, GifByteType* buf, int n) {
  auto* in = static_cast<MemoryInput*>(gif->UserData);
  if (n <= 0 || !in) return 0;
  const size_t k = std::min<size_t>(static_cast<size_t>(n), in->size - in->pos);
  if (k) std::memcpy(buf, in->data + in->pos, k);
  in->pos += k;
  return static_cast<int>(k);
}

struct DecoderCloser {
  void operator()(GifFileType* g) const { DGifCloseFile(g, nullptr); }
};

// A composed frame as the composition of the next one needs it.
struct Composed {
  ImageRecord* image = nullptr;
  int depth = 0;
  int key = kNoKey;                      // transparent index (depths up to 8)
  std::array<PaletteEntry, 256> pal{};  // the frame's colour table, zero beyond it
};

inline void putColour(uint8_t* row, int32_t x, const PaletteEntry& c) {
  uint8_t* p = row + 3 * static_cast<size_t>(x);
  p[0] = c.blue;
  p[1] = c.green;
  p[2] = c.red;
}

// Copies a base frame into a new canvas, over the area both have.
void copyBase(const Composed& dst, const Composed& base) {
  const int32_t w = std::min(dst.image->header.width, base.image->header.width);
  const int32_t h = std::min(dst.image->header.height, base.image->header.height);
  if (dst.depth == base.depth && dst.key == base.key) {
    const size_t fullBytes = static_cast<size_t>(w) * dst.depth / 8;
    const int32_t done = static_cast<int32_t>(fullBytes * 8 / dst.depth);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = ImageRow(dst.image, y);
      const uint8_t* s = ImageRow(base.image, y);
      std::memcpy(d, s, fullBytes);
      for (int32_t x = done; x < w; ++x) putIndex(d, dst.depth, x, getIndex(s, dst.depth, x));
    }
    return;
  }
  if (dst.depth <= 8) {
    // The base is never deeper than the frame after it; indices are masked
    // all the same so a value can never spill into a neighbour's bits.
    const uint32_t mask = (1u << dst.depth) - 1;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* d = ImageRow(dst.image, y);
      const uint8_t* s = ImageRow(base.image, y);
      for (int32_t x = 0; x < w; ++x) {
        uint32_t v = getIndex(s, base.depth, x);
        if (base.key != kNoKey && v == uint32_t(base.key) && dst.key != kNoKey) v = uint32_t(dst.key);
        putIndex(d, dst.depth, x, v & mask);
      }
    }
    return;
  }
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* d = ImageRow(dst.image, y);
    const uint8_t* s = ImageRow(base.image, y);
    if (base.depth > 8) {
      std::memcpy(d, s, 3 * static_cast<size_t>(w));
    } else {
      for (int32_t x = 0; x < w; ++x) putColour(d, x, base.pal[getIndex(s, base.depth, x)]);
    }
  }
}

void fillRect(const Composed& f, const Rect& rect, uint32_t index) {
  if (f.depth <= 8) {
    FillRect(f.image, &rect, index & ((1u << f.depth) - 1));
  } else {
    const PaletteEntry& c = f.pal[index & 0xFF];
    FillRect(f.image, &rect, (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue);
  }
}

// Reads past the LZW data of a frame without decoding it.
bool skipFrameData(GifFileType* gif) {
  int codeSize = 0;
  GifByteType* block = nullptr;
  if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) return false;
  while (block)
    if (DGifGetCodeNext(gif, &block) == GIF_ERROR) return false;
  return true;
}

bool isEmpty(const Rect& r) { return r.left == r.right || r.top == r.bottom; }

// The error code of a giflib failure: the data ended ("Read error"), or it
// is damaged ("Invalid data").
int32_t errorFor(int gifError) {
  switch (gifError) {
    case D_GIF_ERR_READ_FAILED: return kErrRead;
    case D_GIF_ERR_NOT_ENOUGH_MEM: return kErrNoMemory;
    case D_GIF_ERR_NOT_GIF_FILE: return kErrUnsupported;
    default: return kErrInvalidData;
  }
}

}  // namespace

ImageRecord* GifRead(CodecRegistry*, LoadRequest* req, uint32_t flags) {
  if (!req || !req->source) return Fail(req, kErrInvalidData);
  MemoryInput input{req->source, req->sourceSize, 0};
  int openError = 0;
  std::unique_ptr<GifFileType, DecoderCloser> gif(DGifOpen(&input, readFromMemory, &openError));
  if (!gif) return Fail(req, input.pos >= input.size ? kErrRead : errorFor(openError));
  const int32_t screenW = gif->SWidth, screenH = gif->SHeight;
  // A screen without area has nothing to compose frames on.
  if (screenW <= 0 || screenH <= 0) return Fail(req, kErrSize);

  const bool headerOnly = (flags & kLoadHeaderOnly) != 0;
  GraphicsControlBlock current{2, false, 0, NO_TRANSPARENT_COLOR};
  GraphicsControlBlock previous = current;
  ImageRecord* first = nullptr;
  Composed prev, prevPrev;  // .image null when absent
  // The canvas a frame that is to be restored was drawn on.  Restoring must
  // go back to exactly that, which the frame before it does not show when
  // that frame was itself cleared or restored.
  Composed restore;
  const ImageRecord* restoreFor = nullptr;
  uint64_t restoreBytes = 0;
  struct RestoreFree {
    Composed* c;
    ~RestoreFree() { FreeImage(c->image); }
  } restoreFree{&restore};
  Rect prevRect{0, 0, 0, 0};
  int storedLoops = -1;
  uint64_t composedBytes = 0;
  // The first comment extension, kept as a 'CMNT' block with the metadata flag.
  std::vector<uint8_t> comment;
  bool commentTaken = false;
  // giflib could not go on: the frames so far stay, with what stopped it.
  auto stopped = [&](int gifError) {
    if (!req->error) Fail(req, input.pos >= input.size ? kErrRead : errorFor(gifError));
  };
  std::vector<GifPixelType> line;

  for (bool reading = true; reading;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    // A file that ends, or holds something else, where the next record
    // would start has all its frames: other readers show it without a word.
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR || type == TERMINATE_RECORD_TYPE) break;

    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
        stopped(gif->Error);
        break;
      }
      bool netscape = false;
      bool keepComment = code == COMMENT_EXT_FUNC_CODE && (flags & kLoadMetadata) && !commentTaken;
      if (keepComment) commentTaken = true;
      auto addCommentPiece = [&](const GifByteType* b) {
        if (!keepComment || !b) return;
        if (comment.size() + b[0] > kMaxCommentBytes) {
          comment.clear();
          keepComment = false;
          return;
        }
        comment.insert(comment.end(), b + 1, b + 1 + b[0]);
      };
      addCommentPiece(block);
      if (code == GRAPHICS_EXT_FUNC_CODE) {
        GraphicsControlBlock g{};
        if (!block || DGifExtensionToGCB(block[0], block + 1, &g) == GIF_ERROR) {
          stopped(D_GIF_ERR_WRONG_RECORD);
          break;
        }
        previous = current;
        current = g;
      } else if (code == APPLICATION_EXT_FUNC_CODE) {
        netscape = block && block[0] == 11 && std::memcmp(block + 1, "NETSCAPE2.0", 11) == 0;
      }
      while (block) {
        if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
          stopped(gif->Error);
          reading = false;
          break;
        }
        if (netscape && block && block[0] == 3 && block[1] == 1) storedLoops = block[2] | (block[3] << 8);
        addCommentPiece(block);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) break;

    if (first) {
      req->resultFlags |= kReadAnimated;
      if (flags & kLoadFirstFrame) break;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
      stopped(gif->Error);
      break;
    }
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    const int tableBits = map ? map->BitsPerPixel : gif->SColorResolution;

    Composed frame;
    if (map)
      for (int i = 0; i < map->ColorCount && i < 256; ++i)
        frame.pal[i] = {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue, 0};
    frame.depth = depthForTableBits(tableBits);

    // Transparent index: the control block's, or the previous frame's when it
    // carries on under its disposal.
    int key = current.TransparentColor;
    if (key == NO_TRANSPARENT_COLOR && prev.image && previous.DisposalMode != 2 && previous.DisposalMode <= 3 &&
        GetTransparencyMode(prev.image) == kTransColourKey)
      key = prev.key;
    // A key outside the table's depth still has to be representable.
    while (key != kNoKey && frame.depth < 8 && key >= (1 << frame.depth)) frame.depth = frame.depth == 1 ? 4 : 8;

    const Composed* base = nullptr;
    switch (previous.DisposalMode) {
      case 0:
      case 1:
      case 2: base = prev.image ? &prev : nullptr; break;
      case 3:
        if (prev.image && restoreFor == prev.image) base = &restore;
        else base = prevPrev.image ? &prevPrev : (prev.image ? &prev : nullptr);
        break;
      default: break;
    }
    const bool coversScreen = desc.Left == 0 && desc.Top == 0 && desc.Width >= screenW && desc.Height >= screenH;
    bool raise = false;
    if (base && (key != kNoKey || !coversScreen))
      raise = std::memcmp(base->pal.data(), frame.pal.data(), sizeof frame.pal) != 0;
    if (!raise && prev.image && key != kNoKey && previous.TransparentColor == NO_TRANSPARENT_COLOR) raise = true;
    if (raise) frame.depth = 24;
    if (prev.image) frame.depth = std::max(frame.depth, prev.depth);
    frame.key = frame.depth <= 8 ? key : kNoKey;

    const int32_t canvasW = std::max<int32_t>(screenW, desc.Width), canvasH = std::max<int32_t>(screenH, desc.Height);
    if (!headerOnly) {
      composedBytes += StrideFor(canvasW, frame.depth) * static_cast<uint64_t>(canvasH);
      if (composedBytes > kGifMaxComposedBytes) {
        Fail(req, kErrSize);
        break;
      }
    }
    frame.image = CreateForReader(req, canvasW, canvasH, frame.depth, flags | kLoadZeroFill);
    if (!frame.image) break;
    SetCompressionKind(frame.image, kCompressLzw);
    if (first) LinkFrameAfter(frame.image, prev.image);
    else first = frame.image;
    if (frame.depth <= 8) {
      SetPalette(frame.image, frame.pal.data());
      if (frame.key != kNoKey) {
        SetTransparencyMode(frame.image, kTransColourKey);
        SetTransparentValue(frame.image, static_cast<uint32_t>(frame.key));
      }
    }
    SetFrameDelay(frame.image, static_cast<uint32_t>(current.DelayTime) * 10);

    const bool firstFrame = !prev.image;
    if (firstFrame || isEmpty(prevRect)) prevRect = Rect{0, 0, firstFrame ? canvasW : screenW, firstFrame ? canvasH : screenH};

    if (!headerOnly) {
      switch (previous.DisposalMode) {
        case 0:
        case 1:
          if (prev.image) copyBase(frame, prev);
          break;
        case 2:
          if (prev.image) copyBase(frame, prev);
          if (!(current.TransparentColor != NO_TRANSPARENT_COLOR && frame.depth > 8))
            fillRect(frame, prevRect, frame.key != kNoKey ? uint32_t(frame.key) : uint32_t(gif->SBackGroundColor));
          break;
        case 3:
          if (base) copyBase(frame, *base);
          break;
        default: break;
      }
    }

    // This frame is to be restored afterwards: keep the canvas it is drawn on.
    if (!headerOnly && current.DisposalMode == 3) {
      const uint64_t bytes = ImagePixelSize(frame.image);
      if (bytes > restoreBytes) {  // one such canvas at a time counts too
        composedBytes += bytes - restoreBytes;
        restoreBytes = bytes;
        if (composedBytes > kGifMaxComposedBytes) {
          Fail(req, kErrSize);
          break;
        }
      }
      FreeImage(restore.image);
      restore = frame;
      restore.image = CreateImage(canvasW, canvasH, frame.depth, nullptr, 0);
      restoreFor = restore.image ? frame.image : nullptr;
      if (restore.image) std::memcpy(restore.image->pixels, frame.image->pixels, ImagePixelSize(frame.image));
    }

    if (desc.Interlace) req->resultFlags |= kReadInterlaced;
    const int32_t fw = desc.Width, fh = desc.Height, left = desc.Left, top = desc.Top;
    if (headerOnly || fw == 0 || fh == 0) {
      if (!skipFrameData(gif.get())) {
        stopped(gif->Error);
        reading = false;
      }
    } else {
      // Pixels equal to the control block's transparent index keep what the
      // base left there, unless a cleared area is being redrawn.
      const int skip = current.TransparentColor != NO_TRANSPARENT_COLOR &&
                               (frame.key == kNoKey || (previous.DisposalMode != 2 && prev.image))
                           ? current.TransparentColor
                           : -1;
      const uint32_t mask = frame.depth <= 8 ? (1u << frame.depth) - 1 : 0xFF;
      const int32_t drawW = std::clamp<int32_t>(canvasW - left, 0, fw);
      line.resize(static_cast<size_t>(fw));
      reading = forEachStoredRow(fh, desc.Interlace, [&](int32_t y) {
        if (DGifGetLine(gif.get(), line.data(), fw) == GIF_ERROR) {
          stopped(gif->Error);  // the rows so far stay
          return false;
        }
        const int32_t cy = top + y;
        if (cy < canvasH) {
          uint8_t* row = ImageRow(frame.image, cy);
          for (int32_t x = 0; x < drawW; ++x) {
            const int v = line[static_cast<size_t>(x)];
            if (v == skip) continue;
            if (frame.depth <= 8) putIndex(row, frame.depth, left + x, uint32_t(v) & mask);
            else putColour(row, left + x, frame.pal[v]);
          }
        }
        return RowProgress(req, flags, frame.image, static_cast<uint32_t>(std::min(cy, canvasH - 1)),
                           static_cast<uint32_t>(canvasH - 1));
      });
    }

    prevPrev = prev;
    prev = frame;
    prevRect = Rect{left, top, left + fw, top + fh};
  }

  // No frame at all: the file ended before one, or holds none.
  if (!first && !req->error) Fail(req, input.pos >= input.size ? kErrRead : kErrInvalidData);
  if (first && !comment.empty()) AddMetadata(first, kMetaComment, comment.data(), static_cast<uint32_t>(comment.size()));
  if (first && first->nextFrame)
    SetLoopCount(first, storedLoops < 0 ? 1u : storedLoops == 0 ? 0u : static_cast<uint32_t>(storedLoops) + 1);
  return first;
}

// ============================================================== writing

namespace {

struct OutputSink {
  Emitter* out;
};

int writeToBuffer(GifFileType* gif, const GifByteType* buf, int n) {
  auto* sink = static_cast<OutputSink*>(gif->UserData);
  if (n <= 0) return 0;
  sink->out->bytes(buf, static_cast<size_t>(n));
  return sink->out->ok() ? n : 0;
}

struct EncoderCloser {
  void operator()(GifFileType* g) const { EGifCloseFile(g, nullptr); }
};
struct MapFree {
  void operator()(ColorMapObject* m) const { GifFreeMapObject(m); }
};
using MapPtr = std::unique_ptr<ColorMapObject, MapFree>;
int keyOf(const ImageRecord* r) {
  return r->transparencyMode == kTransColourKey && r->transparentValue < 256 ? static_cast<int>(r->transparentValue)
                                                                             : kNoKey;
}

// Colour table holding the record's palette up to the largest index it uses.
MapPtr makeMap(const ImageRecord* r) {
  const int bits = r->header.bitCount;
  uint32_t largest = 0;
  for (int32_t y = 0; y < r->header.height && largest < (1u << bits) - 1; ++y) {
    const uint8_t* row = ImageRow(r, y);
    for (int32_t x = 0; x < r->header.width; ++x) largest = std::max(largest, getIndex(row, bits, x));
  }
  int k = 1;
  while (k < 8 && (1u << k) <= largest) ++k;
  GifColorType colours[256] = {};
  for (int i = 0; i < (1 << k); ++i) colours[i] = {r->colours[i].red, r->colours[i].green, r->colours[i].blue};
  return MapPtr(GifMakeMapObject(1 << k, colours));
}

bool sameMap(const ColorMapObject* a, const ColorMapObject* b) {
  return a && b && a->ColorCount == b->ColorCount &&
         std::memcmp(a->Colors, b->Colors, sizeof(GifColorType) * static_cast<size_t>(a->ColorCount)) == 0;
}

}  // namespace

GifDisposalChoice GifChooseDisposal(const ImageRecord* a, const ImageRecord* b, const Rect& rectA) {
  const int32_t w = a->header.width, h = a->header.height;
  const int bitsA = a->header.bitCount, bitsB = b->header.bitCount;
  const int keyA = keyOf(a), keyB = keyOf(b);
  const Rect whole{0, 0, w, h};

  // Index values only mean the same colour under the same colour table; with
  // different tables every pixel counts as changed.
  const int shared = 1 << std::min(bitsA, bitsB);
  bool tablesMatch = true;
  for (int i = 0; i < shared && tablesMatch; ++i)
    tablesMatch = a->colours[i].red == b->colours[i].red && a->colours[i].green == b->colours[i].green &&
                  a->colours[i].blue == b->colours[i].blue;

  Rect d = whole;
  if (tablesMatch) {
    // Two pixels are the same when their index and their transparency agree.
    const bool plainBytes = bitsA == bitsB && keyA == keyB;
    auto rowsEqual = [&](int32_t y) {
      const uint8_t* ra = ImageRow(a, y);
      const uint8_t* rb = ImageRow(b, y);
      if (plainBytes) {
        // Whole bytes first; the bits of the last byte beyond the width are padding.
        const size_t full = static_cast<size_t>(w) * bitsA / 8;
        if (std::memcmp(ra, rb, full) != 0) return false;
        for (int32_t x = static_cast<int32_t>(full * 8 / bitsA); x < w; ++x)
          if (getIndex(ra, bitsA, x) != getIndex(rb, bitsB, x)) return false;
        return true;
      }
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t va = getIndex(ra, bitsA, x), vb = getIndex(rb, bitsB, x);
        if (va != vb || (int(va) == keyA) != (int(vb) == keyB)) return false;
      }
      return true;
    };
    auto pixelEqual = [&](const uint8_t* ra, const uint8_t* rb, int32_t x) {
      const uint32_t va = getIndex(ra, bitsA, x), vb = getIndex(rb, bitsB, x);
      return va == vb && (int(va) == keyA) == (int(vb) == keyB);
    };
    int32_t top = 0;
    while (top < h && rowsEqual(top)) ++top;
    if (top == h) return {1, rectA};  // the frames are equal
    int32_t bottom = h;
    while (bottom > top + 1 && rowsEqual(bottom - 1)) --bottom;
    int32_t left = w, right = 0;
    for (int32_t y = top; y < bottom; ++y) {
      const uint8_t* ra = ImageRow(a, y);
      const uint8_t* rb = ImageRow(b, y);
      int32_t l = 0;
      while (l < left && pixelEqual(ra, rb, l)) ++l;
      left = std::min(left, l);
      int32_t r = w;
      while (r > right && pixelEqual(ra, rb, r - 1)) --r;
      right = std::max(right, r);
    }
    d = Rect{left, top, right, bottom};
  }

  // Pixels that turn transparent can only be drawn over the old frame when
  // they were transparent there too.
  bool keepsOld = true;
  if (keyB != kNoKey) {
    for (int32_t y = d.top; y < d.bottom && keepsOld; ++y) {
      const uint8_t* ra = ImageRow(a, y);
      const uint8_t* rb = ImageRow(b, y);
      for (int32_t x = d.left; x < d.right; ++x) {
        if (int(getIndex(rb, bitsB, x)) != keyB) continue;
        if (keyA != keyB || int(getIndex(ra, bitsA, x)) != keyA) {
          keepsOld = false;
          break;
        }
      }
    }
  }
  if (keepsOld) return {1, d};

  // The old frame's area is cleared.  When nothing of it outside D shows
  // (all transparent, under the key the next frame uses too), D alone is
  // redrawn; otherwise the cleared area is as well.
  bool clearOutside = keyA != kNoKey && keyA == keyB;
  for (int32_t y = 0; y < h && clearOutside; ++y) {
    const uint8_t* ra = ImageRow(a, y);
    for (int32_t x = 0; x < w; ++x) {
      if (y >= d.top && y < d.bottom && x >= d.left && x < d.right) continue;
      if (int(getIndex(ra, bitsA, x)) != keyA) {
        clearOutside = false;
        break;
      }
    }
  }
  if (clearOutside) return {2, d};
  return {2, Rect{std::min(rectA.left, d.left), std::min(rectA.top, d.top), std::max(rectA.right, d.right),
                  std::max(rectA.bottom, d.bottom)}};
}

int GifWrite(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  if (!image || !req) return Fail(req, kErrInvalidData);
  // The one option, "Interlaced", defaults to no.
  int32_t opt[16];
  WriteOptionValues(req, flags, nullptr, opt);
  const bool interlaced = opt[0] != 0;

  std::vector<ImageRecord*> frames;
  for (ImageRecord* f = image; f; f = (flags & kSaveFirstFrame) ? nullptr : f->nextFrame) frames.push_back(f);
  int depth = 0;
  for (const ImageRecord* f : frames) depth = std::max<int>(depth, f->header.bitCount);
  for (const ImageRecord* f : frames)
    if (!DepthIn(f, {1, 4, 8})) return Fail(req, kErrColour);
  if (depth < 1 || depth > 8) return Fail(req, kErrColour);
  // The format stores 16-bit sizes, and every frame is written on the first
  // frame's canvas.
  const int32_t width = image->header.width, height = image->header.height;
  if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return Fail(req, kErrSize);
  for (const ImageRecord* f : frames)
    if (f->header.width != width || f->header.height != height) return Fail(req, kErrSize);
  req->statusFlags |= kGifWriteStatus;
  if (flags & kSaveTest) return 1;
  for (const ImageRecord* f : frames)
    if (!f->pixels) return Fail(req, kErrInvalidData);

  // Through the depth-negotiating writer a mask becomes a colour key first.
  std::vector<ImageHandle> converted;
  if (flags & kSaveWrapper) {
    for (ImageRecord*& f : frames) {
      if (f->transparencyMode != kTransMask) continue;
      ImageRecord* keyed = ConvertTransparency(req->quantizers, f, kTransColourKey);
      if (!keyed) continue;
      SetFrameDelay(keyed, GetFrameDelay(f));
      converted.emplace_back(keyed);
      f = keyed;
    }
  }

  const uint64_t initial = uint64_t(ImagePackedSize(image)) * frames.size() / 2 + 1024;
  Emitter out(req, static_cast<int32_t>(std::min<uint64_t>(initial, 64u << 20)));
  if (!out.ok()) return 0;
  OutputSink sink{&out};
  int openError = 0;
  std::unique_ptr<GifFileType, EncoderCloser> gif(EGifOpen(&sink, writeToBuffer, &openError));
  if (!gif) return Fail(req, kErrUnknown);
  auto failWith = [&](int32_t code) { return out.ok() ? Fail(req, code) : 0; };

  const MetadataBlock* comment = nullptr;
  if (flags & kSaveMetadata)
    for (const MetadataBlock* b = FirstMetadata(image); b && !comment; b = NextMetadata(b))
      if (b->kind == kMetaComment && b->length > 0) comment = b;
  EGifSetGifVersion(gif.get(), frames.size() >= 2 || image->transparencyMode != kTransNone || comment);
  MapPtr globalMap = makeMap(frames[0]);
  if (!globalMap) return Fail(req, kErrNoMemory);
  const int key0 = keyOf(frames[0]);
  if (EGifPutScreenDesc(gif.get(), width, height, depth, key0 == kNoKey ? 0 : key0, globalMap.get()) == GIF_ERROR ||
      !out.ok())
    return failWith(kErrInvalidData);

  const uint32_t loops = GetLoopCount(image);
  if (frames.size() >= 2 && loops != 1) {
    const uint32_t stored = loops == 0 ? 0 : std::min<uint32_t>(loops - 1, 0xFFFF);
    const uint8_t sub[3] = {1, static_cast<uint8_t>(stored), static_cast<uint8_t>(stored >> 8)};
    if (EGifPutExtensionLeader(gif.get(), APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
        EGifPutExtensionBlock(gif.get(), 11, "NETSCAPE2.0") == GIF_ERROR ||
        EGifPutExtensionBlock(gif.get(), 3, sub) == GIF_ERROR || EGifPutExtensionTrailer(gif.get()) == GIF_ERROR ||
        !out.ok())
      return failWith(kErrWrite);
  }

  if (comment) {
    // The comment in sub-blocks of at most 255 bytes.
    if (EGifPutExtensionLeader(gif.get(), COMMENT_EXT_FUNC_CODE) == GIF_ERROR) return failWith(kErrWrite);
    for (uint32_t at = 0; at < comment->length; at += 255) {
      const int n = static_cast<int>(std::min<uint32_t>(255, comment->length - at));
      if (EGifPutExtensionBlock(gif.get(), n, comment->data() + at) == GIF_ERROR) return failWith(kErrWrite);
    }
    if (EGifPutExtensionTrailer(gif.get()) == GIF_ERROR || !out.ok()) return failWith(kErrWrite);
  }

  std::vector<GifPixelType> line(static_cast<size_t>(width));
  Rect rect{0, 0, width, height};
  for (size_t k = 0; k < frames.size(); ++k) {
    const ImageRecord* f = frames[k];
    GifDisposalChoice choice{0, rect};
    if (k + 1 < frames.size()) choice = GifChooseDisposal(f, frames[k + 1], rect);

    GraphicsControlBlock gcb{};
    gcb.DisposalMode = choice.disposal;
    gcb.UserInputFlag = false;
    gcb.DelayTime = static_cast<int>(std::min<uint32_t>(GetFrameDelay(f) / 10, 0xFFFF));
    gcb.TransparentColor = keyOf(f);
    GifByteType control[4];
    const size_t controlSize = EGifGCBToExtension(&gcb, control);
    if (EGifPutExtension(gif.get(), GRAPHICS_EXT_FUNC_CODE, static_cast<int>(controlSize), control) == GIF_ERROR ||
        !out.ok())
      return failWith(kErrWrite);

    MapPtr localMap = makeMap(f);
    if (!localMap) return Fail(req, kErrNoMemory);
    const bool useGlobal = sameMap(localMap.get(), globalMap.get());
    const int32_t rw = rect.right - rect.left, rh = rect.bottom - rect.top;
    // giflib drops its copy of the previous local table without freeing it
    // when the next frame has none.
    if (useGlobal && gif->Image.ColorMap) {
      GifFreeMapObject(gif->Image.ColorMap);
      gif->Image.ColorMap = nullptr;
    }
    if (EGifPutImageDesc(gif.get(), rect.left, rect.top, rw, rh, interlaced, useGlobal ? nullptr : localMap.get()) ==
            GIF_ERROR ||
        !out.ok())
      return failWith(kErrWrite);

    const int bits = f->header.bitCount;
    int32_t written = 0;
    const bool complete = forEachStoredRow(rh, interlaced, [&](int32_t y) {
      const uint8_t* row = ImageRow(f, rect.top + y);
      for (int32_t x = 0; x < rw; ++x) line[static_cast<size_t>(x)] = static_cast<GifPixelType>(getIndex(row, bits, rect.left + x));
      if (EGifPutLine(gif.get(), line.data(), rw) == GIF_ERROR || !out.ok()) {
        failWith(kErrWrite);
        return false;
      }
      return RowProgress(req, flags, const_cast<ImageRecord*>(f), static_cast<uint32_t>(written++),
                         static_cast<uint32_t>(rh - 1));
    });
    if (!complete) return 0;
    rect = choice.next;
  }

  GifFileType* raw = gif.release();
  int closeError = 0;
  if (EGifCloseFile(raw, &closeError) == GIF_ERROR || !out.ok()) return failWith(kErrWrite);
  return 1;
}

}  // namespace lmx
