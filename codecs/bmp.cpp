// "Windows or OS/2 Bitmap": BMP files and packed DIBs, every header size,
// bit fields, RLE8/RLE4, and embedded JPEG and PNG streams.
#include "codecs/bmp.h"

#include <bit>
#include <cstring>
#include <vector>

#include "codecs/codec_common.h"
#include "codecs/reduce.h"
#include "core/bytereader.h"
#include "core/pipeline.h"

namespace lmx {
namespace {

const char* const kFormatChoices[] = {"Windows", "OS2"};
const OptionChoices kFormatChoiceList{2, kFormatChoices};
const OptionEntry kBmpOptionEntries[] = {
    {kOptionChoice, "Format", 0, &kFormatChoiceList},
    {kOptionBool, "RLE", 0, nullptr},
};

// Colour-space fields of the V4 and V5 headers.
constexpr uint32_t kLcsSrgb = 0x73524742;  // 'sRGB'
constexpr uint32_t kLcsGmImages = 4;       // perceptual rendering

struct Masks {
  uint32_t m[4] = {};
  int count = 0;
  bool fromFile = false;
};

uint32_t u32at(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// (pixel & mask) moved so that the mask's top bit lands on bit 7.
inline uint8_t channel(uint32_t pixel, uint32_t mask) {
  if (!mask) return 0;
  const int shift = std::countr_zero(mask) + std::popcount(mask) - 8;
  const uint32_t v = pixel & mask;
  return static_cast<uint8_t>(shift >= 0 ? v >> shift : v << -shift);
}

// Decodes RLE8/RLE4 pairs.  Rows are counted in file order; `imageRow` maps
// them to image rows.  A run or literal that passes the end of its row draws
// the pixels that fall inside the row and still moves the position, as
// other readers do.  Data that ends before the end-of-bitmap code while rows
// are left records "Read error"; the rows so far stay.
void decodeRle(ByteReader& in, ImageRecord* img, int bits, bool bottomUp, LoadRequest* req, uint32_t flags) {
  const int32_t w = img->header.width, h = img->header.height;
  int64_t x = 0, row = 0;
  auto imageRow = [&](int64_t stored) { return static_cast<int32_t>(bottomUp ? h - 1 - stored : stored); };
  auto put = [&](int64_t px, uint32_t v) {
    if (px >= 0 && px < w && row < h) SetPixel(img, static_cast<int32_t>(px), imageRow(row), v);
  };
  // Sets pixels to index 0 from the position up to (toX, toRow), exclusive.
  auto clearTo = [&](int64_t toX, int64_t toRow) -> bool {
    while (row < toRow && row < h) {
      for (int64_t px = x; px < w; ++px) put(px, 0);
      if (!RowProgress(req, flags, img, static_cast<uint32_t>(imageRow(row)), h - 1)) return false;
      ++row;
      x = 0;
    }
    if (row >= h) return true;
    for (int64_t px = x; px < toX && px < w; ++px) put(px, 0);
    x = toX;
    return true;
  };
  // The data ended early: what is missing is more than the last row's end.
  auto ended = [&]() {
    if (row < h - 1 || (row == h - 1 && x < w)) Fail(req, kErrRead);
  };
  while (row < h) {
    if (!in.has(2)) return ended();
    const uint8_t n = in.u8(), v = in.u8();
    if (n > 0) {
      for (int i = 0; i < n && x + i < w; ++i) put(x + i, bits == 4 ? ((i & 1) ? (v & 0x0F) : (v >> 4)) : v);
      x += n;
      continue;
    }
    if (v == 0) {  // end of line
      if (!clearTo(0, row + 1)) return;
    } else if (v == 1) {  // end of bitmap
      return;
    } else if (v == 2) {  // delta
      if (!in.has(2)) return ended();
      const uint8_t dx = in.u8(), dy = in.u8();
      // Everything passed over on the way to the new position becomes index 0.
      if (!clearTo(x + dx, row + dy)) return;
    } else {  // literal of v pixels
      const size_t bytes = (size_t(v) * bits + 7) / 8;
      const size_t padded = bytes + (bytes & 1);
      if (!in.has(bytes)) return ended();
      const uint8_t* p = in.take(bytes);
      if (in.has(padded - bytes)) in.skip(padded - bytes);
      for (int i = 0; i < v && x + i < w; ++i) {
        uint32_t pv;
        if (bits == 8) pv = p[i];
        else if (bits == 4) pv = (i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4);
        else pv = (p[i / 8] >> (7 - (i & 7))) & 1;
        put(x + i, pv);
      }
      x += v;
    }
  }
}

}  // namespace

const OptionTable kBmpOptions{2, kBmpOptionEntries};

namespace {

bool hasFileSignature(const uint8_t* p, uint64_t size) {
  if (size < 2) return false;
  static const char* const kSignatures[] = {"BM", "BA", "CI", "CP", "IC", "PT"};
  for (const char* s : kSignatures)
    if (p[0] == s[0] && p[1] == s[1]) return true;
  return false;
}

// A packed DIB (a ".dib" file, or a clipboard bitmap saved as it is) starts
// with its info header: a known header size, one plane, a bit count and a
// compression that exist, a picture with area.
bool looksLikePackedDib(const uint8_t* p, uint64_t size) {
  if (size < 16) return false;
  const uint32_t hsize = u32at(p);
  if (hsize == 12) {
    const uint32_t w = p[4] | (p[5] << 8), h = p[6] | (p[7] << 8), planes = p[8] | (p[9] << 8),
                   bits = p[10] | (p[11] << 8);
    return w && h && planes == 1 && (bits == 1 || bits == 4 || bits == 8 || bits == 24);
  }
  const bool known = hsize == 40 || hsize == 52 || hsize == 56 || hsize == 108 || hsize == 124 ||
                     (hsize >= 16 && hsize <= 64 && hsize % 4 == 0);
  if (!known || size < hsize) return false;
  const int32_t w = static_cast<int32_t>(u32at(p + 4)), h = static_cast<int32_t>(u32at(p + 8));
  const uint32_t planes = p[12] | (p[13] << 8), bits = p[14] | (p[15] << 8);
  const uint32_t compression = hsize >= 20 ? u32at(p + 16) : 0;
  if (w <= 0 || h == 0 || planes != 1 || compression > 6) return false;
  if (compression == 4 || compression == 5) return bits == 0 || bits == 24;
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A reduced load of uncompressed 1-, 4-, 8- and 24-bit rows: they lie at
// known offsets, so they are read top to bottom whichever way they are
// stored, from the block or the stream, and averaged as they are read.
ImageRecord* readReducedRows(LoadRequest* req, uint32_t flags, int64_t width, int64_t height, uint32_t bits,
                             bool bottomUp, uint64_t tableStart, uint64_t tableCount, uint64_t entrySize,
                             uint64_t pixelStart, uint32_t factor) {
  const uint64_t stride = StrideFor(static_cast<int32_t>(width), static_cast<int>(bits));
  const uint64_t pixelBytes = (uint64_t(width) * bits + 7) / 8;
  if (stride > kMaxReducedRowBytes) return Fail(req, kErrSize);
  RasterBytes raster(req);
  uint8_t pal[256][3] = {};
  if (bits <= 8 && !(flags & kLoadHeaderOnly)) {
    const uint8_t* t = raster.at(tableStart, size_t(tableCount * entrySize));
    if (!t) return Fail(req, kErrRead);
    for (uint64_t i = 0; i < tableCount; ++i)
      for (int c = 0; c < 3; ++c) pal[i][c] = t[i * entrySize + c];
  }
  return ReadReduced(req, flags, uint32_t(width), uint32_t(height), factor, 3, [&](uint32_t y, uint8_t* out) {
    const uint64_t stored = bottomUp ? uint64_t(height) - 1 - y : y;
    const uint8_t* p = raster.at(pixelStart + stored * stride, size_t(pixelBytes));
    if (!p) return false;
    if (bits == 24) {
      std::memcpy(out, p, size_t(pixelBytes));
      return true;
    }
    const uint32_t perByte = 8 / bits, mask = (1u << bits) - 1;
    for (int64_t x = 0; x < width; ++x, out += 3) {
      const uint32_t shift = 8 - bits * (uint32_t(x % perByte) + 1);
      const uint8_t* c = pal[(p[x / perByte] >> shift) & mask];
      out[0] = c[0], out[1] = c[1], out[2] = c[2];
    }
    return true;
  });
}

}  // namespace

int BmpProbe(CodecRegistry*, LoadRequest* req, uint32_t flags) {
  if (!req || !req->source || req->sourceSize < 18) return 0;
  const uint8_t* p = req->source;
  if (u32at(p + 6) == 0 && hasFileSignature(p, req->sourceSize)) return 1;
  // Without a file header there is no signature to go by: only a file whose
  // extension names the format is taken for a packed DIB.
  return (flags & kLoadExtensionFirst) && looksLikePackedDib(p, req->sourceSize) ? 1 : 0;
}

ImageRecord* BmpRead(CodecRegistry* registry, LoadRequest* req, uint32_t flags) {
  if (!req || !req->source) return Fail(req, kErrInvalidData);
  ByteReader in(req->source, req->sourceSize);
  const uint64_t size = req->sourceSize;
  // A packed DIB is read as such when the caller says so, or when the data
  // starts with an info header instead of a file signature.
  const bool packed = ReadOptionValue(req, flags, 0) != 0 ||
                      (!hasFileSignature(req->source, req->sourceSize) && looksLikePackedDib(req->source, req->sourceSize));
  const uint64_t hs = packed ? 0 : 14;
  if (hs + 4 > size) return Fail(req, kErrUnsupported);
  const uint32_t hsize = u32at(req->source + hs);
  if (hs + hsize > size) return Fail(req, kErrUnsupported);

  int64_t width = 0, height = 0;
  uint32_t bits = 0, compression = 0;
  ImageRecord* img = nullptr;
  try {
    if (hsize == 12) {
      in.seek(hs + 4);
      width = in.u16le();
      height = in.u16le();
      in.skip(2);
      bits = in.u16le();
    } else if (hsize >= 16) {
      // Windows headers are 40 bytes or more; OS/2 2.x headers may stop
      // after any field from the bit count on (16 to 64 bytes).
      in.seek(hs + 4);
      width = in.i32le();
      height = in.i32le();
      in.skip(2);
      bits = in.u16le();
      if (hsize >= 20) compression = in.u32le();
    }
    if (width <= 0 || width > INT32_MAX) return Fail(req, kErrSize);
    if (height == 0) return Fail(req, kErrSize);
    const bool bottomUp = height > 0;
    if (!bottomUp) height = -height;
    if (height > INT32_MAX) return Fail(req, kErrSize);
    // Embedded JPEG and PNG streams declare no bit count of their own.
    if (bits == 0 && compression != 4 && compression != 5) return Fail(req, kErrColour);
    if (bottomUp) req->resultFlags |= kReadBottomUp;

    // Bit-field masks that follow a short header shift the colour table.
    uint64_t maskBytes = 0;
    if (compression == 3 && hsize < 52) maskBytes = 52 - hsize;
    if (compression == 6 && hsize < 56) maskBytes = 56 - hsize;
    const uint64_t tableStart = hs + hsize + maskBytes;
    uint64_t tableCount = 0;
    if (bits <= 8) {
      const uint32_t used = hsize >= 36 ? u32at(req->source + hs + 32) : 0;
      tableCount = used ? used : (uint64_t(1) << bits);
      if (tableCount > 256) tableCount = 256;
    }
    const uint64_t entrySize = hsize == 12 ? 3 : 4;
    uint64_t pixelStart = packed ? tableStart + tableCount * entrySize : u32at(req->source + 10);

    if (compression == 4 || compression == 5) {
      // The embedded stream is read from the whole file.
      if (req->stream) return ReadWholeFromStream(BmpRead, registry, req, flags);
      const char* name = compression == 4 ? "JPEG - JFIF Compliant" : "Portable Network Graphics";
      CodecEntry* codec = FindByName(registry, name);
      if (!codec || !codec->probe || !codec->read) return Fail(req, kErrComponents);
      if (pixelStart >= size) return Fail(req, kErrInvalidData);
      LoadRequest sub = *req;
      sub.source = req->source + pixelStart;
      sub.sourceSize = static_cast<uint32_t>(size - pixelStart);
      sub.error = 0;
      ImageRecord* embedded = nullptr;
      if (codec->probe(registry, &sub, flags & ~kLoadExtensionFirst))
        embedded = codec->read(registry, &sub, flags & ~kLoadExtensionFirst);
      else
        sub.error = kErrInvalidData;
      req->error = sub.error;
      req->resultFlags |= sub.resultFlags;
      std::memcpy(req->message, sub.message, sizeof req->message);
      req->requestedWidth = sub.requestedWidth;
      req->requestedHeight = sub.requestedHeight;
      if (embedded && !embedded->sourceCodec) SetSourceCodec(embedded, codec);
      return embedded;
    }

    Masks masks;
    const bool fourMasks = ((hsize >= 40 && compression == 6) || (compression == 3 && hsize >= 56)) && hs + 56 <= size;
    const bool threeMasks = !fourMasks && hsize <= 55 && (compression == 3 || hsize >= 52) && hs + 52 <= size;
    if (fourMasks || threeMasks) {
      masks.count = fourMasks ? 4 : 3;
      masks.fromFile = true;
      for (int i = 0; i < masks.count; ++i) masks.m[i] = u32at(req->source + hs + 40 + 4 * i);
    } else if (bits == 32 && hsize != 12 && hsize != 64) {
      masks.count = 4;
      masks.m[0] = 0x00FF0000;
      masks.m[1] = 0x0000FF00;
      masks.m[2] = 0x000000FF;
      masks.m[3] = 0xFF000000;
    }

    int32_t key = static_cast<int32_t>(bits);
    if (masks.count == 3) {
      if (bits == 16 && masks.m[0] == 0xF800 && masks.m[1] == 0x07E0 && masks.m[2] == 0x001F) {
        key = 565;  // the words are copied as they are
        masks.count = 0;
      } else {
        key = 24;
      }
    } else if (masks.count == 4) {
      key = 32;
    }
    if (flags & kLoadReduced) {
      const uint32_t factor = ReductionFactor(uint64_t(width), uint64_t(height), req->requestedWidth,
                                              req->requestedHeight);
      req->requestedWidth = static_cast<int32_t>(width);
      req->requestedHeight = static_cast<int32_t>(height);
      req->resultFlags |= kReadFullSize;
      if (factor > 1 && compression == 0 && masks.count == 0 && (bits == 24 || bits == 8 || bits == 4 || bits == 1))
        return readReducedRows(req, flags, width, height, bits, bottomUp, tableStart, tableCount, entrySize,
                               pixelStart, factor);
      // Run-length, bit-field and 16- and 32-bit rows are read whole.
      if (req->stream && !(flags & kLoadHeaderOnly)) return ReadWholeFromStream(BmpRead, registry, req, flags);
    }
    // Every image is created zero-filled so rows the data never reaches are
    // defined.
    img = CreateForReader(req, static_cast<int32_t>(width), static_cast<int32_t>(height), key,
                          flags | kLoadZeroFill);
    if (!img) return nullptr;

    if (hsize >= 40 && hs + 20 <= size) {
      int32_t kind = kCompressNone;
      if (compression == 1 || compression == 2 || compression == 12 || compression == 13) kind = kCompressRle;
      SetCompressionKind(img, kind);
    }
    if (hsize >= 40 && hs + 32 <= size) {
      const uint32_t px = u32at(req->source + hs + 24), py = u32at(req->source + hs + 28);
      const Point dpi{static_cast<int32_t>((uint64_t(px) * 254 / 1000 + 5) / 10),
                      static_cast<int32_t>((uint64_t(py) * 254 / 1000 + 5) / 10)};
      if (dpi.x > 0 && dpi.y > 0) SetResolution(img, &dpi);
    }
    if (flags & kLoadHeaderOnly) return img;

    if (bits <= 8) {
      if (tableStart + tableCount * entrySize > size) {
        Fail(req, kErrRead);  // the data ends inside the table: nothing decoded
        return img;
      }
      PaletteEntry pal[256] = {};
      const uint8_t* t = req->source + tableStart;
      for (uint64_t i = 0; i < tableCount; ++i) pal[i] = {t[i * entrySize + 2], t[i * entrySize + 1], t[i * entrySize], 0};
      SetPalette(img, pal);
    }

    const int32_t h = img->header.height, w = img->header.width;
    auto imageRow = [&](int64_t stored) { return static_cast<int32_t>(bottomUp ? h - 1 - stored : stored); };
    if (pixelStart > size) {
      Fail(req, kErrRead);  // no pixel data: the rows stay blank
      return img;
    }
    in.seek(pixelStart);

    if ((compression == 1 || compression == 2) && hsize >= 40) {
      if (bits <= 8) decodeRle(in, img, static_cast<int>(bits), bottomUp, req, flags);
    } else {
      const uint64_t fileStride = StrideFor(w, static_cast<int>(bits));
      const uint32_t bpp = bits / 8;
      bool sawAlpha = false;
      const bool plainDefault = masks.count == 4 && !masks.fromFile && bits == 32;
      // A row counts when its pixels are there; the last row's padding is
      // often left out.
      const uint64_t pixelBytes = (uint64_t(w) * bits + 7) / 8;
      for (int64_t stored = 0; stored < h; ++stored) {
        if (!in.has(pixelBytes)) {
          Fail(req, kErrRead);  // the rows so far stay
          break;
        }
        const uint8_t* src = in.take(pixelBytes);
        in.skip(std::min<uint64_t>(fileStride - pixelBytes, in.remaining()));
        const int32_t y = imageRow(stored);
        uint8_t* dst = ImageRow(img, y);
        if (masks.count == 0 || plainDefault) {
          std::memcpy(dst, src, std::min<uint64_t>(pixelBytes, ImageStride(img)));
          if (plainDefault)
            for (int32_t x = 0; x < w && !sawAlpha; ++x) sawAlpha = src[4 * x + 3] != 0;
        } else {
          for (int32_t x = 0; x < w; ++x) {
            uint32_t pixel = 0;
            for (uint32_t b = 0; b < bpp && b < 4; ++b) pixel |= uint32_t(src[size_t(x) * bpp + b]) << (8 * b);
            uint8_t* d = dst + size_t(x) * (masks.count == 4 ? 4 : 3);
            d[0] = channel(pixel, masks.m[2]);
            d[1] = channel(pixel, masks.m[1]);
            d[2] = channel(pixel, masks.m[0]);
            if (masks.count == 4) {
              d[3] = channel(pixel, masks.m[3]);
              sawAlpha |= d[3] != 0;
            }
          }
        }
        if (!RowProgress(req, flags, img, static_cast<uint32_t>(y), h - 1)) return img;
      }
      if (masks.count == 4 && masks.m[3] && (masks.fromFile || sawAlpha)) SetTransparencyMode(img, kTransAlpha);
    }
    return img;
  } catch (const DataError&) {
    FreeImage(img);
    return Fail(req, kErrInvalidData);
  }
}

namespace {

// Run-length encodes one row of 8-bit (c = 1) or 4-bit (c = 2) pixels.
class RleRowEncoder {
 public:
  RleRowEncoder(const std::vector<uint8_t>& px, int c, Emitter& out) : p_(px), c_(c), out_(out) {}

