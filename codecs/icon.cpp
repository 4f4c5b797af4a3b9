// "Windows Icon" and "Windows Cursor": directories of PNG streams and
// bitmap entries (an info header whose height counts the colour rows and the
// 1-bit AND mask rows together), read into variant pages and written back
// with a mask for every page.
#include "codecs/icon.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/bmp.h"
#include "core/bytereader.h"
#include "core/pipeline.h"

namespace lmx {
namespace {

constexpr const char* kPngCodecName = "Portable Network Graphics";
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint32_t kSaveFirstPage = 0x20;
constexpr uint64_t kDirectoryEntrySize = 16;
constexpr uint64_t kInfoHeaderSize = 40;

// Flags an embedded reader gets: none of the icon reader's own read options
// or codec choice applies to the entry's data.
uint32_t entryFlags(uint32_t flags) {
  return flags & ~(kLoadReadOptions | kLoadExtensionFirst | kLoadForcedCodec | kLoadIdentify | kLoadFirstImage);
}

LoadRequest subRequest(const LoadRequest* req, const uint8_t* data, uint64_t size) {
  LoadRequest sub = *req;
  sub.source = data;
  sub.sourceSize = static_cast<uint32_t>(size);
  std::memset(sub.readOptions, 0, sizeof sub.readOptions);
  sub.error = 0;
  sub.resultFlags = 0;
  return sub;
}

// Hands an embedded read's outcome back to the icon's request.
void takeOutcome(LoadRequest* req, const LoadRequest& sub, uint32_t dropFlags) {
  req->resultFlags |= sub.resultFlags & ~dropFlags;
  if (sub.error) {
    req->error = sub.error;
    std::memcpy(req->message, sub.message, sizeof req->message);
  }
}

uint32_t u32at(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

// A bitmap entry: the colour part goes through the packed-DIB reader with the
// height halved; the AND mask that follows becomes the page's mask image.
ImageRecord* readBitmapEntry(CodecRegistry* registry, LoadRequest* req, uint32_t flags, const uint8_t* p,
                             uint64_t n) {
  if (n < kInfoHeaderSize) return Fail(req, kErrInvalidData);
  const uint32_t hsize = u32at(p);
  if (hsize < kInfoHeaderSize || hsize > n) return Fail(req, kErrInvalidData);
  const int64_t width = static_cast<int32_t>(u32at(p + 4));
  const int64_t doubled = static_cast<int32_t>(u32at(p + 8));
  const uint32_t bits = p[14] | (p[15] << 8);
  const uint32_t compression = u32at(p + 16);
  const uint32_t used = u32at(p + 32);
  // Icon bitmaps are stored bottom-up; a top-down or empty one is not an icon.
  if (width <= 0 || doubled < 2) return Fail(req, kErrInvalidData);
  const int64_t height = doubled / 2;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return Fail(req, kErrColour);
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return Fail(req, kErrInvalidData);

  uint64_t tableCount = 0;
  if (bits <= 8) {
    tableCount = uint64_t(1) << bits;
    if (used && used < tableCount) tableCount = used;
  }
  const uint64_t fieldMasks = compression == 3 && hsize < 52 ? 52 - hsize : 0;
  const uint64_t pixelStart = hsize + fieldMasks + tableCount * 4;
  const uint64_t colourBytes = StrideFor(width, static_cast<int>(bits)) * uint64_t(height);
  const uint64_t maskStart = pixelStart + colourBytes;
  if (pixelStart > n) return Fail(req, kErrInvalidData);

  // The packed-DIB reader sees a plain bitmap of the colour rows: the height
  // halved and the table length it is to use.
  std::vector<uint8_t> dib(p, p + (maskStart < n ? maskStart : n));
  PutU32le(dib.data() + 8, static_cast<uint32_t>(height));
  PutU32le(dib.data() + 32, static_cast<uint32_t>(tableCount));
  LoadRequest sub = subRequest(req, dib.data(), dib.size());
  sub.readOptions[0] = 1;  // packed DIB
  ImageRecord* page = BmpRead(registry, &sub, entryFlags(flags) | kLoadReadOptions);
  takeOutcome(req, sub, 0);
  if (!page) return nullptr;
  SetCompressionKind(page, kCompressNone);
  const bool alpha = page->transparencyMode == kTransAlpha;
  if (flags & kLoadHeaderOnly) {
    SetTransparencyMode(page, bits == 32 ? kTransAlpha : kTransMask);
    return page;
  }
  if (req->error) return page;

  const int32_t w = page->header.width, h = page->header.height;
  ImageRecord* mask = CreateMaskImage(w, h);
  if (!mask) {
    Fail(req, kErrNoMemory);
    return page;
  }
  const uint64_t maskStride = StrideFor(w, 1), maskRowBytes = (uint64_t(w) + 7) / 8;
  bool complete = true;
  for (int64_t stored = 0; stored < h; ++stored) {
    const uint64_t at = maskStart + uint64_t(stored) * maskStride;
    if (at > n || maskRowBytes > n - at) {
      complete = false;
      break;
    }
    std::memcpy(ImageRow(mask, static_cast<int32_t>(h - 1 - stored)), p + at, maskRowBytes);
  }
  SetMaskImage(page, mask);
  // A 32-bit entry whose alpha bytes are all zero predates alpha in icons:
  // its mask is what makes it see-through.
  SetTransparencyMode(page, alpha ? kTransAlpha : kTransMask);
  // Rows the data does not reach stay opaque; only a page that depends on
  // its mask reports them.
  if (!complete && !alpha) Fail(req, kErrRead);
  return page;
}

// One entry at `offset`: a PNG stream when the PNG codec takes the bytes
// from there to the end, else a bitmap.
ImageRecord* readEntry(CodecRegistry* registry, LoadRequest* req, uint32_t flags, uint64_t offset) {
  if (offset >= req->sourceSize) return Fail(req, kErrInvalidData);
  const uint8_t* p = req->source + offset;
  const uint64_t n = req->sourceSize - offset;
  CodecEntry* png = registry ? FindByName(registry, kPngCodecName) : nullptr;
  if (png && png->probe && png->read) {
    LoadRequest sub = subRequest(req, p, n);
    if (png->probe(registry, &sub, entryFlags(flags))) {
      ImageRecord* page = png->read(registry, &sub, entryFlags(flags));
      takeOutcome(req, sub, kReadBottomUp);
      req->resultFlags &= ~kReadBottomUp;
      return page;
    }
  } else if (n >= sizeof kPngSignature && std::memcmp(p, kPngSignature, sizeof kPngSignature) == 0) {
    return Fail(req, kErrComponents);
  }
  req->resultFlags |= kReadBottomUp;
  return readBitmapEntry(registry, req, flags, p, n);
}

}  // namespace

ImageRecord* IconRead(CodecRegistry* registry, LoadRequest* req, uint32_t flags) {
  if (!req || !req->source) return Fail(req, kErrInvalidData);
  const bool noDirectory = ReadOptionValue(req, flags, kIconReadNoDirectory) != 0;
  const int64_t first = noDirectory ? 0 : ReadOptionValue(req, flags, kIconReadFirstEntry);
  ByteReader in(req->source, req->sourceSize);
  int64_t count = 1;
  try {
    if (!noDirectory) {
      in.seek(4);
      count = in.u16le();
    }
  } catch (const DataError&) {
    return Fail(req, kErrInvalidData);
  }
  if (first < 0 || count - first <= 0) return Fail(req, kErrInvalidData);
  int64_t toRead = count - first;
  if (toRead > 1) req->resultFlags |= kReadMorePages;
  if (flags & kLoadFirstImage) toRead = 1;

  ImageRecord* head = nullptr;
  ImageRecord* last = nullptr;
  // Entries may all point at one large bitmap: the pages together stay
  // within the budget one picture has (header-only reads too, as every
  // page is a record of its own).
  uint64_t area = 0;
  for (int64_t i = 0; i < toRead; ++i) {
    uint64_t offset = 0;
    if (!noDirectory) {
      try {
        in.seek(6 + uint64_t(first + i) * kDirectoryEntrySize + 12);
        offset = in.u32le();
      } catch (const DataError&) {
        Fail(req, kErrInvalidData);
        break;
      }
    }
    ImageRecord* page = readEntry(registry, req, flags, offset);
    if (!page) break;
    SetVariantPages(page, 1);
    if (last) LinkPageAfter(page, last);
    else head = page;
    last = page;
    area += uint64_t(page->header.width) * uint64_t(page->header.height);
    if (req->error) break;
    if (i + 1 < toRead && !WithinLoadPixelBudget(static_cast<int64_t>(area), 1)) {
      Fail(req, kErrSize);
      break;
    }
  }
  return head;
}

namespace {

// Whether a page's pixel is see-through, whatever its transparency mode.
bool transparentAt(const ImageRecord* r, int32_t x, int32_t y) {
  switch (r->transparencyMode) {
    case kTransMask: {
      // A mask of another size covers what it overlaps; the rest is opaque.
      const ImageRecord* m = r->mask;
      return m && m->pixels && x < m->header.width && y < m->header.height && GetPixel(m, x, y) != 0;
    }
    case kTransAlpha:
      if (r->header.bitCount == 32) return (GetPixel(r, x, y) >> 24) < 128;
      if (r->header.bitCount <= 8) return r->indexAlpha[GetPixel(r, x, y) & 0xFF] < 128;
      return false;
    case kTransColourKey:
      if (r->header.bitCount <= 8) return GetPixel(r, x, y) == (r->transparentValue & 0xFF);
      return (GetColour(r, x, y) & 0xFFFFFF) == (r->transparentValue & 0xFFFFFF);
    default:
      return false;
  }
}

int writeIconFile(ImageRecord* image, SaveRequest* req, uint32_t flags, uint16_t type) {
  if (!req) return 0;
  if (!image) return Fail(req, kErrInvalidData);
  req->statusFlags |= kIconWriteStatus;
  if (flags & kSaveTest) return 1;

  std::vector<ImageRecord*> pages;
  for (ImageRecord* p = image; p; p = NextPage(p)) {
    pages.push_back(p);
    if (flags & kSaveFirstPage) break;
  }
  if (pages.size() > 0xFFFF) return Fail(req, kErrInvalidData);
  uint16_t hotX = 0, hotY = 0;
  if (type == kIconTypeCursor && (flags & kSaveOptions)) {
    hotX = static_cast<uint16_t>(req->options[0]);
    hotY = static_cast<uint16_t>(req->options[1]);
  }

  Emitter out(req);
  if (!out.ok()) return 0;
  const uint32_t base = out.size();
  // 16-bit pages go out as 24-bit bitmaps: a 16-bit icon entry cannot say
  // which of the two layouts it uses.
  auto storedBits = [](const ImageRecord* r) { return r->header.bitCount == 16 ? 24 : int(r->header.bitCount); };
  out.u16le(0);
  out.u16le(type);
  out.u16le(static_cast<uint16_t>(pages.size()));
  for (const ImageRecord* r : pages) {
    out.u8(static_cast<uint8_t>(r->header.width));
    out.u8(static_cast<uint8_t>(r->header.height));
    out.u8(0);
    out.u8(0);
    out.u16le(type == kIconTypeCursor ? hotX : 1);
    out.u16le(type == kIconTypeCursor ? hotY : static_cast<uint16_t>(storedBits(r)));
    out.u32le(0);
    out.u32le(0);
  }

  std::vector<uint8_t> row, maskRows;
  for (size_t i = 0; i < pages.size() && out.ok(); ++i) {
    const ImageRecord* r = pages[i];
    if (!r->pixels) return Fail(req, kErrInvalidData);
    const int32_t w = r->header.width, h = r->header.height;
    const int bits = storedBits(r);
    const uint64_t stride = StrideFor(w, bits), maskStride = StrideFor(w, 1);
    const uint64_t tableBytes = bits <= 8 ? uint64_t(4) << bits : 0;
    const uint64_t colourBytes = stride * uint64_t(h), maskBytes = maskStride * uint64_t(h);
    const uint64_t total = kInfoHeaderSize + tableBytes + colourBytes + maskBytes;
    if (w <= 0 || h <= 0 || h > 0x3FFFFFFF || uint64_t(out.size()) + total > 0xFFFFFFFFu)
      return Fail(req, kErrInvalidData);

    maskRows.assign(maskBytes, 0);
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* m = maskRows.data() + uint64_t(h - 1 - y) * maskStride;
      for (int32_t x = 0; x < w; ++x)
        if (transparentAt(r, x, y)) m[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }

    const uint32_t entry = base + 6 + static_cast<uint32_t>(i * kDirectoryEntrySize);
    out.patchU32le(entry + 8, static_cast<uint32_t>(total));
    out.patchU32le(entry + 12, out.size() - base);
    out.u32le(kInfoHeaderSize);
    out.u32le(static_cast<uint32_t>(w));
    out.u32le(static_cast<uint32_t>(h) * 2);
    out.u16le(1);
    out.u16le(static_cast<uint16_t>(bits));
    out.u32le(0);
    out.u32le(static_cast<uint32_t>(colourBytes + maskBytes));
    out.zeros(16);
    if (bits <= 8) {
      for (int c = 0; c < (1 << bits); ++c) {
        out.u8(r->colours[c].blue);
        out.u8(r->colours[c].green);
        out.u8(r->colours[c].red);
        out.u8(0);
      }
    }
    const bool ownAlpha = r->transparencyMode == kTransAlpha && bits == 32;
    for (int32_t y = h - 1; y >= 0 && out.ok(); --y) {
      if (bits == 24 && r->header.bitCount == 16) {
        row.assign(stride, 0);
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t c = GetColour(r, x, y);
          row[3 * size_t(x)] = uint8_t(c);
          row[3 * size_t(x) + 1] = uint8_t(c >> 8);
          row[3 * size_t(x) + 2] = uint8_t(c >> 16);
        }
        out.bytes(row.data(), row.size());
      } else if (bits == 32 && !ownAlpha) {
        // Readers take a 32-bit entry's fourth byte for alpha: it follows
        // the mask.
        const uint8_t* m = maskRows.data() + uint64_t(h - 1 - y) * maskStride;
        row.assign(ImageRow(r, y), ImageRow(r, y) + stride);
        for (int32_t x = 0; x < w; ++x) row[4 * size_t(x) + 3] = (m[x >> 3] & (0x80 >> (x & 7))) ? 0 : 0xFF;
        out.bytes(row.data(), row.size());
      } else {
        out.bytes(ImageRow(r, y), stride);
      }
      if (!RowProgress(req, flags, const_cast<ImageRecord*>(r), static_cast<uint32_t>(h - 1 - y), h - 1)) return 0;
    }
    out.bytes(maskRows.data(), maskRows.size());
  }
  return out.ok() ? 1 : 0;
}

}  // namespace

int IconWrite(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  return writeIconFile(image, req, flags, kIconTypeIcon);
}

int CursorWrite(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  return writeIconFile(image, req, flags, kIconTypeCursor);
}

ImageRecord* IconBestPage(ImageRecord* image, int screenBits) {
  if (!image) return nullptr;
  ImageRecord* first = FirstPage(image);
  if (!GetVariantPages(first) || CountPages(first) < 2) return first;
  ImageRecord* best = nullptr;
  for (ImageRecord* p = first; p; p = NextPage(p)) {
    if (p->header.bitCount > screenBits) continue;
    if (!best) {
      best = p;
      continue;
    }
    const uint64_t a = uint64_t(p->header.width) * uint64_t(p->header.height);
    const uint64_t b = uint64_t(best->header.width) * uint64_t(best->header.height);
    if (a > b || (a == b && p->header.bitCount > best->header.bitCount)) best = p;
  }
  return best ? best : first;
}

namespace {

constexpr const char* kCursorCodecName = "Windows Cursor";

bool fourcc(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

std::vector<uint32_t> u32List(const uint8_t* p, uint64_t n) {
  std::vector<uint32_t> v;
  for (uint64_t at = 0; at + 4 <= n; at += 4) v.push_back(u32at(p + at));
  return v;
}

}  // namespace

ImageRecord* AniRead(CodecRegistry* registry, LoadRequest* req, uint32_t flags) {
  if (!req || !req->source) return Fail(req, kErrInvalidData);
  CodecEntry* cursor = registry ? FindByName(registry, kCursorCodecName) : nullptr;
  if (!cursor || !cursor->read) return Fail(req, kErrComponents);
  const uint8_t* d = req->source;
  const uint64_t size = req->sourceSize;
  if (size < 12 || !fourcc(d, "RIFF") || !fourcc(d + 8, "ACON")) return Fail(req, kErrInvalidData);

  // The chunks first, so that "rate" and "seq " apply wherever they stand.
  bool haveHeader = false;
  uint32_t frameCount = 0, displayRate = 0;
  std::vector<uint32_t> rates, sequence;
  bool haveRates = false, haveSequence = false;
  uint64_t framesAt = 0, framesEnd = 0;
  for (uint64_t at = 12; at + 8 <= size;) {
    const uint8_t* id = d + at;
    // A chunk that claims more than the file holds ends with the file.
    const uint64_t length = std::min<uint64_t>(u32at(d + at + 4), size - at - 8);
    const uint8_t* data = d + at + 8;
    if (fourcc(id, "anih")) {
      if (length < 36) return Fail(req, kErrInvalidData);
      haveHeader = true;
      frameCount = u32at(data + 4);
      displayRate = u32at(data + 28);
    } else if (fourcc(id, "rate")) {
      rates = u32List(data, length);
      haveRates = true;
    } else if (fourcc(id, "seq ")) {
      sequence = u32List(data, length);
      haveSequence = true;
    } else if (fourcc(id, "LIST")) {
      if (length >= 4 && fourcc(data, "fram") && !framesEnd) {
        framesAt = at + 12;
        framesEnd = at + 8 + length;
      }
    } else {
      break;
    }
    at += 8 + length;
  }
  if (!haveHeader || !framesEnd) return Fail(req, kErrInvalidData);

  std::vector<ImageRecord*> frames;
  auto chain = [](const std::vector<ImageRecord*>& list) {
    for (size_t i = 1; i < list.size(); ++i) LinkFrameAfter(list[i], list[i - 1]);
    return list.empty() ? nullptr : list[0];
  };
  // A frame is one record: frames hang off the first page and cannot carry
  // pages of their own, so a cursor of several sizes gives its first.
  const uint32_t readFlags =
      (flags & ~(kLoadReadOptions | kLoadExtensionFirst | kLoadForcedCodec | kLoadIdentify | kLoadFirstFrame)) |
      kLoadFirstImage;
  for (uint64_t at = framesAt; at + 8 <= framesEnd && frames.size() < frameCount;) {
    const uint64_t length = std::min<uint64_t>(u32at(d + at + 4), framesEnd - at - 8);
    if (fourcc(d + at, "icon")) {
      if (!frames.empty()) {
        req->resultFlags |= kReadAnimated;
        if (flags & kLoadFirstFrame) break;
      }
      LoadRequest sub = subRequest(req, d + at + 8, length);
      ImageRecord* frame = cursor->read(registry, &sub, readFlags);
      takeOutcome(req, sub, kReadMorePages);
      if (!frame) break;
      const size_t index = frames.size();
      const uint32_t rate = haveRates && index < rates.size() ? rates[index] : displayRate;
      SetFrameDelay(frame, static_cast<uint32_t>(uint64_t(rate) * 1000 / 60));
      frames.push_back(frame);
      if (req->error) break;
    }
    at += 8 + length;
  }
  if (frames.empty()) {
    if (!req->error) Fail(req, kErrInvalidData);
    return nullptr;
  }
  if (!haveSequence || (flags & kLoadFirstFrame)) return chain(frames);

  // The steps, each a copy of the frame it names.  When there is one rate
  // per step the rates count steps, as animated cursors with a sequence
  // store them; otherwise a copy keeps its frame's delay.
  const bool stepRates = haveRates && rates.size() >= sequence.size();
  std::vector<ImageRecord*> steps;
  uint64_t area = 0;
  for (size_t i = 0; i < sequence.size(); ++i) {
    if (sequence[i] >= frames.size()) continue;
    const ImageRecord* f = frames[sequence[i]];
    area += uint64_t(f->header.width) * uint64_t(f->header.height);
    if (!(flags & kLoadHeaderOnly) && !WithinLoadPixelBudget(static_cast<int64_t>(area), 1)) {
      Fail(req, kErrSize);
      break;
    }
    ImageRecord* copy = DuplicateImage(f, kDupFirstFrame | kDupFirstPage);
    if (!copy) {
      Fail(req, kErrNoMemory);
      break;
    }
    if (stepRates) SetFrameDelay(copy, static_cast<uint32_t>(uint64_t(rates[i]) * 1000 / 60));
    steps.push_back(copy);
  }
  for (ImageRecord* f : frames) FreeImage(f);
  if (steps.empty()) {
    if (!req->error) Fail(req, kErrInvalidData);
    return nullptr;
  }
  if (steps.size() > 1) req->resultFlags |= kReadAnimated;
  return chain(steps);
}

int AniWrite(CodecRegistry* registry, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  if (!req) return 0;
  if (!image) return Fail(req, kErrInvalidData);
  req->statusFlags |= kAniWriteStatus;
  if (flags & kSaveTest) return 1;
  CodecWriteFn writeCursor = CursorWrite;
  if (registry) {
    CodecEntry* cursor = FindByName(registry, kCursorCodecName);
    if (!cursor || !cursor->write) return Fail(req, kErrComponents);
    writeCursor = cursor->write;
  }
  std::vector<ImageRecord*> frames;
  for (ImageRecord* f = FirstFrame(image); f; f = NextFrame(f)) {
    frames.push_back(f);
    if (flags & kSaveFirstFrame) break;
  }
  Emitter out(req);
  if (!out.ok()) return 0;
  const uint32_t base = out.size();
  out.bytes("RIFF", 4);
  out.u32le(0);
  out.bytes("ACON", 4);
  out.bytes("anih", 4);
  out.u32le(36);
  out.u32le(36);
  out.u32le(static_cast<uint32_t>(frames.size()));
  out.u32le(static_cast<uint32_t>(frames.size()));
  out.zeros(20);  // width, height, bit count, planes, display rate
  out.u32le(1);   // frames are cursor files
  out.bytes("rate", 4);
  out.u32le(static_cast<uint32_t>(frames.size() * 4));
  for (const ImageRecord* f : frames) out.u32le(static_cast<uint32_t>(uint64_t(GetFrameDelay(f)) * 60 / 1000));
  const uint32_t list = out.size();
  out.bytes("LIST", 4);
  out.u32le(0);
  out.bytes("fram", 4);
  for (ImageRecord* f : frames) {
    if (!out.ok()) break;
    const uint32_t chunk = out.size();
    out.bytes("icon", 4);
    out.u32le(0);
    SaveRequest sub = *req;
    sub.error = 0;
    if (!writeCursor(registry, f, &sub, flags & ~(kSaveTest | kSaveFirstPage | kSaveFirstFrame | kSaveWrapper))) {
      if (!sub.error) sub.error = kErrWrite;
      req->error = sub.error;
      std::memcpy(req->message, sub.message, sizeof req->message);
      return 0;
    }
    out.patchU32le(chunk + 4, out.size() - chunk - 8);
  }
  out.patchU32le(list + 4, out.size() - list - 8);
  out.patchU32le(base + 4, out.size() - base - 8);
  return out.ok() ? 1 : 0;
}

}  // namespace lmx
