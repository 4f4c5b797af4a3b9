// PNG writing: one image (never the frames chained to it) as a palette, RGB
// or RGBA PNG through libpng, with tRNS, pHYs, the compression level and
// optional Adam7 interlacing.
//
// As in the reader, every libpng call that can fail runs in a small guarded
// function whose frame holds nothing with a destructor.
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>

#include "codecs/png.h"
#include "imaging/transparency_convert.h"
#include "metadata/icc_info.h"
#include "metadata/xmp.h"

namespace lmx {
namespace {

// The I/O pointer handed to libpng: onWrite finds the emitter through it, and WriteSessionCloser
// frees the png and info structs that guardedCreate made.
struct WriteSession {
  png_structp png;
  png_infop info;
  Emitter* out;
};

// libpng's error handler must not return, so it jumps back to the setjmp of whichever guarded
// function is running; the message is dropped and failed() reports the error.
[[noreturn]] void onWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWriteWarning(png_structp, png_const_charp) {}

// Appends each block libpng produces to the emitter; a refused append becomes a libpng error, so
// the guarded caller returns false and failed() keeps the emitter's own error.
void onWrite(png_structp png, png_bytep data, size_t n) {
  auto* s = static_cast<WriteSession*>(png_get_io_ptr(png));
  s->out->bytes(data, n);
  if (!s->out->ok()) png_error(png, "output failed");
}
// Nothing to flush: the bytes already sit in the emitter.
void onFlush(png_structp) {}

// Everything the header needs, in plain values.
struct HeaderPlan {
  uint32_t width, height;
  int bitDepth, colourType, interlace, level;
  bool bgr;
  // Palette plans use at most 8 bits per pixel, so 256 entries always suffice for the palette and
  // the alpha table.
  png_color palette[256];
  int paletteCount;
  png_byte alphaTable[256];
  int alphaCount;
  bool trnsColour;
  png_color_16 keyColour;
  bool phys;
  png_uint_32 ppmX, ppmY;
  // Filled by guardedHeader: 7 for Adam7, otherwise 1 (PngWrite treats anything below 2 as 1).
  int passes;
  // With the metadata flag: the profile (when it fits the colour type), the
  // XMP packet and the comment.
  const uint8_t* icc;
  uint32_t iccSize;
  png_text texts[2];
  // libpng takes the text up to its terminating zero, so the bytes are copied into strings the
  // plan owns; texts holds at most one XMP packet and one comment, so textCount never exceeds 2.
  std::string textData[2];  // libpng reads the texts up to their zero byte
  int textCount;
};

// Fills the metadata part of the plan from the image's blocks; the plan
// points into the blocks, which outlive the write.
void planMetadata(const ImageRecord* image, HeaderPlan* h) {
  // Only the first ICC block is weighed, even when its colour space doesn't fit; an XMP block that
  // is rejected leaves the next one a chance.
  bool xmp = false, comment = false, icc = false;
  for (const MetadataBlock* b = FirstMetadata(image); b; b = NextMetadata(b)) {
    if (b->kind == kMetaIcc && !icc) {
      icc = true;
      const uint32_t space = IccColourSpace(b->data(), b->length);
      const bool grey = h->colourType == PNG_COLOR_TYPE_GRAY || h->colourType == PNG_COLOR_TYPE_GRAY_ALPHA;
      // PngWrite plans only palette, RGB or RGBA, so in practice only an RGB profile is kept.
      if (space == (grey ? kIccSignatureGray : kIccSignatureRgb)) {
        h->icc = b->data();
        h->iccSize = b->length;
      }
    } else if (b->kind == kMetaXmp && !xmp) {
      const uint8_t* packet = nullptr;
      size_t size = 0;
      // A packet that can't be found, or that holds a zero byte, would be cut short by libpng and
      // is skipped.
      if (!XmpPacketOf(b->data(), b->length, &packet, &size) || std::memchr(packet, 0, size)) continue;
      xmp = true;
      std::string& text = h->textData[h->textCount];
      png_text& t = h->texts[h->textCount++];
      text.assign(reinterpret_cast<const char*>(packet), size);
      t.compression = PNG_ITXT_COMPRESSION_NONE;
      t.key = const_cast<png_charp>("XML:com.adobe.xmp");
      t.text = text.data();
      t.itxt_length = size;
      t.lang = const_cast<png_charp>("");
      t.lang_key = const_cast<png_charp>("");
    } else if (b->kind == kMetaComment && !comment && b->length > 0 &&
               std::memchr(b->data(), 0, b->length) == nullptr) {
      // Plain ASCII or Latin-1 bytes go in tEXt, UTF-8 text in iTXt.
      comment = true;
      // Pure ASCII goes in tEXt; non-ASCII bytes go in iTXt only when they are valid UTF-8 (the
      // two bytes of "é" in UTF-8), otherwise in tEXt as Latin-1 (a lone 0xE9).
      const bool ascii = std::all_of(b->data(), b->data() + b->length, [](uint8_t c) { return c < 0x80; });
      const bool utf8 = !ascii && IsValidUtf8(b->data(), b->length);
      std::string& text = h->textData[h->textCount];
      png_text& t = h->texts[h->textCount++];
      text.assign(reinterpret_cast<const char*>(b->data()), b->length);
      t.compression = utf8 ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
      t.key = const_cast<png_charp>("Comment");
      t.text = text.data();
      (utf8 ? t.itxt_length : t.text_length) = b->length;
      t.lang = const_cast<png_charp>("");
      t.lang_key = const_cast<png_charp>("");
    }
  }
}

// Runs before any jump buffer exists; if the info struct fails, the png struct is still freed by
// the closer.
bool guardedCreate(WriteSession* s) {
  s->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, s, onWriteError, onWriteWarning);
  if (!s->png) return false;
  s->info = png_create_info_struct(s->png);
  return s->info != nullptr;
}

bool guardedHeader(WriteSession* s, HeaderPlan* h) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_write_fn(s->png, s, onWrite, onFlush);
  png_set_IHDR(s->png, s->info, h->width, h->height, h->bitDepth, h->colourType, h->interlace,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (h->paletteCount) png_set_PLTE(s->png, s->info, h->palette, h->paletteCount);
  if (h->alphaCount) png_set_tRNS(s->png, s->info, h->alphaTable, h->alphaCount, nullptr);
  if (h->trnsColour) png_set_tRNS(s->png, s->info, nullptr, 0, &h->keyColour);
  if (h->phys) png_set_pHYs(s->png, s->info, h->ppmX, h->ppmY, PNG_RESOLUTION_METER);
  // Set before iCCP so that a rejected profile is only a warning, which onWriteWarning ignores.
  png_set_benign_errors(s->png, 1);  // a profile libpng dislikes is left out, not fatal
  if (h->icc) png_set_iCCP(s->png, s->info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, h->icc, h->iccSize);
  if (h->textCount) png_set_text(s->png, s->info, h->texts, h->textCount);
  png_set_compression_level(s->png, h->level);
  png_write_info(s->png, s->info);
  // Record rows are in BGR(A) order; this transform swaps them to RGB(A) as libpng writes them.
  if (h->bgr) png_set_bgr(s->png);
  // With Adam7, libpng expects every row once per pass, so the row loop runs passes times over the
  // full height.
  h->passes = png_set_interlace_handling(s->png);
  return true;
}

bool guardedRow(WriteSession* s, const uint8_t* row) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_row(s->png, row);
  return true;
}

