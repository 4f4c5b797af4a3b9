// PNG reading: libpng drives chunk syntax, filtering, inflate and Adam7; this
// unit maps colour types to record depths, palettes and transparency, and
// hands finished rows to the caller.
//
// libpng reports errors by a long jump.  Every libpng call that can fail runs
// inside one of the small guarded functions below, whose frames hold nothing
// with a destructor; the jump never leaves them.
#include <png.h>
#include <strings.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>

#include "codecs/png.h"
#include "codecs/png_internal.h"
#include "codecs/reduce.h"
#include "core/bytereader.h"
#include "core/colour_management.h"
#include "core/pipeline.h"
#include "metadata/icc_info.h"
#include "metadata/xmp.h"

namespace lmx {
namespace pngdetail {
namespace {

struct Session {
  png_structp png;
  png_infop info;
  const uint8_t* data;
  size_t size;
  size_t pos;
  bool truncated;  // libpng asked for bytes past the end of the data
  FileStream* stream;  // read instead of the data when set
};

[[noreturn]] void onError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void onWarning(png_structp, png_const_charp) {}

// Copies requested bytes from the data; a request past its end is an error.
void onRead(png_structp png, png_bytep out, size_t n) {
  auto* s = static_cast<Session*>(png_get_io_ptr(png));
  if (s->stream) {
    if (s->stream->read(out, n) != n) {
      s->truncated = true;
      png_error(png, "read past the end of the data");
    }
    return;
  }
  if (n > s->size - s->pos) {
    s->truncated = true;
    png_error(png, "read past the end of the data");
  }
  std::memcpy(out, s->data + s->pos, n);
  s->pos += n;
}

bool guardedOpen(Session* s, bool signatureConsumed) {
  s->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, s, onError, onWarning);
  if (!s->png) return false;
  s->info = png_create_info_struct(s->png);
  if (!s->info) return false;
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s, onRead);
  png_set_user_limits(s->png, kMaxDimension, kMaxDimension);
  png_set_chunk_malloc_max(s->png, kMaxChunkBytes);
  png_set_chunk_cache_max(s->png, 1000);
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  // Fuzzing builds only: mutated chunks would otherwise all stop at their CRC.
  png_set_crc_action(s->png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
#endif
  if (signatureConsumed) png_set_sig_bytes(s->png, 8);
  png_read_info(s->png, s->info);
  return true;
}

struct Transforms {
  bool tRnsToAlpha, strip16, grayToRgb, bgr;
  int passes;
  size_t rowBytes;
};

bool guardedTransforms(Session* s, Transforms* t) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  if (t->tRnsToAlpha) png_set_tRNS_to_alpha(s->png);
  if (t->strip16) png_set_strip_16(s->png);
  if (t->grayToRgb) png_set_gray_to_rgb(s->png);
  if (t->bgr) png_set_bgr(s->png);
  t->passes = png_set_interlace_handling(s->png);
  png_read_update_info(s->png, s->info);
  t->rowBytes = png_get_rowbytes(s->png, s->info);
  return true;
}

// A reduced decode takes every picture as 8-bit grey, BGR or BGRA rows,
// whatever the file stores, so blocks of pixels can be averaged.
bool guardedReducedTransforms(Session* s, bool greyWithAlpha, size_t* rowBytes, int* samples) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_expand(s->png);
  png_set_strip_16(s->png);
  if (greyWithAlpha) png_set_gray_to_rgb(s->png);
  png_set_bgr(s->png);
  png_read_update_info(s->png, s->info);
  *rowBytes = png_get_rowbytes(s->png, s->info);
  *samples = png_get_channels(s->png, s->info);
  return true;
}

bool guardedRow(Session* s, uint8_t* row) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_row(s->png, row, nullptr);
  return true;
}

bool guardedEnd(Session* s) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_end(s->png, s->info);
  return true;
}

void closeSession(Session* s) {
  if (s->png) png_destroy_read_struct(&s->png, s->info ? &s->info : nullptr, nullptr);
  s->png = nullptr;
  s->info = nullptr;
}

struct SessionCloser {
  Session* s;
  ~SessionCloser() { closeSession(s); }
};

