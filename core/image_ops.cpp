// Copying, duplicating, filling, frame alignment, colour counting and packed
// bitmap exchange.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "core/bytereader.h"
#include "core/image.h"

namespace lmx {
namespace {

// Clears the destination's blocks first, so repeated copies don't pile up, then re-adds each
// source block in list order through AddMetadata.
void copyMetadata(ImageRecord* dst, const ImageRecord* src) {
  ClearMetadata(dst);
  for (const MetadataBlock* b = src->firstMetadata; b; b = b->next) AddMetadata(dst, b->kind, b->data(), b->length);
}

// Writes the low `bytes` bytes of v least significant first and advances p through the reference,
// so successive calls lay fields end to end; v = 40 with 4 bytes gives 28 00 00 00.
void putLe(uint8_t*& p, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Copies attributes only: header, pixels, palette, chain links and mask stay as they are. A
// self-copy is ignored because ClearMetadata on the destination would empty the list being copied.
// compressionText is copied as a pointer, so both records share one string.
void CopyImageProperties(ImageRecord* dst, const ImageRecord* src) {
  if (!dst || !src || dst == src) return;
  dst->sourceCodec = src->sourceCodec;
  dst->loopCount = src->loopCount;
  dst->frameDelay = src->frameDelay;
  dst->variantPages = src->variantPages;
  dst->transparencyMode = src->transparencyMode;
  dst->transparentValue = src->transparentValue;
  dst->originValid = src->originValid;
  dst->originX = src->originX;
  dst->originY = src->originY;
  dst->resolutionValid = src->resolutionValid;
  dst->dpiX = src->dpiX;
  dst->dpiY = src->dpiY;
  dst->compressionKind = src->compressionKind;
  dst->compressionText = src->compressionText;
  std::memcpy(dst->indexAlpha, src->indexAlpha, sizeof dst->indexAlpha);
  copyMetadata(dst, src);
  // Attached data is replaced only when the source has some; otherwise the destination keeps its
  // own.
  if (src->attached) {
    FreeAttachedData(dst);
    if (uint8_t* block = AllocAttachedData(dst, src->attachedSize))
      std::memcpy(block, src->attached, src->attachedSize);
  }
  // Only the 565 depth key is carried over; any other key stays as the destination was created.
  if (GetDepthKey(src) == 565) SetDepthKey(dst, 565);
}

// With a null dst, creates an image the size of the clipped rectangle, with the source's depth
// key, palette, properties and, unless kCopyNoMask, a copy of its mask, then copies pixels into
// it. With a dst, copies pixels only. Returns dst, the new record, or null when creation fails.
ImageRecord* CopyImageRegion(ImageRecord* dst, const Point* dstPoint, const ImageRecord* src, const Rect* srcRect,
                             uint32_t flags) {
  if (!src) return nullptr;
  // A null srcRect means the whole source.
  Rect sr = srcRect ? *srcRect : Rect{0, 0, src->header.width, src->header.height};
  // The rectangle must lie inside the source; keep it there.
  sr.left = std::max(sr.left, 0);
  sr.top = std::max(sr.top, 0);
  sr.right = std::min(sr.right, src->header.width);
  sr.bottom = std::min(sr.bottom, src->header.height);
  // An empty rectangle returns dst as given, which is null when no dst was passed.
  if (sr.right <= sr.left || sr.bottom <= sr.top) return dst;

  if (!dst) {
    // A zero depth key falls back to the header's bit count.
    const int32_t key = GetDepthKey(src) ? GetDepthKey(src) : src->header.bitCount;
    dst = CreateImage(sr.right - sr.left, sr.bottom - sr.top, key, nullptr,
                      src->pixels ? kCreateZeroFill : kCreateHeaderOnly);
    if (!dst) return nullptr;
    PaletteEntry pal[256];
    if (GetPalette(src, pal) > 0) SetPalette(dst, pal);
    // For 8 bits or less, the raw colour table is copied too, after SetPalette.
    if (src->header.bitCount <= 8) std::memcpy(dst->colours, src->colours, sizeof dst->colours);
    CopyImageProperties(dst, src);
    if (!(flags & kCopyNoMask) && src->mask) {
      const ImageRecord* m = src->mask;
      // The mask is copied over the same rectangle, clipped to the mask's own size, by a recursive
      // call with the same flags.
      Rect mr{sr.left, sr.top, std::min(sr.right, m->header.width), std::min(sr.bottom, m->header.height)};
      if (mr.right > mr.left && mr.bottom > mr.top) SetMaskImage(dst, CopyImageRegion(nullptr, nullptr, m, &mr, flags));
    }
  }
  // No pixel work when either side has no pixel block.
  if (!src->pixels || !dst->pixels) return dst;

  int32_t dx = dstPoint ? dstPoint->x : 0;
  int32_t dy = dstPoint ? dstPoint->y : 0;
  int32_t sx = sr.left, sy = sr.top;
  int32_t w = sr.right - sr.left, h = sr.bottom - sr.top;
  // A negative destination point moves the source start and shrinks the span: dx = -3, sx = 0, w =
  // 10 gives sx = 3, w = 7, dx = 0.
  if (dx < 0) { sx -= dx; w += dx; dx = 0; }
  if (dy < 0) { sy -= dy; h += dy; dy = 0; }
  w = std::min<int32_t>(w, dst->header.width - dx);
  h = std::min<int32_t>(h, dst->header.height - dy);
  if (w <= 0 || h <= 0) return dst;

  const int sbits = src->header.bitCount, dbits = dst->header.bitCount;
  // Fast path for equal depth keys with whole-byte pixels and no key skipping: one memcpy per row.
  if (sbits >= 8 && GetDepthKey(src) == GetDepthKey(dst) && !(flags & kCopySkipKey)) {
    const size_t bpp = sbits / 8;
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(ImageRow(dst, dy + y) + dx * bpp, ImageRow(src, sy + y) + sx * bpp, w * bpp);
    return dst;
  }
  // True-colour into a paletted destination copies nothing; no colour reduction is done.
  if (sbits > 8 && dbits <= 8) return dst;
  // Key skipping applies only to a colour-key source and compares the low 24 bits.
  const bool skipKey = (flags & kCopySkipKey) && src->transparencyMode == kTransColourKey;
  const uint32_t key = src->transparentValue & 0xFFFFFF;
  // Between true-colour depths, values go through GetColour/SetColour so the layouts convert;
  // otherwise raw pixel values are copied unchanged, with no palette remapping.
  const bool asColours = sbits > 8 && dbits > 8;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = asColours ? GetColour(src, sx + x, sy + y) : GetPixel(src, sx + x, sy + y);
      if (skipKey && (v & 0xFFFFFF) == key) continue;
      if (asColours)
        SetColour(dst, dx + x, dy + y, v);
      else
        SetPixel(dst, dx + x, dy + y, v);
    }
  }
  return dst;
}

// Deep-copies the page chain and each page's frame chain by copying every record whole with
// CopyImageRegion and relinking the copies in the same order. kDupFirstPage and kDupFirstFrame
// stop the walks after the first record. On a failed copy, everything built so far is freed and
// null returned; pageCopy isn't yet linked into result, so both are freed.
ImageRecord* DuplicateImage(const ImageRecord* image, uint32_t flags) {
  if (!image) return nullptr;
  ImageRecord* result = nullptr;
  ImageRecord* lastPage = nullptr;
  // The walk starts at the record given, so a record in the middle of the chain copies only itself
  // and what follows.
  for (const ImageRecord* page = image; page; page = (flags & kDupFirstPage) ? nullptr : page->nextPage) {
    ImageRecord* pageCopy = nullptr;
    ImageRecord* lastFrame = nullptr;
    for (const ImageRecord* f = page; f; f = (flags & kDupFirstFrame) ? nullptr : f->nextFrame) {
      ImageRecord* copy = CopyImageRegion(nullptr, nullptr, f, nullptr, 0);
      if (!copy) {
        FreeImage(pageCopy);
        FreeImage(result);
        return nullptr;
      }
      if (lastFrame) LinkFrameAfter(copy, lastFrame); else pageCopy = copy;
      lastFrame = copy;
    }
    if (lastPage) LinkPageAfter(pageCopy, lastPage); else result = pageCopy;
    lastPage = pageCopy;
  }
  return result;
}

// Returns 0 only for a missing record or pixel block; a rectangle clipped to nothing still returns
// 1.
int FillRect(ImageRecord* r, const Rect* rect, uint32_t value) {
  if (!r || !r->pixels) return 0;
  Rect rc = rect ? *rect : Rect{0, 0, r->header.width, r->header.height};
  rc.left = std::max(rc.left, 0);
  rc.top = std::max(rc.top, 0);
  rc.right = std::min(rc.right, r->header.width);
  rc.bottom = std::min(rc.bottom, r->header.height);
  if (rc.right <= rc.left || rc.bottom <= rc.top) return 1;
  const int bits = r->header.bitCount;
  if (bits == 8 || bits == 16 || bits == 32) {
    uint32_t pattern = value;
    // The value is repeated to fill 32 bits: 8-bit 0x12 gives 0x12121212, 16-bit 0xABCD gives
    // 0xABCDABCD.
    if (bits == 8) pattern = (value & 0xFF) * 0x01010101u;
    if (bits == 16) pattern = (value & 0xFFFF) | ((value & 0xFFFF) << 16);
    const size_t bpp = bits / 8;
    const size_t span = (rc.right - rc.left) * bpp;
    for (int32_t y = rc.top; y < rc.bottom; ++y) {
      uint8_t* p = ImageRow(r, y) + rc.left * bpp;
      size_t n = span;
      // Writes 4-byte words, then a 2-byte half and a last byte; a 7-byte 8-bit span takes one
      // word, one half, one byte. A 16-bit span is even, so it never reaches the single byte.
      for (; n >= 4; n -= 4, p += 4) std::memcpy(p, &pattern, 4);
      if (n >= 2) {
        const uint16_t half = static_cast<uint16_t>(pattern);
        std::memcpy(p, &half, 2);
        p += 2;
        n -= 2;
      }
      if (n) *p = static_cast<uint8_t>(pattern);
    }
    return 1;
  }
  // Other depths (1, 4, 24) go pixel by pixel through the record's setPixel.
  for (int32_t y = rc.top; y < rc.bottom; ++y)
    for (int32_t x = rc.left; x < rc.right; ++x) r->setPixel(r, x, y, value);
  return 1;
}

int FillImage(ImageRecord* r, uint32_t value) { return FillRect(r, nullptr, value); }

// Frame f occupies (-originX, -originY) to that plus its size. The canvas is the union of all
// frames; frame A at (0,0) sized 10x10 and frame B with origin (-5,-2) sized 4x4 give a 10x10
// canvas with B copied at (5,2). Returns a new frame chain, or null for a single frame, all frames
// alike, or too large a canvas.
ImageRecord* AlignFramesOnCanvas(ImageRecord* first, const AlignParams* params, uint32_t flags) {
  if (!first || !first->nextFrame) return nullptr;
  auto setError = [&](int32_t code) {
    if (params && params->error) *params->error = code;
  };
  auto rectOf = [](const ImageRecord* f) {
    const int64_t ox = f->originValid ? f->originX : 0, oy = f->originValid ? f->originY : 0;
    return std::array<int64_t, 4>{-ox, -oy, -ox + f->header.width, -oy + f->header.height};
  };
  int64_t left = std::numeric_limits<int64_t>::max(), top = left;
  int64_t right = std::numeric_limits<int64_t>::min(), bottom = right;
  bool differ = false;
  int count = 0;
  for (const ImageRecord* f = first; f; f = f->nextFrame, ++count) {
    const auto rc = rectOf(f);
    left = std::min(left, rc[0]);
    top = std::min(top, rc[1]);
    right = std::max(right, rc[2]);
    bottom = std::max(bottom, rc[3]);
    // Only neighbouring frames are compared; any differing pair is enough.
    if (f->nextFrame && rectOf(f->nextFrame) != rc) differ = true;
  }
  if (!differ) return nullptr;
  const int64_t cw = right - left, ch = bottom - top;
  // Checked in 64 bits at the widest 32-bit stride, so large sizes can't wrap.
  if (cw > std::numeric_limits<int32_t>::max() || ch > std::numeric_limits<int32_t>::max() ||
      StrideFor(cw, 32) * static_cast<uint64_t>(ch) > kMaxPixelBytes) {
    setError(kErrSize);
    return nullptr;
  }

  ImageRecord* result = nullptr;
  ImageRecord* last = nullptr;
  int index = 0;
  for (ImageRecord* f = first; f; f = f->nextFrame, ++index) {
    const int32_t key = GetDepthKey(f) ? GetDepthKey(f) : f->header.bitCount;
    // A canvas that can't be created is skipped, leaving a shorter chain; progress is still
    // reported, with a null image.
    ImageRecord* canvas = CreateImage(static_cast<int32_t>(cw), static_cast<int32_t>(ch), key, nullptr, 0);
    if (canvas) {
      PaletteEntry pal[256];
      if (GetPalette(f, pal) > 0) SetPalette(canvas, pal);
      if (f->header.bitCount <= 8) std::memcpy(canvas->colours, f->colours, sizeof canvas->colours);
      // 16-bit canvases are filled through SetColour, so transparentValue is taken as a colour;
      // other depths take it as a raw value.
      if (canvas->header.bitCount == 16) {
        FillImage(canvas, 0);
        for (int32_t y = 0; y < canvas->header.height; ++y)
          for (int32_t x = 0; x < canvas->header.width; ++x) SetColour(canvas, x, y, f->transparentValue);
      } else {
        FillImage(canvas, f->transparentValue);
      }
      CopyImageProperties(canvas, f);
      if (last) LinkFrameAfter(canvas, last); else result = canvas;
      last = canvas;
      // Called after CopyImageProperties, which had copied the frame's origin.
      SetOrigin(canvas, nullptr);
      const Point at{static_cast<int32_t>(-(f->originValid ? f->originX : 0) - left),
                     static_cast<int32_t>(-(f->originValid ? f->originY : 0) - top)};
      CopyImageRegion(canvas, &at, f, nullptr, 0);
    }
    if ((flags & kAlignProgress) && params && params->callback) {
      ProgressRecord pr{canvas, params->word, static_cast<uint32_t>(index), static_cast<uint32_t>(count - 1), 0};
      // A zero return sets kErrAborted and returns the chain built so far.
      if (!params->callback(&pr)) {
        setError(kErrAborted);
        break;
      }
    }
  }
  return result;
}

// Counts distinct raw values with one bit each over 2^min(bits, 24) values: 32 bytes for 8-bit, 2
// MiB for 24 or 32. The top byte of 32-bit pixels is ignored. Returns 0 without pixels or when the
// bitset can't be allocated.
uint32_t CountColours(const ImageRecord* r) {
  if (!r || !r->pixels) return 0;
  const int bits = r->header.bitCount;
  const int keyBits = std::min(bits, 24);
  const uint64_t possible = uint64_t(1) << keyBits;
  std::vector<uint8_t> seen;
  try {
    seen.assign((possible + 7) / 8, 0);
  } catch (...) {
    return 0;
  }
  uint32_t count = 0;
  for (int32_t y = 0; y < r->header.height; ++y) {
    for (int32_t x = 0; x < r->header.width; ++x) {
      uint32_t v = r->getPixel(r, x, y);
      uint32_t key = v & 0xFF;
      if (bits >= 16) key |= v & 0xFF00;
      if (bits >= 24) key |= v & 0xFF0000;
      uint8_t& cell = seen[key >> 3];
      const uint8_t bit = static_cast<uint8_t>(1u << (key & 7));
      if (!(cell & bit)) {
        cell |= bit;
        // Every possible value has been seen; the rest can't add any.
        if (++count >= possible) return count;
      }
    }
  }
  return count;
}

// Reads the 40-byte header little-endian through ByteReader, whose DataError yields null. Palette
// and pixels are taken only when the block holds them fully; otherwise the zero-filled data stays.
ImageRecord* ImageFromPackedDib(const void* block, size_t size) {
  if (!block || size < 40) return nullptr;
  ByteReader in(static_cast<const uint8_t*>(block), size);
  try {
    BitmapHeader h;
    h.size = in.u32le();
    h.width = in.i32le();
    h.height = in.i32le();
    h.planes = in.u16le();
    h.bitCount = in.u16le();
    h.compression = in.u32le();
    h.sizeImage = in.u32le();
    h.xPelsPerMeter = in.i32le();
    h.yPelsPerMeter = in.i32le();
    h.clrUsed = in.u32le();
    h.clrImportant = in.u32le();
    if (h.bitCount != 1 && h.bitCount != 4 && h.bitCount != 8 && h.bitCount != 16 && h.bitCount != 24 &&
        h.bitCount != 32)
      return nullptr;
    ImageRecord* r = CreateImage(h.width, h.height, h.bitCount, nullptr, kCreateZeroFill);
    if (!r) return nullptr;
    // The parsed header replaces the created one, keeping the block's resolution and colour-count
    // fields.
    r->header = h;
    if (h.bitCount <= 8) {
      // The table is read only when all 2^bits entries fit, whatever clrUsed says.
      const size_t full = size_t(1) << h.bitCount;
      if (size >= 40 + 4 * full) {
        PaletteEntry pal[256];
        ToPaletteEntries(pal, static_cast<const uint8_t*>(block) + 40, static_cast<int>(full), 2);
        SetPalette(r, pal);
      }
    } else if (h.bitCount == 16) {
      // Any nonzero compression on 16 bits is read as 565.
      SetDepthKey(r, h.compression ? 565 : 16);
    } else if (h.bitCount == 32 && h.compression) {
      // Cleared so the record describes an uncompressed 32-bit layout.
      r->header.compression = 0;
    }
    // Pixels start where the record's own header-and-table size ends.
    const uint64_t offset = ImageHeaderSize(r);
    if (uint64_t(size) >= offset + ImagePixelSize(r))
      std::memcpy(r->pixels, static_cast<const uint8_t*>(block) + offset, ImagePixelSize(r));
    return r;
  } catch (const DataError&) {
    return nullptr;
  }
}

size_t ImageToPackedDib(const ImageRecord* r, void* out, size_t capacity) {
  if (!r || !r->pixels) return 0;
  const size_t total = ImagePackedSize(r);
  if (!out) return total;
  // A null out returns the needed size; a short buffer returns 0 and writes nothing.
  if (capacity < total) return 0;
  auto* p = static_cast<uint8_t*>(out);
  const BitmapHeader& h = r->header;
  // The size field is always written as 40, whatever the record holds.
  putLe(p, 40, 4);
  putLe(p, static_cast<uint32_t>(h.width), 4);
  putLe(p, static_cast<uint32_t>(h.height), 4);
  putLe(p, h.planes, 2);
  putLe(p, h.bitCount, 2);
  putLe(p, h.compression, 4);
  putLe(p, h.sizeImage, 4);
  putLe(p, static_cast<uint32_t>(h.xPelsPerMeter), 4);
  putLe(p, static_cast<uint32_t>(h.yPelsPerMeter), 4);
  putLe(p, h.clrUsed, 4);
  putLe(p, h.clrImportant, 4);
  const uint32_t table = ImageTableSize(r);
  // One 4-byte entry per table slot, in blue, green, red, reserved order; a 1024-byte table writes
  // 256 entries.
  for (uint32_t i = 0; i < table / 4; ++i) {
    *p++ = r->colours[i].blue;
    *p++ = r->colours[i].green;
    *p++ = r->colours[i].red;
    *p++ = r->colours[i].reserved;
  }
  std::memcpy(p, r->pixels, ImagePixelSize(r));
  return total;
}

}  // namespace lmx
