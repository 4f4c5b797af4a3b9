// Animated PNG: the acTL/fcTL/fdAT chunks are walked here (the system libpng
// has no animation support), each frame's data is handed to libpng as a small
// PNG stream of its own, and the frames are composed on full canvases.
//
// Frames follow the animation rules: a frame is drawn into its region with
// its blend operation (source replaces, over composites), and its dispose
// operation says what the next frame starts from: the frame as shown (none),
// the frame with its region cleared to the background (background), or what
// was there before the frame was drawn (previous).  A default image stored
// in IDAT before the first fcTL is not part of the animation and is skipped;
// the frames are exactly the ones the acTL declares.
//
// The animation chunks are checked as a whole before any frame is decoded:
// an fdAT without its fcTL, a frame control without image data (a missing
// fdAT, a repeated fcTL), a sequence number out of order or a frame control
// that does not fit the canvas make the file a still image (its IDAT
// picture), as other readers show it.  A file that merely ends early is
// read as far as it goes, with "Read error".
#include <zlib.h>

#include <cstring>
#include <vector>

#include "codecs/png.h"
#include "codecs/png_internal.h"
#include "core/bytereader.h"
#include "core/pipeline.h"

namespace lmx::pngdetail {
namespace {

constexpr uint32_t chunkType(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint8_t(s[3]);
}
constexpr uint32_t kIhdr = chunkType("IHDR");
constexpr uint32_t kIdat = chunkType("IDAT");
constexpr uint32_t kIend = chunkType("IEND");
constexpr uint32_t kPlte = chunkType("PLTE");
constexpr uint32_t kTrns = chunkType("tRNS");
constexpr uint32_t kIccp = chunkType("iCCP");
constexpr uint32_t kPhys = chunkType("pHYs");
constexpr uint32_t kExif = chunkType("eXIf");
constexpr uint32_t kActl = chunkType("acTL");
constexpr uint32_t kFctl = chunkType("fcTL");
constexpr uint32_t kFdat = chunkType("fdAT");
constexpr uint32_t kMaxChunkLength = 0x7FFFFFFF;
const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

struct Chunk {
  uint32_t type = 0;
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  const uint8_t* raw = nullptr;  // length field through CRC
  bool crcOk = false;
};

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t crcOf(const uint8_t* typeAndData, uint32_t length) {
  return static_cast<uint32_t>(crc32(crc32(0L, Z_NULL, 0), typeAndData, length + 4));
}

// The data ends inside a chunk.
struct Truncated {};

// The next chunk, or false at the end of the data.  A chunk that runs past
// the end throws Truncated; one that claims an impossible length throws
// DataError.
bool nextChunk(ByteReader& in, Chunk& c) {
  if (in.atEnd()) return false;
  if (!in.has(8)) throw Truncated();
  c.raw = in.data() + in.pos();
  c.length = in.u32be();
  if (c.length > kMaxChunkLength) throw DataError();
  if (!in.has(uint64_t(c.length) + 8)) throw Truncated();
  c.type = in.u32be();
  c.data = in.take(c.length);
  const uint32_t stored = in.u32be();
  c.crcOk = crcOf(c.raw + 4, c.length) == stored;
#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
  c.crcOk = true;  // fuzzing builds only, as for libpng
#endif
  return true;
}

void putChunk(std::vector<uint8_t>& out, uint32_t type, const uint8_t* data, uint32_t length) {
  const size_t at = out.size();
  out.resize(at + 12 + length);
  uint8_t* p = out.data() + at;
  PutU32be(p, length);
  PutU32be(p + 4, type);
  if (length) std::memcpy(p + 8, data, length);
  PutU32be(p + 8 + length, crcOf(p + 4, length));
}

struct FrameControl {
  uint32_t sequence = 0, width = 0, height = 0, x = 0, y = 0;
  uint16_t delayNumerator = 0, delayDenominator = 0;
  uint8_t dispose = 0, blend = 0;
};

// What the animation extension enforced: sizes of at least 1, the region
// inside the canvas, operations in range, the first frame covering the
// whole canvas.
bool parseFrameControl(const Chunk& c, uint32_t canvasWidth, uint32_t canvasHeight, bool first, FrameControl& f) {
  if (c.length != 26 || !c.crcOk) return false;
  const uint8_t* p = c.data;
  f.sequence = be32(p);
  f.width = be32(p + 4);
  f.height = be32(p + 8);
  f.x = be32(p + 12);
  f.y = be32(p + 16);
  f.delayNumerator = be16(p + 20);
  f.delayDenominator = be16(p + 22);
  f.dispose = p[24];
  f.blend = p[25];
  if (f.width == 0 || f.height == 0) return false;
  if (uint64_t(f.x) + f.width > canvasWidth || uint64_t(f.y) + f.height > canvasHeight) return false;
  if (f.dispose > 2 || f.blend > 1) return false;
  if (first && (f.x != 0 || f.y != 0 || f.width != canvasWidth || f.height != canvasHeight)) return false;
  return true;
}

// A pixel of blue, green, red, alpha drawn over another (non-premultiplied).
inline void blendOver(const uint8_t* s, uint8_t* d) {
  const uint32_t sa = s[3];
  if (sa == 0) return;
  const uint32_t da = d[3];
  if (sa == 255 || da == 0) {
    std::memcpy(d, s, 4);
    return;
  }
  const uint32_t u = sa * 255, v = (255 - sa) * da, all = u + v;
  for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>((s[c] * u + d[c] * v + all / 2) / all);
  d[3] = static_cast<uint8_t>((all + 127) / 255);
}

// Where the next frame's canvas comes from: a fresh background canvas
// (no source), or a copy of an earlier frame, optionally with a region
// cleared to the background.
struct CanvasRecipe {
  const ImageRecord* source = nullptr;
  bool clear = false;
  Rect region{};
};

class AnimationReader {
 public:
  AnimationReader(LoadRequest* req, uint32_t flags, const AnimationControl& control)
      : req_(req), flags_(flags), control_(control) {
    background_ = (flags & kLoadReadOptions) ? static_cast<uint32_t>(ReadOptionValue(req, flags, kPngReadBackground))
                                             : kPngDefaultBackground;
  }