// Widens 2-bit pixels (four to a byte) to 4-bit pixels (two to a byte).
void widen2To4(const uint8_t* in, uint8_t* out, uint32_t width) {
  for (uint32_t x = 0; x < width; x += 2) {
    const uint32_t a = (in[x / 4] >> (6 - 2 * (x % 4))) & 3;
    const uint32_t b = x + 1 < width ? (in[(x + 1) / 4] >> (6 - 2 * ((x + 1) % 4))) & 3 : 0;
    out[x / 2] = static_cast<uint8_t>((a << 4) | b);
  }
}

// The chunks kept as metadata blocks: iCCP while the pixels are still in
// the profile's colour space, the XMP packet (iTXt "XML:com.adobe.xmp") and
// the first "Comment" text (any case of the keyword), as libpng parsed them.
void keepMetadataChunks(const Session& s, StreamDecode& d, bool transformOpen) {
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileSize = 0;
  if (!transformOpen && png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profileSize) && profile &&
      profileSize)
    d.icc.assign(profile, profile + profileSize);
  png_textp texts = nullptr;
  int count = 0;
  png_get_text(s.png, s.info, &texts, &count);
  for (int i = 0; i < count && texts; ++i) {
    const png_text& t = texts[i];
    if (!t.key || !t.text) continue;
    const size_t length = t.compression >= PNG_ITXT_COMPRESSION_NONE ? t.itxt_length : t.text_length;
    if (length == 0) continue;
    const auto* bytes = reinterpret_cast<const uint8_t*>(t.text);
    if (d.xmp.empty() && std::strcmp(t.key, "XML:com.adobe.xmp") == 0) d.xmp.assign(bytes, bytes + length);
    else if (d.comment.empty() && strcasecmp(t.key, "Comment") == 0) d.comment.assign(bytes, bytes + length);
  }
}

// Decodes a non-interlaced picture reduced by `factor`, averaging blocks of
// rows as they arrive: only a row and the reduced picture are ever held.
StreamResult decodeReduced(Session& s, StreamDecode& d, uint32_t factor, int colourType, bool hasTrns) {
  const uint32_t width = d.fullWidth, height = d.fullHeight;
  const uint64_t outW = ReducedSide(width, factor), outH = ReducedSide(height, factor);
  const bool headerOnly = (d.flags & kLoadHeaderOnly) != 0;
  const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || hasTrns;
  const bool grey = !(colourType & PNG_COLOR_MASK_COLOR);
  const int32_t key = alpha ? 32 : grey ? 8 : 24;
  // The budget counts what is allocated: the reduced picture.
  if (!headerOnly && !WithinLoadPixelBudget(int64_t(outW), int64_t(outH))) {
    d.error = kErrSize;
    return StreamResult::kRefused;
  }
  if (uint64_t(width) * 8 > kMaxReducedRowBytes) {
    d.error = kErrSize;
    return StreamResult::kRefused;
  }
  size_t rowBytes = 0;
  int samples = 0;
  if (!headerOnly && !guardedReducedTransforms(&s, grey && alpha, &rowBytes, &samples)) {
    d.error = s.truncated ? kErrRead : kErrInvalidData;
    return StreamResult::kBroken;
  }
  int32_t createError = 0;
  d.image = CreateImage(static_cast<int32_t>(outW), static_cast<int32_t>(outH), key, &createError,
                        headerOnly ? kCreateHeaderOnly : kCreateZeroFill);
  if (!d.image) {
    d.error = createError ? createError : kErrNoMemory;
    return StreamResult::kRefused;
  }
  ImageRecord* img = d.image;
  if (key == 8) {
    PaletteEntry ramp[256];
    MakeGrayRamp(ramp, 256);
    SetPalette(img, ramp);
  }
  if (alpha) SetTransparencyMode(img, kTransAlpha);
  SetCompressionKind(img, kCompressDeflate);
  png_uint_32 ppmX = 0, ppmY = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &ppmX, &ppmY, &unit) && unit == PNG_RESOLUTION_METER) {
    const Point dpi{PngDpiFromPpm(ppmX), PngDpiFromPpm(ppmY)};
    if (dpi.x > 0 && dpi.y > 0) SetResolution(img, &dpi);
  }
  if (headerOnly) return StreamResult::kDone;
  RowReducer reducer;
  if (samples * 8 != key || rowBytes != size_t(width) * size_t(samples) ||
      !reducer.start(img, width, height, factor, samples)) {
    d.error = kErrInvalidData;
    return StreamResult::kBroken;
  }

  ColourManagementRequest* cms = d.req ? &d.req->colour : nullptr;
  bool transformOpen = false;
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profileSize = 0;
  if (cms && (d.flags & kLoadColourManagement) && key != 8 && cms->prepare && cms->apply &&
      png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profileSize) && profile && profileSize &&
      cms->prepare(cms, profile, profileSize, key == 24 ? kCmsBgr8 : kCmsBgra8, key == 24 ? kCmsBgr8 : kCmsBgra8)) {
    transformOpen = true;
    d.req->resultFlags |= kReadColourManaged;
  }
  struct TransformCloser {
    ColourManagementRequest* cms;
    bool open;
    ~TransformCloser() {
      if (open && cms->release) cms->release(cms);
    }
  } transformCloser{cms, transformOpen};

  std::vector<uint8_t> row(rowBytes);
  int32_t rowsOut = 0;
  for (uint32_t y = 0; y < height; ++y) {
    if (!guardedRow(&s, row.data())) {
      d.error = s.truncated ? kErrRead : kErrInvalidData;
      return rowsOut ? StreamResult::kPartial : StreamResult::kBroken;
    }
    const int32_t done = reducer.add(row.data());
    if (done < 0) continue;
    rowsOut = done + 1;
    uint8_t* out = ImageRow(img, done);
    if (transformOpen) cms->apply(cms, out, out, static_cast<uint32_t>(outW));
    if (d.row && !d.row(d, done, true)) return StreamResult::kAborted;
  }
  if (d.readEnd) guardedEnd(&s);
  png_uint_32 exifSize = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &exifSize, &exif) && exif && exifSize) d.exif.assign(exif, exif + exifSize);
  if (d.flags & kLoadMetadata) keepMetadataChunks(s, d, transformOpen);
  return StreamResult::kDone;
}

}  // namespace

