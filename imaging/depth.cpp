// Colour depth conversion and the Change Color Depth operation.
#include "imaging/depth.h"

#include <cstring>
#include <memory>
#include <new>

#include "imaging/depth_rows.h"
#include "imaging/dither.h"
#include "imaging/quantize.h"

namespace lmx {

// The key 565 names 16-bit 5:6:5, while 16 names 5:5:5; elsewhere keys are compared as numbers.
const DepthChoice kDepthChoices[7] = {
    {1, "2 colors (1 Bit)"},
    {4, "16 colors (4 Bit)"},
    {8, "256 colors (8 Bit)"},
    {16, "32k colors (16 Bit 5:5:5)"},
    {565, "64k colors (16 Bit 5:6:5)"},
    {24, "16,7 million colors (24 Bit)"},
    {32, "16,7 million colors (32 Bit)"},
};

namespace {

uint32_t TableWord(const RgbQuad& q) {
  // Packs blue into the low byte, then green and red, with the table's reserved byte on top.
  return q.blue | (uint32_t(q.green) << 8) | (uint32_t(q.red) << 16) | (uint32_t(q.reserved) << 24);
}

}  // namespace

void ReadRow(const ImageRecord* r, int32_t key, int32_t y, uint32_t* out, bool colours) {
  const uint8_t* p = ImageRow(r, y);
  const int32_t width = r->header.width;
  switch (r->header.bitCount) {
    case 1:
    case 4:
    case 8: {
      const int bits = r->header.bitCount;
      const int perByte = 8 / bits;
      const uint32_t mask = (1u << bits) - 1;
      for (int32_t x = 0; x < width; ++x) {
        // Pixels are packed high bits first. With 4 bits at x = 3, perByte is 2, the byte is 1 and
        // shift is 0, so it is the low nibble; with 1 bit at x = 0 the shift is 7.
        const int shift = 8 - bits * (x % perByte + 1);
        const uint32_t v = (p[x / perByte] >> shift) & mask;
        out[x] = colours ? TableWord(r->colours[v]) : v;
      }
      break;
    }
    case 16:
      for (int32_t x = 0; x < width; ++x, p += 2) {
        const uint32_t v = p[0] | (uint32_t(p[1]) << 8);
        if (!colours) {
          out[x] = v;
        } else if (key == 565) {
          // The 5:6:5 fields are moved to the top of each byte, so 0xFFFF gives 0x00F8FCF8. The
          // low bits and the top byte stay 0.
          out[x] = (((v >> 11) & 31) << 19) | (((v >> 5) & 63) << 10) | ((v & 31) << 3);
        } else {
          // In 5:5:5, green gets 5 bits shifted to bit 11, and bit 15 is ignored.
          out[x] = (((v >> 10) & 31) << 19) | (((v >> 5) & 31) << 11) | ((v & 31) << 3);
        }
      }
      break;
    case 24:
      for (int32_t x = 0; x < width; ++x, p += 3)
        out[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
      break;
    // 32-bit, and any depth not listed, reads four little-endian bytes, keeping the fourth byte on
    // top.
    default:
      for (int32_t x = 0; x < width; ++x, p += 4)
        out[x] = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
      break;
  }
}

void WriteRow(ImageRecord* r, int32_t key, int32_t y, const uint32_t* in, bool colours) {
  uint8_t* p = ImageRow(r, y);
  const int32_t width = r->header.width;
  switch (r->header.bitCount) {
    case 1:
    case 4:
    case 8: {
      const int bits = r->header.bitCount;
      const int perByte = 8 / bits;
      const uint32_t mask = (1u << bits) - 1;
      for (int32_t x = 0; x < width; ++x) {
        const int shift = 8 - bits * (x % perByte + 1);
        uint8_t& b = p[x / perByte];
        // Only this pixel's bits are replaced, so the other pixels packed into the same byte
        // survive.
        b = static_cast<uint8_t>((b & ~(mask << shift)) | ((in[x] & mask) << shift));
      }
      break;
    }
    case 16:
      for (int32_t x = 0; x < width; ++x, p += 2) {
        uint32_t v = in[x];
        if (colours) {
          const uint32_t R = (v >> 16) & 0xFF, G = (v >> 8) & 0xFF, B = v & 0xFF;
          // The low bits of each channel are dropped, so 0x00F8FCF8 gives 0xFFFF in 5:6:5. Raw
          // values are stored as their low 16 bits.
          v = key == 565 ? ((R >> 3) << 11) | ((G >> 2) << 5) | (B >> 3) : ((R >> 3) << 10) | ((G >> 3) << 5) | (B >> 3);
        }
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>(v >> 8);
      }
      break;
    case 24:
      for (int32_t x = 0; x < width; ++x, p += 3) {
        p[0] = static_cast<uint8_t>(in[x]);
        p[1] = static_cast<uint8_t>(in[x] >> 8);
        p[2] = static_cast<uint8_t>(in[x] >> 16);
      }
      break;
    default:
      for (int32_t x = 0; x < width; ++x, p += 4) {
        p[0] = static_cast<uint8_t>(in[x]);
        p[1] = static_cast<uint8_t>(in[x] >> 8);
        p[2] = static_cast<uint8_t>(in[x] >> 16);
        p[3] = static_cast<uint8_t>(in[x] >> 24);
      }
      break;
  }
}

namespace {

// Copies the pixels of `src` into `dst` (same size) as raw values or colours.
bool CopyPixels(const ImageRecord* src, ImageRecord* dst, bool raw) {
  const int32_t width = src->header.width;
  // One word per pixel is allocated, and an allocation failure gives false; dst must have src's
  // width and height.
  std::unique_ptr<uint32_t[]> row(new (std::nothrow) uint32_t[static_cast<size_t>(width)]);
  if (!row) return false;
  const int32_t srcKey = GetDepthKey(src), dstKey = GetDepthKey(dst);
  for (int32_t y = 0; y < src->header.height; ++y) {
    ReadRow(src, srcKey, y, row.get(), !raw);
    WriteRow(dst, dstKey, y, row.get(), !raw);
  }
  return true;
}

// Converts one frame; null when it cannot be converted.
ImageRecord* ConvertFrame(QuantizerRegistry* quantizers, ImageRecord* f, int32_t target, uint32_t flags) {
  const int32_t source = GetDepthKey(f);
  if (!IsValidDepthKey(source)) return nullptr;
  const bool fast = flags & kConvertFast;

  ImageRecord* made = nullptr;
  // Same depth without kConvertFast makes a copy of this frame only.
  if (target == source && !fast) {
    made = DuplicateImage(f, kDupFirstFrame | kDupFirstPage);
    if (!made) return nullptr;
  } else {
    bool quantized = false;
    // Key 565 is numerically above 24 and 32, but the target <= 8 test keeps such pairs out. A
    // target of 1, 4 or 8 asks for 2, 16 or 256 colours.
    if (!fast && target < source && target <= 8 && f->pixels) {
      PaletteEntry palette[256];
      QuantizeParams q{nullptr, 1 << target, palette, nullptr, kQuantPending};
      if (!Quantize(quantizers, f, &q, 0) || !q.result) {
        // Without a palette the pixels cannot be carried over: copying raw
        // values would turn colours into unrelated indices.  The frame is
        // not converted.
        return nullptr;
      }
      // The quantizer's record already holds the pixels, so the copy below is skipped.
      made = q.result;
      quantized = true;
    }
    if (!made) {
      made = CreateImage(f->header.width, f->header.height, target, nullptr, kCreateZeroFill);
      if (!made) return nullptr;
      PaletteEntry palette[256] = {};
      // When the source has a palette, it is copied so that raw indices copied below keep meaning
      // the same colours; SetPalette's result is not checked.
      if (target <= 8 && FramePalette(f, palette)) SetPalette(made, palette);
    }
    // Targets of 8 bits or fewer, or kConvertRaw, copy raw values; others copy colours. With
    // kConvertFast the pixels stay zero-filled.
    if (!fast && !quantized && f->pixels && !CopyPixels(f, made, target <= 8 || (flags & kConvertRaw))) {
      FreeImage(made);
      return nullptr;
    }
  }
  CopyImageProperties(made, f);
  // The properties carry a 5:6:5 source's depth key along; the record keeps
  // the depth it was made with.
  if (made->header.bitCount == 16) SetDepthKey(made, target);
  made->transparencyMode = kTransNone;
  made->transparentValue = 0;
  return made;
}

void ForceBlackAndWhite(ImageRecord* r) {
  PaletteEntry palette[256] = {};
  if (!FramePalette(r, palette)) return;
  const int sum0 = palette[0].red + palette[0].green + palette[0].blue;
  const int sum1 = palette[1].red + palette[1].green + palette[1].blue;
  // The entry with the smaller red+green+blue sum becomes black and the other white; a tie makes
  // entry 0 black.
  const int black = sum1 < sum0 ? 1 : 0;
  palette[black] = {0, 0, 0, 0};
  palette[1 - black] = {255, 255, 255, 0};
  SetPalette(r, palette);
}

}  // namespace

bool FramePalette(const ImageRecord* f, PaletteEntry* out) {
  // The palette entries from GetPalette come first; otherwise, for 8 bits or fewer, 2^bits colour
  // table entries are copied.
  if (GetPalette(f, out) > 0) return true;
  if (f->header.bitCount > 8) return false;
  const int n = 1 << f->header.bitCount;
  for (int i = 0; i < n; ++i) out[i] = {f->colours[i].red, f->colours[i].green, f->colours[i].blue, f->colours[i].reserved};
  return true;
}

ImageRecord* ConvertDepth(QuantizerRegistry* quantizers, ImageRecord* frame, int32_t depthKey,
                          ConversionParams* params, uint32_t flags) {
  if (!frame || !IsValidDepthKey(depthKey)) return nullptr;
  // total is the frame count, and the progress record carries total - 1 as the last index.
  const uint32_t total = (flags & kConvertFirstFrame) ? 1 : static_cast<uint32_t>(CountFrames(frame));
  ImageRecord* first = nullptr;
  ImageRecord* last = nullptr;
  uint32_t index = 0;
  // index also advances for skipped frames, so progress indices follow the source positions.
  for (ImageRecord* f = frame; f; f = (flags & kConvertFirstFrame) ? nullptr : f->nextFrame, ++index) {
    ImageRecord* made = ConvertFrame(quantizers, f, depthKey, flags);
    if (!made) continue;
    if (last) LinkFrameAfter(made, last); else first = made;
    last = made;
    if ((flags & kConvertProgress) && params && params->progress) {
      ProgressRecord record{made, params->word, index, total - 1, 0};
      if (!params->progress(&record)) {
        // An abort stops the loop but still returns the frames made so far.
        params->status = kQuantAborted;
        break;
      }
    }
  }
  return first;
}

ImageRecord* ChangeColorDepth(QuantizerRegistry* quantizers, ImageRecord* page, int32_t depthKey, int dither,
                              ConversionParams* params) {
  if (!page || !IsValidDepthKey(depthKey)) return nullptr;
  const uint32_t total = static_cast<uint32_t>(CountFrames(page));
  ImageRecord* first = nullptr;
  ImageRecord* last = nullptr;
  uint32_t index = 0;
  for (ImageRecord* f = page; f; f = f->nextFrame, ++index) {
    ImageRecord* input = f;
    ImageRecord* dithered = nullptr;
    if (dither && DitherAllowed(depthKey)) {
      // Dithering works on a 24-bit copy; if that copy or DitherToLevels fails, the undithered
      // frame is converted.
      dithered = ConvertDepth(quantizers, f, 24, nullptr, kConvertFirstFrame);
      // Targets of 1, 4 and 8 bits use 2, 4 and 8 levels per channel.
      if (dithered && DitherToLevels(dithered, depthKey == 1 ? 2 : depthKey == 4 ? 4 : 8)) input = dithered;
    }
    ImageRecord* made = ConvertDepth(quantizers, input, depthKey, nullptr, kConvertFirstFrame);
    FreeImage(dithered);
    if (!made) continue;
    // 1-bit results always get an exact black and white palette.
    if (depthKey == 1) ForceBlackAndWhite(made);
    if (last) LinkFrameAfter(made, last); else first = made;
    last = made;
    // Progress is reported here whenever a function is given, without kConvertProgress.
    if (params && params->progress) {
      ProgressRecord record{made, params->word, index, total - 1, 0};
      if (!params->progress(&record)) {
        params->status = kQuantAborted;
        // Unlike ConvertDepth, an abort hands the chain built so far to FreeImage and gives null.
        FreeImage(first);
        return nullptr;
      }
    }
  }
  return first;
}

}  // namespace lmx