  ImageRecord* run(size_t start, bool* noFrames);

 private:
  // Decodes one frame and appends its canvas; false ends reading.
  bool frame(const FrameControl& fc, const std::vector<uint8_t>& data);
  ImageRecord* makeCanvas(const ImageRecord* decoded, const FrameControl& fc, int32_t* error);
  uint32_t backgroundFor(const ImageRecord* canvas) const;
  void composeRow(ImageRecord* canvas, const ImageRecord* f, const FrameControl& fc, int32_t fy) const;

  LoadRequest* req_;
  uint32_t flags_;
  AnimationControl control_;
  uint32_t background_;
  uint8_t ihdr_[13] = {};
  uint32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> headerChunks_;  // PLTE, tRNS, iCCP, pHYs as stored
  std::vector<uint8_t> exif_;
  ImageRecord* first_ = nullptr;
  ImageRecord* last_ = nullptr;
  uint32_t made_ = 0;
  uint64_t spent_ = 0;
  CanvasRecipe recipe_;
};

uint32_t AnimationReader::backgroundFor(const ImageRecord* canvas) const {
  const int bits = canvas->header.bitCount;
  if (canvas->transparencyMode == kTransColourKey) return canvas->transparentValue;
  if (bits == 32) return background_;
  if (bits == 24) return background_ & 0xFFFFFF;
  if (canvas->transparencyMode == kTransAlpha)
    for (int i = 0; i < (1 << bits); ++i)
      if (canvas->indexAlpha[i] == 0) return static_cast<uint32_t>(i);
  return background_ & ((1u << bits) - 1);
}

ImageRecord* AnimationReader::makeCanvas(const ImageRecord* decoded, const FrameControl& fc, int32_t* error) {
  const bool headerOnly = (flags_ & kLoadHeaderOnly) != 0;
  const int32_t key = GetDepthKey(decoded);
  const uint64_t bytes = sizeof(ImageRecord) + StrideFor(width_, key) * uint64_t(height_);
  if (spent_ + bytes > kMaxAnimationBytes || (!headerOnly && !WithinLoadPixelBudget(width_, height_))) {
    *error = kErrSize;
    return nullptr;
  }
  ImageRecord* canvas = nullptr;
  if (recipe_.source && !headerOnly) {
    canvas = CopyImageRegion(nullptr, nullptr, recipe_.source, nullptr, 0);
    if (!canvas || !canvas->pixels) {
      FreeImage(canvas);
      *error = kErrNoMemory;
      return nullptr;
    }
  } else {
    canvas = CreateImage(static_cast<int32_t>(width_), static_cast<int32_t>(height_), key, error,
                         headerOnly ? kCreateHeaderOnly : 0);
    if (!canvas) {
      if (!*error) *error = kErrNoMemory;
      return nullptr;
    }
    PaletteEntry pal[256];
    if (decoded->header.bitCount <= 8 && GetPalette(decoded, pal) > 0) SetPalette(canvas, pal);
  }
  spent_ += bytes;
  canvas->transparencyMode = decoded->transparencyMode;
  canvas->transparentValue = decoded->transparentValue;
  std::memcpy(canvas->indexAlpha, decoded->indexAlpha, sizeof canvas->indexAlpha);
  canvas->resolutionValid = decoded->resolutionValid;
  canvas->dpiX = decoded->dpiX;
  canvas->dpiY = decoded->dpiY;
  canvas->compressionKind = decoded->compressionKind;
  canvas->loopCount = 0;
  SetFrameDelay(canvas, PngFrameDelay(fc.delayNumerator, fc.delayDenominator));
  if (!headerOnly) {
    if (!recipe_.source) FillImage(canvas, backgroundFor(canvas));
    else if (recipe_.clear) FillRect(canvas, &recipe_.region, backgroundFor(canvas));
  }
  return canvas;
}

void AnimationReader::composeRow(ImageRecord* canvas, const ImageRecord* f, const FrameControl& fc,
                                 int32_t fy) const {
  const int32_t cy = static_cast<int32_t>(fc.y) + fy, cx = static_cast<int32_t>(fc.x);
  const int32_t w = static_cast<int32_t>(fc.width);
  const int bits = canvas->header.bitCount;
  const uint8_t* src = ImageRow(f, fy);
  if (bits == 32) {
    uint8_t* dst = ImageRow(canvas, cy) + size_t(cx) * 4;
    if (fc.blend == 0) {
      std::memcpy(dst, src, size_t(w) * 4);
    } else {
      for (int32_t x = 0; x < w; ++x) blendOver(src + size_t(x) * 4, dst + size_t(x) * 4);
    }
    return;
  }
  // Without an alpha channel "over" leaves the transparent pixels out.
  const bool skipKey = fc.blend == 1 && f->transparencyMode == kTransColourKey;
  const bool skipClear = fc.blend == 1 && f->transparencyMode == kTransAlpha;
  if (!skipKey && !skipClear && bits >= 8) {
    std::memcpy(ImageRow(canvas, cy) + size_t(cx) * (bits / 8), src, size_t(w) * (bits / 8));
    return;
  }
  for (int32_t x = 0; x < w; ++x) {
    const uint32_t v = GetPixel(f, x, fy);
    if (skipKey && (bits == 24 ? v & 0xFFFFFF : v) == f->transparentValue) continue;
    if (skipClear && bits <= 8 && f->indexAlpha[v & 0xFF] == 0) continue;
    SetPixel(canvas, cx + x, cy, v);
  }
}

bool AnimationReader::frame(const FrameControl& fc, const std::vector<uint8_t>& data) {
  const bool headerOnly = (flags_ & kLoadHeaderOnly) != 0;
  std::vector<uint8_t> stream(kSignature, kSignature + 8);
  uint8_t ihdr[13];
  std::memcpy(ihdr, ihdr_, sizeof ihdr);
  PutU32be(ihdr, fc.width);
  PutU32be(ihdr + 4, fc.height);
  putChunk(stream, kIhdr, ihdr, sizeof ihdr);
  stream.insert(stream.end(), headerChunks_.begin(), headerChunks_.end());
  if (headerOnly) putChunk(stream, kIdat, nullptr, 0);
  stream.insert(stream.end(), data.begin(), data.end());
  putChunk(stream, kIend, nullptr, 0);

  ImageRecord* canvas = nullptr;
  StreamDecode d;
  d.data = stream.data();
  d.size = stream.size();
  d.req = req_;
  d.flags = flags_ & (kLoadHeaderOnly | kLoadColourManagement);
  d.ready = [&](StreamDecode& s) {
    canvas = makeCanvas(s.image, fc, &s.error);
    return canvas != nullptr;
  };
  d.row = [&](StreamDecode& s, int32_t y, bool final) {
    if (final) composeRow(canvas, s.image, fc, y);
    return RowProgress(req_, flags_, canvas, fc.y + static_cast<uint32_t>(y), height_ - 1);
  };
  const StreamResult result = DecodeStream(d);
  FreeImage(d.image);
  if (d.interlaced) req_->resultFlags |= kReadInterlaced;
  if (result == StreamResult::kBroken || result == StreamResult::kRefused) {
    FreeImage(canvas);
    Fail(req_, d.error ? d.error : result == StreamResult::kRefused ? kErrNoMemory : kErrInvalidData);
    return false;
  }
  LinkFrameAfter(canvas, last_);
  if (!first_) first_ = canvas;
  last_ = canvas;
  ++made_;
  if (result == StreamResult::kAborted) return false;
  if (result == StreamResult::kPartial) {
    Fail(req_, d.error);  // the frame keeps the rows read so far
    return false;
  }
  if (fc.dispose == 0) {
    recipe_ = CanvasRecipe{canvas, false, {}};
  } else if (fc.dispose == 1) {
    recipe_ = CanvasRecipe{canvas, true,
                           Rect{static_cast<int32_t>(fc.x), static_cast<int32_t>(fc.y),
                                static_cast<int32_t>(fc.x + fc.width), static_cast<int32_t>(fc.y + fc.height)}};
  }
  // Dispose "previous" keeps the recipe this frame started from.
  return true;
}

ImageRecord* AnimationReader::run(size_t start, bool* noFrames) {
  *noFrames = false;
  const bool headerOnly = (flags_ & kLoadHeaderOnly) != 0;
  ByteReader in(req_->source, req_->sourceSize);
  bool broken = false, truncated = false, sawFrameControl = false, sawIdat = false, stop = false;
  try {
    in.seek(start);
    Chunk c;
    if (!nextChunk(in, c) || c.type != kIhdr || c.length != 13 || !c.crcOk) throw DataError();
    std::memcpy(ihdr_, c.data, 13);
    width_ = be32(c.data);
    height_ = be32(c.data + 4);
    if (width_ == 0 || height_ == 0) throw DataError();
    if (width_ > kMaxDimension || height_ > kMaxDimension) return Fail(req_, kErrSize);

    FrameControl current;
    bool haveCurrent = false, currentInIdat = false;
    uint32_t sequence = 0;
    std::vector<uint8_t> data;
    auto finishCurrent = [&]() {
      if (!haveCurrent) return;
      haveCurrent = false;
      if (data.empty() && !headerOnly) throw DataError();  // a frame without image data
      if (!frame(current, data)) {
        stop = true;
        return;
      }
      data.clear();
      if (made_ == 1 && control_.frames >= 2) {
        // A second frame exists, also when it is not read.
        req_->resultFlags |= kReadAnimated;
        if (flags_ & kLoadFirstFrame) stop = true;
      }
      if (headerOnly) stop = true;
    };
    try {
      while (!stop && nextChunk(in, c)) {
        if (c.type == kIend) break;
        if (c.type == kFctl) {
          // The frame before is complete whatever this control says.
          finishCurrent();
          if (stop || made_ >= control_.frames) break;
          FrameControl fc;
          if (!parseFrameControl(c, width_, height_, !sawFrameControl, fc) || fc.sequence != sequence) throw DataError();
          ++sequence;
          sawFrameControl = true;
          current = fc;
          haveCurrent = true;
          currentInIdat = !sawIdat;
          if (headerOnly) {
            finishCurrent();  // the stream gets an empty IDAT of its own
            break;
          }
        } else if (c.type == kIdat) {
          sawIdat = true;
          if (haveCurrent && currentInIdat) data.insert(data.end(), c.raw, c.raw + 12 + c.length);
          else if (haveCurrent) throw DataError();
          // Without a frame control the IDAT holds the hidden default image.
        } else if (c.type == kFdat) {
          if (!c.crcOk || c.length < 4 || !haveCurrent || currentInIdat || be32(c.data) != sequence) throw DataError();
          ++sequence;
          putChunk(data, kIdat, c.data + 4, c.length - 4);
        } else if (!sawIdat && (c.type == kPlte || c.type == kTrns || c.type == kIccp || c.type == kPhys)) {
          headerChunks_.insert(headerChunks_.end(), c.raw, c.raw + 12 + c.length);
        } else if (c.type == kExif && c.crcOk && c.length && exif_.empty()) {
          exif_.assign(c.data, c.data + c.length);
        }
      }
    } catch (const Truncated&) {
      // The frame being read keeps what arrived of its data.
      truncated = true;
      if (!stop && haveCurrent && !data.empty()) finishCurrent();
      haveCurrent = false;
    }
    if (!stop && haveCurrent && made_ < control_.frames) finishCurrent();
  } catch (const DataError&) {
    broken = true;
  } catch (const Truncated&) {
    truncated = true;
  }
  // Data cut short says so, also where the frame it cut reports damage.
  if (truncated && (!req_->error || req_->error == kErrInvalidData)) Fail(req_, kErrRead);
  if (!req_->error && broken) Fail(req_, kErrInvalidData);
  if (!first_) {
    if (!sawFrameControl && !req_->error) *noFrames = true;
    return nullptr;
  }
  SetLoopCount(first_, control_.plays);
  if (!exif_.empty()) AddMetadata(first_, kMetaExif, exif_.data(), static_cast<uint32_t>(exif_.size()));
  return first_;
}

}  // namespace

bool FindAnimationControl(const uint8_t* data, size_t size, size_t start, AnimationControl* out) {
  try {
    ByteReader in(data, size);
    in.seek(start);
    Chunk c;
    while (nextChunk(in, c)) {
      if (c.type == kIdat || c.type == kIend) return false;
      if (c.type == kActl && c.length == 8 && c.crcOk) {
        const uint32_t frames = be32(c.data);
        // An acTL without frames is ignored, as the extension did.
        if (frames == 0 || frames > kMaxChunkLength) return false;
        out->frames = frames;
        out->plays = be32(c.data + 4);
        return true;
      }
    }
  } catch (const DataError&) {
    // libpng reports the broken chunk when it reads the file.
  } catch (const Truncated&) {
    // So does it a chunk cut short.
  }
  return false;
}

AnimationCheck CheckAnimation(const uint8_t* data, size_t size, size_t start, const AnimationControl& control) {
  ByteReader in(data, size);
  try {
    in.seek(start);
    Chunk c;
    if (!nextChunk(in, c) || c.type != kIhdr || c.length != 13) return AnimationCheck::kBroken;
    const uint32_t width = be32(c.data), height = be32(c.data + 4);
    uint32_t sequence = 0, controls = 0;
    bool sawIdat = false, sawFdat = false;
    bool open = false, openInIdat = false, openHasData = false;  // the last frame control
    while (nextChunk(in, c)) {
      if (c.type == kIend) break;
      if (c.type == kFctl) {
        if (open && !openHasData) return AnimationCheck::kBroken;  // a frame without data
        if (controls == control.frames) return AnimationCheck::kValid;  // the frames after are not read
        FrameControl fc;
        if (!parseFrameControl(c, width, height, controls == 0, fc) || fc.sequence != sequence)
          return AnimationCheck::kBroken;
        ++sequence;
        ++controls;
        open = true;
        openInIdat = !sawIdat;
        openHasData = false;
      } else if (c.type == kIdat) {
        // IDAT chunks come before every fdAT, and only the default image's
        // frame control may own them.
        if (sawFdat || (open && !openInIdat)) return AnimationCheck::kBroken;
        sawIdat = true;
        if (open) openHasData = true;
      } else if (c.type == kFdat) {
        if (!c.crcOk || c.length < 4 || !sawIdat || !open || openInIdat || be32(c.data) != sequence)
          return AnimationCheck::kBroken;
        ++sequence;
        sawFdat = true;
        openHasData = true;
      }
    }
    // Fewer frames than the acTL declares: the ones that exist are read.
    return open && !openHasData ? AnimationCheck::kBroken : AnimationCheck::kValid;
  } catch (const DataError&) {
    return AnimationCheck::kBroken;
  } catch (const Truncated&) {
    return AnimationCheck::kTruncated;  // sound as far as it goes
  }
}

ImageRecord* ReadAnimation(LoadRequest* req, uint32_t flags, size_t start, const AnimationControl& control,
                           bool* stillImage) {
  *stillImage = false;
  if (CheckAnimation(req->source, req->sourceSize, start, control) == AnimationCheck::kBroken) {
    *stillImage = true;
    return nullptr;
  }
  AnimationReader reader(req, flags, control);
  return reader.run(start, stillImage);
}

}  // namespace lmx::pngdetail