StreamResult DecodeStream(StreamDecode& d) {
  Session s{nullptr, nullptr, d.data, d.size, 0, false, d.stream};
  SessionCloser closer{&s};
  // What stopped libpng: data that ends early, or data that is damaged (a
  // checksum, the compressed stream, a chunk's contents).
  auto broken = [&]() {
    d.error = s.truncated ? kErrRead : kErrInvalidData;
    return StreamResult::kBroken;
  };
  if (!d.data && !d.stream) return broken();
  if (!guardedOpen(&s, d.signatureConsumed)) return broken();

  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, interlace = 0;
  png_get_IHDR(s.png, s.info, &width, &height, &bitDepth, &colourType, &interlace, nullptr, nullptr);
  d.interlaced = interlace != PNG_INTERLACE_NONE;
  d.fullWidth = width;
  d.fullHeight = height;
  const uint32_t channels = png_get_channels(s.png, s.info);
  if (d.reduce && width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension) {
    const uint32_t factor = ReductionFactor(width, height, d.wantWidth, d.wantHeight);
    if (factor > 1 && !d.interlaced) {
      const bool trns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) != 0;
      return decodeReduced(s, d, factor, colourType, trns);
    }
    // Interlaced rows come in passes over the whole picture: it is read
    // whole when the budget allows, and refused with a word otherwise.
    if (factor > 1 && !(d.flags & kLoadHeaderOnly) && !WithinLoadPixelBudget(width, height)) {
      d.error = kErrCustom;
      return StreamResult::kRefused;
    }
  }
  // What inflate produces (filter byte included) must stay within what a
  // record may hold; anything larger is refused before libpng inflates it.
  const uint64_t rawBytes = ((uint64_t(width) * channels * bitDepth + 7) / 8 + 1) * uint64_t(height);
  if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension || rawBytes > kMaxPixelBytes) {
    d.error = kErrSize;
    return StreamResult::kRefused;
  }

  png_bytep trans = nullptr;
  int transCount = 0;
  png_color_16p transColour = nullptr;
  const bool hasTrns = png_get_valid(s.png, s.info, PNG_INFO_tRNS) &&
                       png_get_tRNS(s.png, s.info, &trans, &transCount, &transColour);

  Transforms t{};
  int32_t key = 0;
  int32_t mode = kTransNone;
  uint32_t transparentValue = 0;
  bool twoBit = false, grey = false;
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
      grey = colourType == PNG_COLOR_TYPE_GRAY;
      if (bitDepth == 16) {
        t.strip16 = true;
        if (hasTrns && transColour) {
          // Stripped to 8 bits a 16-bit key would also hide its neighbours;
          // the key becomes exact alpha instead.
          t.tRnsToAlpha = t.grayToRgb = t.bgr = true;
          key = 32;
          mode = kTransAlpha;
        } else {
          key = 8;
        }
      } else {
        twoBit = bitDepth == 2;
        key = bitDepth == 2 ? 4 : bitDepth;
      }
      break;
    case PNG_COLOR_TYPE_RGB:
      t.strip16 = bitDepth == 16;
      t.bgr = true;
      key = 24;
      if (bitDepth == 16 && hasTrns && transColour) {
        t.tRnsToAlpha = true;
        key = 32;
        mode = kTransAlpha;
      }
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      t.strip16 = bitDepth == 16;
      t.grayToRgb = t.bgr = true;
      key = 32;
      mode = kTransAlpha;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      t.strip16 = bitDepth == 16;
      t.bgr = true;
      key = 32;
      mode = kTransAlpha;
      break;
    default:
      return broken();
  }
  const bool headerOnly = (d.flags & kLoadHeaderOnly) != 0;
  if (!headerOnly && !WithinLoadPixelBudget(width, height)) {
    d.error = kErrSize;
    return StreamResult::kRefused;
  }
  // Setting up the row transforms makes libpng allocate row buffers: only
  // for a picture that is decoded, and only once it is within the budget.
  if (!headerOnly && !guardedTransforms(&s, &t)) return broken();
  int32_t createError = 0;
  d.image = CreateImage(static_cast<int32_t>(width), static_cast<int32_t>(height), key, &createError,
                        headerOnly ? kCreateHeaderOnly : kCreateZeroFill);
  if (!d.image) {
    d.error = createError ? createError : kErrNoMemory;
    return StreamResult::kRefused;
  }
  ImageRecord* img = d.image;
  // The bytes libpng writes per row must fit what we give it.
  const size_t rawRowBytes = (size_t(width) * 2 + 7) / 8;
  if (!headerOnly && (twoBit ? t.rowBytes != rawRowBytes : t.rowBytes > ImageStride(img))) return broken();

  // Palette.
  PaletteEntry pal[256] = {};
  if (key <= 8) {
    if (grey) {
      const int levels = 1 << std::min(bitDepth, 8);
      for (int i = 0; i < levels; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 255 / (levels - 1));
        pal[i] = {v, v, v, 0};
      }
    } else {
      png_colorp plte = nullptr;
      int count = 0;
      if (png_get_PLTE(s.png, s.info, &plte, &count) && plte)
        for (int i = 0; i < count && i < 256; ++i) pal[i] = {plte[i].red, plte[i].green, plte[i].blue, 0};
    }
    SetPalette(img, pal);
  }

  // Transparency (16-bit keys were turned into alpha above).
  if (hasTrns && mode == kTransNone) {
    if (colourType == PNG_COLOR_TYPE_PALETTE && trans && transCount > 0) {
      int zeros = 0, partial = 0, zeroIndex = 0;
      for (int i = 0; i < transCount && i < 256; ++i) {
        if (trans[i] == 0) {
          if (!zeros) zeroIndex = i;
          ++zeros;
        } else if (trans[i] != 255) {
          ++partial;
        }
      }
      if (zeros == 1 && partial == 0) {
        mode = kTransColourKey;
        transparentValue = static_cast<uint32_t>(zeroIndex);
      } else if (zeros + partial > 0) {
        // Several transparent entries or partial alpha: keep them all as the
        // palette's alpha table rather than dropping them.
        mode = kTransAlpha;
        std::memset(img->indexAlpha, 255, sizeof img->indexAlpha);
        for (int i = 0; i < transCount && i < 256; ++i) img->indexAlpha[i] = trans[i];
      }
    } else if (colourType == PNG_COLOR_TYPE_GRAY && transColour) {
      if (transColour->gray < (1u << bitDepth)) {
        mode = kTransColourKey;
        transparentValue = transColour->gray;
      }
    } else if (colourType == PNG_COLOR_TYPE_RGB && transColour) {
      if (transColour->red < 256 && transColour->green < 256 && transColour->blue < 256) {
        mode = kTransColourKey;
        transparentValue = (uint32_t(transColour->red) << 16) | (uint32_t(transColour->green) << 8) | transColour->blue;
      }
    }
  }
  SetTransparencyMode(img, mode);
  SetTransparentValue(img, transparentValue);
  SetCompressionKind(img, kCompressDeflate);
  png_uint_32 ppmX = 0, ppmY = 0;
  int unit = 0;
  if (png_get_pHYs(s.png, s.info, &ppmX, &ppmY, &unit) && unit == PNG_RESOLUTION_METER) {
    const Point dpi{PngDpiFromPpm(ppmX), PngDpiFromPpm(ppmY)};
    if (dpi.x > 0 && dpi.y > 0) SetResolution(img, &dpi);
  }
  if (d.ready && !d.ready(d)) return StreamResult::kRefused;
  if (headerOnly) return StreamResult::kDone;

  // Colour management on 8-bit BGR or BGRA rows, with the embedded profile.
  ColourManagementRequest* cms = d.req ? &d.req->colour : nullptr;
  bool transformOpen = false;
  if (cms && (d.flags & kLoadColourManagement) && (key == 24 || key == 32) && cms->prepare && cms->apply &&
      png_get_valid(s.png, s.info, PNG_INFO_iCCP)) {
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileSize = 0;
    if (png_get_iCCP(s.png, s.info, &name, &compression, &profile, &profileSize) && profile && profileSize &&
        cms->prepare(cms, profile, profileSize, key == 24 ? kCmsBgr8 : kCmsBgra8, key == 24 ? kCmsBgr8 : kCmsBgra8)) {
      transformOpen = true;
      d.req->resultFlags |= kReadColourManaged;
    }
  }
  struct TransformCloser {
    ColourManagementRequest* cms;
    bool* open;
    ~TransformCloser() {
      if (*open && cms->release) cms->release(cms);
    }
  } transformCloser{cms, &transformOpen};

  // 2-bit rows arrive in a buffer of their own (the whole image when
  // interlaced, since later passes fill in earlier rows) and are widened
  // once complete.  A colour transform likewise runs once per finished row.
  std::vector<uint8_t> raw;
  if (twoBit) raw.resize(rawRowBytes * (d.interlaced ? height : 1));
  auto target = [&](uint32_t y) -> uint8_t* {
    if (twoBit) return raw.data() + (d.interlaced ? rawRowBytes * y : 0);
    return ImageRow(img, static_cast<int32_t>(y));
  };
  auto finish = [&](uint32_t y) {
    uint8_t* out = ImageRow(img, static_cast<int32_t>(y));
    if (twoBit) widen2To4(target(y), out, width);
    if (transformOpen) cms->apply(cms, out, out, width);
  };
  const int passes = t.passes > 1 ? t.passes : 1;
  bool anyRow = false;
  // libpng stopped inside the pixel data: the rows read so far stay (an
  // interlaced picture keeps the passes it completed, in part).
  auto partial = [&]() {
    broken();
    if (!anyRow) return StreamResult::kBroken;
    if (passes > 1)
      for (uint32_t y = 0; y < height; ++y) finish(y);
    return StreamResult::kPartial;
  };
  for (int pass = 0; pass < passes; ++pass) {
    const bool lastPass = pass == passes - 1;
    for (uint32_t y = 0; y < height; ++y) {
      if (!guardedRow(&s, target(y))) return partial();
      anyRow = true;
      if (passes == 1) finish(y);
      if (d.row && !d.row(d, static_cast<int32_t>(y), passes == 1)) return StreamResult::kAborted;
    }
    if (lastPass && passes > 1) {
      for (uint32_t y = 0; y < height; ++y) {
        finish(y);
        if (d.row && !d.row(d, static_cast<int32_t>(y), true)) return StreamResult::kAborted;
      }
    }
  }

  // Trailing chunks: a failure there leaves the pixels as they are.
  if (d.readEnd) guardedEnd(&s);
  png_uint_32 exifSize = 0;
  png_bytep exif = nullptr;
  if (png_get_eXIf_1(s.png, s.info, &exifSize, &exif) && exif && exifSize) d.exif.assign(exif, exif + exifSize);
  if (d.flags & kLoadMetadata) keepMetadataChunks(s, d, transformOpen);
  return StreamResult::kDone;
}

}  // namespace pngdetail