bool guardedEnd(WriteSession* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_write_end(s->png, s->info);
  return true;
}

struct WriteSessionCloser {
  WriteSession* s;
  ~WriteSessionCloser() {
    if (s->png) png_destroy_write_struct(&s->png, s->info ? &s->info : nullptr);
  }
};

struct ImageOwner {
  ImageRecord* image = nullptr;
  ~ImageOwner() { FreeImage(image); }
};

}  // namespace

int PngWrite(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  if (!image || !req) return Fail(req, kErrInvalidData);
  // Accepted depths are 1, 4 and 8 (palette), 24 (RGB), and 32 only with an alpha transparency
  // mode.
  const int32_t key = GetDepthKey(image);
  const bool alpha = image->transparencyMode == kTransAlpha;
  if (!(key == 1 || key == 4 || key == 8 || key == 24 || (key == 32 && alpha))) return Fail(req, kErrColour);
  // The status flag is set before the kSaveTest check, so a test call reports the format without
  // writing anything.
  req->statusFlags |= kPngWriteStatus;
  if (flags & kSaveTest) return 1;
  if (!image->pixels) return Fail(req, kErrInvalidData);

  // Through the depth-negotiating writer a mask becomes a colour key.
  ImageOwner converted;
  const ImageRecord* src = image;
  // If the conversion yields nothing, the original image is written instead.
  if ((flags & kSaveWrapper) && image->transparencyMode == kTransMask) {
    converted.image = ConvertTransparency(req->quantizers, image, kTransColourKey);
    if (converted.image) src = converted.image;
  }

  int32_t level = 6, interlaced = 0;
  if (flags & kSaveOptions) {
    // Level defaults to 6; a requested 12 is clamped to 9 and -1 to 0.
    level = std::clamp(req->options[0], 0, 9);
    interlaced = req->options[1] != 0;
  }

  HeaderPlan plan{};
  plan.width = static_cast<uint32_t>(src->header.width);
  plan.height = static_cast<uint32_t>(src->header.height);
  plan.interlace = interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  plan.level = level;
  const int bits = src->header.bitCount;
  if (bits <= 8) {
    plan.bitDepth = bits;
    plan.colourType = PNG_COLOR_TYPE_PALETTE;
    // Every possible index gets an entry: 2 for 1-bit, 16 for 4-bit, 256 for 8-bit.
    plan.paletteCount = 1 << bits;
    for (int i = 0; i < plan.paletteCount; ++i)
      plan.palette[i] = {src->colours[i].red, src->colours[i].green, src->colours[i].blue};
    // A 4-bit image keyed on index 3 gives a 16-entry tRNS, all 255 except entry 3, which is 0.
    if (src->transparencyMode == kTransColourKey && src->transparentValue < uint32_t(plan.paletteCount)) {
      plan.alphaCount = plan.paletteCount;
      std::memset(plan.alphaTable, 255, sizeof plan.alphaTable);
      plan.alphaTable[src->transparentValue] = 0;
    } else if (src->transparencyMode == kTransAlpha) {
      plan.alphaCount = plan.paletteCount;
      std::memcpy(plan.alphaTable, src->indexAlpha, size_t(plan.paletteCount));
    }
  } else {
    plan.bitDepth = 8;
    plan.colourType = bits == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    plan.bgr = true;
    // The key is packed as red<<16 | green<<8 | blue, the same layout the reader builds.
    if (bits == 24 && src->transparencyMode == kTransColourKey) {
      plan.trnsColour = true;
      plan.keyColour.red = static_cast<png_uint_16>((src->transparentValue >> 16) & 0xFF);
      plan.keyColour.green = static_cast<png_uint_16>((src->transparentValue >> 8) & 0xFF);
      plan.keyColour.blue = static_cast<png_uint_16>(src->transparentValue & 0xFF);
    }
  }
  Point dpi{};
  if (GetResolution(src, &dpi)) {
    plan.phys = true;
    // 72 dpi gives 720000/254 = 2834 per metre; the reader's PngDpiFromPpm(2834) rounds 719 tenths
    // back to 72.
    plan.ppmX = static_cast<png_uint_32>(int64_t(dpi.x) * 10000 / 254);
    plan.ppmY = static_cast<png_uint_32>(int64_t(dpi.y) * 10000 / 254);
  }

  // Takes the blocks from the original image, not the converted copy, after the colour type is
  // fixed so the profile check can use it.
  if (flags & kSaveMetadata) planMetadata(image, &plan);

  // The initial emitter room is half the pixel size plus 1024, capped at 64 MiB.
  const uint64_t room = std::min<uint64_t>(ImagePixelSize(src) / 2 + 1024, 64u << 20);
  Emitter out(req, static_cast<int32_t>(room));
  // Returns 0 here without recording another error.
  if (!out.ok()) return 0;
  WriteSession s{nullptr, nullptr, &out};
  WriteSessionCloser closer{&s};
  auto failed = [&]() {
    // A refused append has recorded its own error already.
    if (out.ok()) Fail(req, kErrInvalidData);
    return 0;
  };
  // A creation failure is reported as memory, not as damaged output.
  if (!guardedCreate(&s)) return Fail(req, kErrNoMemory);
  if (!guardedHeader(&s, &plan)) return failed();

  const int32_t h = src->header.height;
  const int passes = plan.passes > 1 ? plan.passes : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (int32_t y = 0; y < h; ++y) {
      if (!guardedRow(&s, ImageRow(src, y))) return failed();
      // Progress restarts at row 0 on each Adam7 pass; a refusal returns 0 without recording
      // another error.
      if (!RowProgress(req, flags, image, static_cast<uint32_t>(y), static_cast<uint32_t>(h - 1))) return 0;
    }
  }
  // The trailing chunks are written here; the result also depends on the emitter having accepted
  // every byte.
  if (!guardedEnd(&s)) return failed();
  return out.ok() ? 1 : 0;
}

}  // namespace lmx