  void encode() {
    const int64_t n = static_cast<int64_t>(p_.size());
    const int64_t longRun = 5 * c_ - 1;
    for (int64_t i = 0; i < n; ++i) {
      const bool last = i == n - 1;
      const bool literalPixel =
          i < c_ || (litOpen_ && i < litStart_ + c_) || p_[i] != p_[i - c_];
      if (literalPixel) {
        if (repOpen_) {
          repOpen_ = false;
          if (repCount_ < longRun) {
            litCount_ += repCount_ - c_ + 1;
          } else {
            emitRepeat(repStart_, repCount_);
            openLiteral(i);
          }
        } else if (litOpen_) {
          ++litCount_;
        } else {
          openLiteral(i);
        }
        if (last) emitLiteral();
      } else {
        if (repOpen_) {
          ++repCount_;
        } else {
          repOpen_ = true;
          repStart_ = i - c_;
          repCount_ = c_ + 1;
        }
        if (repCount_ == longRun && litOpen_) giveBackAndEmit();
        if (last) {
          if (litOpen_) giveBackAndEmit();
          emitRepeat(repStart_, repCount_);
          repOpen_ = false;
        }
      }
    }
  }

 private:
  void openLiteral(int64_t i) {
    litOpen_ = true;
    litStart_ = i;
    litCount_ = 1;
  }
  void giveBackAndEmit() {
    litCount_ -= c_;
    if (litCount_ > 0) emitLiteral();
    litOpen_ = false;
  }
  uint8_t pack(int64_t at) const {
    if (c_ == 1) return p_[at];
    const uint8_t hi = p_[at] & 0x0F;
    const uint8_t lo = at + 1 < static_cast<int64_t>(p_.size()) ? (p_[at + 1] & 0x0F) : 0;
    return static_cast<uint8_t>((hi << 4) | lo);
  }
  void emitRepeat(int64_t start, int64_t count) {
    while (count > 0) {
      const int64_t piece = count > 255 ? 255 : count;
      // Each piece packs the pixels it starts with, so 4-bit pieces that
      // begin on an odd offset keep their nibble order.
      out_.u8(static_cast<uint8_t>(piece));
      out_.u8(pack(start));
      start += piece;
      count -= piece;
    }
  }
  void emitLiteral() {
    int64_t start = litStart_, count = litCount_;
    litOpen_ = false;
    while (count > 0) {
      int64_t piece = count > 255 ? 255 : count;
      // 4-bit literals keep an even pixel count: some readers lose the last
      // nibble of an odd one and then misread the rest of the row.  The odd
      // pixel goes out as a one-pixel repeat.
      if (c_ == 2 && piece >= 3 && (piece & 1)) --piece;
      if (piece < 3) {
        for (int64_t k = 0; k < piece; ++k) {
          out_.u8(1);
          out_.u8(c_ == 1 ? p_[start + k] : static_cast<uint8_t>((p_[start + k] & 0x0F) << 4));
        }
      } else {
        out_.u8(0);
        out_.u8(static_cast<uint8_t>(piece));
        const int64_t bytes = c_ == 1 ? piece : (piece + 1) / 2;
        for (int64_t b = 0; b < bytes; ++b) {
          if (c_ == 1) {
            out_.u8(p_[start + b]);
          } else {
            const uint8_t hi = p_[start + 2 * b] & 0x0F;
            const uint8_t lo = 2 * b + 1 < piece ? (p_[start + 2 * b + 1] & 0x0F) : 0;
            out_.u8(static_cast<uint8_t>((hi << 4) | lo));
          }
        }
        if (bytes & 1) out_.u8(0);
      }
      start += piece;
      count -= piece;
    }
  }