uint32_t PngFrameDelay(uint16_t numerator, uint16_t denominator) {
  const uint32_t den = denominator ? denominator : 100;
  return uint32_t(numerator) * 1000 / den;
}

int32_t PngDpiFromPpm(uint32_t pixelsPerMetre) {
  const uint64_t t = uint64_t(pixelsPerMetre) * 254 / 1000;
  return static_cast<int32_t>((t + 5) / 10);
}

ImageRecord* PngRead(CodecRegistry*, LoadRequest* req, uint32_t flags) {
  using namespace pngdetail;
  if (!req || !req->source) return Fail(req, kErrInvalidData);
  const size_t start = ReadOptionValue(req, flags, kPngReadNoSignature) ? 0 : 8;
  if (req->sourceSize < start) return Fail(req, kErrRead);

  // Dimensions beyond libpng's limits are refused as sizes, not as damage.
  if (req->sourceSize >= start + 16) {
    ByteReader in(req->source, req->sourceSize);
    in.seek(start + 4);
    if (in.u32be() == 0x49484452) {  // IHDR
      const uint32_t w = in.u32be(), h = in.u32be();
      if (w > kMaxDimension || h > kMaxDimension) return Fail(req, kErrSize);
    }
  }

  // A stream (a large file of a reduced load) is read as a still picture:
  // the animation reader needs the whole file.
  FileStream* stream = (flags & kLoadReduced) ? req->stream : nullptr;
  AnimationControl control;
  if (!stream && FindAnimationControl(req->source, req->sourceSize, start, &control)) {
    bool stillImage = false;
    ImageRecord* frames = ReadAnimation(req, flags, start, control, &stillImage);
    if (!stillImage) return frames;
  }

  StreamDecode d;
  d.data = req->source;
  d.size = req->sourceSize;
  d.stream = stream;
  d.reduce = (flags & kLoadReduced) != 0;
  d.wantWidth = req->requestedWidth;
  d.wantHeight = req->requestedHeight;
  d.signatureConsumed = start == 0;
  d.req = req;
  d.flags = flags;
  d.readEnd = true;
  d.row = [req, flags](StreamDecode& s, int32_t y, bool) {
    return RowProgress(req, flags, s.image, static_cast<uint32_t>(y), s.image->header.height - 1);
  };
  const StreamResult result = DecodeStream(d);
  if (d.interlaced) req->resultFlags |= kReadInterlaced;
  if (d.reduce && d.fullWidth && d.fullHeight) {
    req->requestedWidth = static_cast<int32_t>(d.fullWidth);
    req->requestedHeight = static_cast<int32_t>(d.fullHeight);
    req->resultFlags |= kReadFullSize;
  }
  if (result == StreamResult::kRefused && d.error == kErrCustom) {
    FreeImage(d.image);
    return FailCannotReduce(req);
  }
  switch (result) {
    case StreamResult::kBroken:
      // No picture: say what stopped it (data cut short or damaged).
      FreeImage(d.image);
      return Fail(req, d.error ? d.error : kErrInvalidData);
    case StreamResult::kPartial:
      Fail(req, d.error);  // the rows read so far stay
      break;
    case StreamResult::kRefused:
      FreeImage(d.image);
      return Fail(req, d.error ? d.error : kErrNoMemory);
    case StreamResult::kAborted:
      return d.image;  // "Aborted" is recorded; the rows so far stay
    case StreamResult::kDone:
      break;
  }
  if (!d.exif.empty()) AddMetadata(d.image, kMetaExif, d.exif.data(), static_cast<uint32_t>(d.exif.size()));
  if (!d.xmp.empty()) AddXmpPacket(d.image, d.xmp.data(), d.xmp.size());
  if (!d.comment.empty()) AddMetadata(d.image, kMetaComment, d.comment.data(), static_cast<uint32_t>(d.comment.size()));
  if (!d.icc.empty()) AddMetadata(d.image, kMetaIcc, d.icc.data(), static_cast<uint32_t>(d.icc.size()));
  return d.image;
}

namespace {
// Reduced loads of large files read them in pieces.
[[maybe_unused]] const bool g_readsStreams = (DeclareStreamReader(PngRead), true);
}  // namespace

}  // namespace lmx