  const std::vector<uint8_t>& p_;
  const int c_;
  Emitter& out_;
  bool litOpen_ = false, repOpen_ = false;
  int64_t litStart_ = 0, litCount_ = 0, repStart_ = 0, repCount_ = 0;
};

}  // namespace

void BmpEncodeRleRow(const std::vector<uint8_t>& pixels, int pixelsPerByte, Emitter& out) {
  RleRowEncoder(pixels, pixelsPerByte, out).encode();
}

int BmpWrite(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  if (!image || !req) return Fail(req, kErrInvalidData);
  int32_t opt[16];
  WriteOptionValues(req, flags, &kBmpOptions, opt);
  const int32_t format = opt[0];
  const bool rle = opt[1] != 0, noFileHeader = opt[2] != 0, v5 = opt[3] != 0;
  const int32_t key = GetDepthKey(image);
  if (!IsValidDepthKey(key)) return Fail(req, kErrColour);
  if (format != 0 && format != 1) return Fail(req, kErrUnsupported);
  if (key == 565 && format == 1) return Fail(req, kErrColour);
  req->statusFlags |= kReadBottomUp;
  if (flags & kSaveTest) return 1;
  if (!image->pixels) return Fail(req, kErrInvalidData);

  const int32_t w = image->header.width, h = image->header.height;
  const int bits = image->header.bitCount;
  const bool alpha = image->transparencyMode == kTransAlpha;
  Point dpi{};
  const bool hasDpi = GetResolution(image, &dpi) != 0;

  // Bit fields describe 16- and 32-bit pixels.  The masks go behind the
  // 40-byte header, which every reader knows, unless the alpha mask is
  // needed: that takes the 108-byte V4 header (or the 124-byte V5 one when
  // asked for).  The short 52- and 56-byte variants are not written: common
  // readers refuse them or take the bytes after them for an alpha mask.
  uint32_t hsize, compression = 0;
  bool maskTriple = false;  // three masks right after a 40-byte header
  if (format == 0) {
    if (v5) hsize = 124;
    else if (bits == 32 && alpha) hsize = 108;
    else hsize = 40;
    maskTriple = hsize == 40 && (key == 565 || bits == 32);
  } else {
    // The OS/2 2.x header may stop after any field; written up to the
    // colours-important field it is the 40-byte header every reader takes
    // (palettes behind a full 64-byte one are misread by some).
    hsize = (w > 65535 || h > 65535 || hasDpi || bits == 32 || rle) ? 40 : 12;
  }
  const bool bitFields = format == 0 && (maskTriple || (hsize >= 108 && (bits == 16 || bits == 32)));
  if (bitFields) compression = 3;
  else if (rle && bits == 8) compression = 1;
  else if (rle && bits == 4) compression = 2;
  uint32_t masks[4] = {};
  if (bitFields && bits == 16) {
    if (key == 565) { masks[0] = 0xF800; masks[1] = 0x07E0; masks[2] = 0x001F; }
    else { masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F; }
  } else if (bitFields) {
    masks[0] = 0x00FF0000; masks[1] = 0x0000FF00; masks[2] = 0x000000FF;
    if (alpha) masks[3] = 0xFF000000;
  }

  Emitter out(req, static_cast<int32_t>(std::min<uint64_t>(uint64_t(ImagePackedSize(image)) + 256, 64u << 20)));
  if (!out.ok()) return 0;
  if (!noFileHeader) {
    out.bytes("BM", 2);
    out.zeros(12);
  }
  out.u32le(hsize);
  if (hsize == 12) {
    out.u16le(static_cast<uint16_t>(w));
    out.u16le(static_cast<uint16_t>(h));
    out.u16le(1);
    out.u16le(static_cast<uint16_t>(bits));
  } else {
    out.u32le(static_cast<uint32_t>(w));
    out.u32le(static_cast<uint32_t>(h));
    out.u16le(1);
    out.u16le(static_cast<uint16_t>(bits));
    out.u32le(compression);
    out.u32le(0);
    out.u32le(hasDpi ? static_cast<uint32_t>(int64_t(dpi.x) * 10000 / 254) : 0);
    out.u32le(hasDpi ? static_cast<uint32_t>(int64_t(dpi.y) * 10000 / 254) : 0);
    out.u32le(0);
    out.u32le(0);
    if (maskTriple) {
      for (int i = 0; i < 3; ++i) out.u32le(masks[i]);
    } else if (hsize >= 108) {
      for (int i = 0; i < 4; ++i) out.u32le(masks[i]);
      // The pixels are sRGB: say so rather than leave a calibrated space
      // whose end points and gammas are all zero.
      out.u32le(kLcsSrgb);
      out.zeros(36 + 12);  // end points and gammas, unused with sRGB
      if (hsize >= 124) {
        out.u32le(kLcsGmImages);
        out.zeros(12);  // no profile; reserved
      }
    }
  }
  if (bits <= 8) {
    const int n = 1 << bits;
    for (int i = 0; i < n; ++i) {
      out.u8(image->colours[i].blue);
      out.u8(image->colours[i].green);
      out.u8(image->colours[i].red);
      if (hsize != 12) out.u8(0);
    }
  }
  const uint32_t pixelOffset = out.size();
  const uint32_t stride = ImageStride(image);
  std::vector<uint8_t> rowPixels;
  for (int32_t y = h - 1; y >= 0 && out.ok(); --y) {
    if (compression == 1 || compression == 2) {
      rowPixels.resize(w);
      for (int32_t x = 0; x < w; ++x) rowPixels[x] = static_cast<uint8_t>(GetPixel(image, x, y));
      BmpEncodeRleRow(rowPixels, compression == 1 ? 1 : 2, out);
      out.u8(0);
      out.u8(0);
    } else if (bits == 32 && !alpha) {
      // The fourth byte of an image without alpha carries nothing: store it
      // opaque so readers that honour it do not show a see-through picture.
      rowPixels.assign(ImageRow(image, y), ImageRow(image, y) + stride);
      for (int32_t x = 0; x < w; ++x) rowPixels[4 * size_t(x) + 3] = 0xFF;
      out.bytes(rowPixels.data(), stride);
    } else {
      out.bytes(ImageRow(image, y), stride);
    }
    if (!RowProgress(req, flags, image, static_cast<uint32_t>(h - 1 - y), h - 1)) return 0;
  }
  if (compression == 1 || compression == 2) {
    out.u8(0);
    out.u8(1);
  }
  if (!noFileHeader) {
    out.patchU32le(2, out.size());
    out.patchU32le(10, pixelOffset);
  }
  return out.ok() ? 1 : 0;
}

namespace {
// Reduced loads of large files read them in pieces.
[[maybe_unused]] const bool g_readsStreams = (DeclareStreamReader(BmpRead), true);
}  // namespace

}  // namespace lmx
