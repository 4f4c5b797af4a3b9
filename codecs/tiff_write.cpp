// TIFF writing: every page of the page chain as one directory through
// libtiff on the save request's output buffer, with the chosen compression
// and byte order, and the image's Exif block as Exif and GPS directories.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/tiff.h"
#include "metadata/icc_info.h"
#include "metadata/xmp.h"
#include "core/output_buffer.h"

namespace lmx {
namespace {

// Save flag: multi-page writers write the first page only.
constexpr uint32_t kSaveFirstPage = 0x20;
// The cap on bytes copied from an ASCII entry in setEntry. The text is also cut at its first NUL,
// so the written string can be shorter still.
constexpr size_t kMaxTextBytes = 4095;
// The cap on an entry's value count. It bounds the conversion array in setEntry to kMaxValues
// times at most 8 bytes.
constexpr uint32_t kMaxValues = 1u << 20;

// Values of req->options[1]. The order must match kCompressionTag, which TiffWrite indexes with
// the checked choice.
enum Choice { kNone, kLzw, kPackBits, kJpeg, kZip, kAdobeZip, kHuffman, kFax3, kFax4, kChoiceCount };
const uint16_t kCompressionTag[kChoiceCount] = {COMPRESSION_NONE,      COMPRESSION_LZW,       COMPRESSION_PACKBITS,
                                                COMPRESSION_JPEG,      COMPRESSION_DEFLATE,   COMPRESSION_ADOBE_DEFLATE,
                                                COMPRESSION_CCITTRLE,  COMPRESSION_CCITTFAX3, COMPRESSION_CCITTFAX4};

// --- the memory client over the output buffer ---

struct MemoryOut {
  // libtiff gets this record as the client handle and the error handler gets it as user data. It
  // must outlive the TIFF handle.
  OutputBuffer* buffer;
  // Counts errors reported through onError. TiffWrite fails on any nonzero count even when every
  // libtiff call returned success.
  uint32_t errors;
  // Set by outWrite so TiffWrite can report kErrWrite rather than kErrInvalidData.
  bool writeFailed;
};

// Reads from the buffer's current position. A request reaching past the end returns 0 and copies
// nothing, so there are no partial reads.
tmsize_t outRead(thandle_t h, void* data, tmsize_t n) {
  auto* m = static_cast<MemoryOut*>(h);
  OutputBuffer* b = m->buffer;
  if (n < 0 || b->position > b->end || uint64_t(n) > uint64_t(b->end - b->position)) return 0;
  std::memcpy(data, b->position, size_t(n));
  b->position += n;
  return n;
}
// Writes at the current position. Returning -1 tells libtiff the write failed, and the flag keeps
// that fact for TiffWrite.
tmsize_t outWrite(thandle_t h, void* data, tmsize_t n) {
  auto* m = static_cast<MemoryOut*>(h);
  if (n < 0 || !WriteOutputBuffer(m->buffer, m->buffer->position, data, size_t(n))) {
    m->writeFailed = true;
    return -1;
  }
  return n;
}
// Maps SEEK_CUR to mode 1, SEEK_END to mode 2 and anything else to 0. It returns the new offset
// from the buffer start, or all ones on failure.
toff_t outSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryOut*>(h);
  const int mode = whence == SEEK_CUR ? 1 : whence == SEEK_END ? 2 : 0;
  if (SeekOutputBuffer(m->buffer, int64_t(off), mode) != 0) return toff_t(-1);
  return toff_t(m->buffer->position - m->buffer->start);
}
// The buffer belongs to the save request, so closing releases nothing here.
int outClose(thandle_t) { return 0; }
toff_t outSize(thandle_t h) { return OutputBufferSize(static_cast<MemoryOut*>(h)->buffer); }
// Returning 0 reports no mapping, so libtiff falls back to the read and seek callbacks.
int outMap(thandle_t, void**, toff_t*) { return 0; }
void outUnmap(thandle_t, void*, toff_t) {}

// Returning nonzero stops libtiff from also passing the message to its global handler.
int onError(TIFF*, void* user, const char*, const char*, va_list) {
  ++static_cast<MemoryOut*>(user)->errors;
  return 1;
}
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// --- what a page needs ---

bool acceptsDepth(const ImageRecord* page, int choice) {
  // JPEG takes 24-bit pages, or 8-bit pages whose full 256-entry palette is a gray ramp. The three
  // fax kinds take only 1 bit. Every other choice takes 1, 4, 8, 24 or 32. For example, a 16-bit
  // key is refused under any choice.
  const int32_t key = GetDepthKey(page);
  if (choice == kJpeg) {
    if (key == 24) return true;
    if (key != 8) return false;
    PaletteEntry pal[256];
    return GetPalette(page, pal) == 256 && IsGrayRamp(pal, 256);
  }
  if (choice == kHuffman || choice == kFax3 || choice == kFax4) return key == 1;
  return key == 1 || key == 4 || key == 8 || key == 24 || key == 32;
}

// --- Exif entries to libtiff fields ---

class Values {
 public:
  // unit_ is the byte size of one value of the entry's TIFF type. Value i starts at i * unit_.
  Values(const tiffdetail::ExifEntry& e, bool big) : e_(e), big_(big), unit_(tiffdetail::TiffTypeSize(e.type)) {}
  // Decodes value i as a double in the Exif block's byte order. A rational with a zero denominator
  // gives 0, so 72/1 gives 72.0 and 5/0 gives 0. Callers keep i below the count, which setEntry
  // checks against the value size.
  double number(uint32_t i) const {
    const uint8_t* p = e_.value.data() + size_t(i) * unit_;
    switch (e_.type) {
      case 1: case 2: case 7: return p[0];
      case 6: return int8_t(p[0]);
      case 3: return u16(p);
      case 8: return int16_t(u16(p));
      case 4: case 13: return u32(p);
      case 9: return int32_t(u32(p));
      case 5: { const uint32_t d = u32(p + 4); return d ? double(u32(p)) / d : 0.0; }
      case 10: { const int32_t d = int32_t(u32(p + 4)); return d ? double(int32_t(u32(p))) / d : 0.0; }
      case 11: { uint32_t b = u32(p); float f; std::memcpy(&f, &b, 4); return f; }
      // A double is rebuilt from two 32-bit words. The word stored first is the high half in
      // big-endian data and the low half in little-endian data.
      case 12: { const uint64_t b = uint64_t(u32(big_ ? p : p + 4)) << 32 | u32(big_ ? p + 4 : p);
                 double d; std::memcpy(&d, &b, 8); return d; }
      default: return 0;
    }
  }

 private:
  // Assembles the value byte by byte, so the host's byte order never matters.
  uint16_t u16(const uint8_t* p) const { return big_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8); }
  uint32_t u32(const uint8_t* p) const {
    return big_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                : p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  const tiffdetail::ExifEntry& e_;
  bool big_;
  uint32_t unit_;
};

// Sets one entry on the current directory by the field's libtiff type;
// entries libtiff does not know, or whose counts do not fit the field, are
// left out.
void setEntry(TIFF* tif, const tiffdetail::ExifEntry& e, bool big) {
  // Unknown tags, empty entries and counts above kMaxValues are dropped.
  const TIFFField* f = TIFFFieldWithTag(tif, e.tag);
  if (!f || e.count == 0 || e.count > kMaxValues) return;
  // This exact size check keeps every later number(i) inside e.value.
  if (e.value.size() != size_t(e.count) * tiffdetail::TiffTypeSize(e.type)) return;
  const TIFFDataType type = TIFFFieldDataType(f);
  if (type == TIFF_ASCII) {
    // std::string terminates the copy, so c_str() stays valid even when the data has no NUL.
    std::string text(reinterpret_cast<const char*>(e.value.data()), std::min(e.value.size(), kMaxTextBytes));
    text.resize(std::strlen(text.c_str()));
    TIFFSetField(tif, e.tag, text.c_str());
    return;
  }
  const int writeCount = TIFFFieldWriteCount(f);
  const bool pass = TIFFFieldPassCount(f) != 0;
  uint32_t n = e.count;
  if (!pass) {
    // Counts tied to samples per pixel are not written from Exif data.
    if (writeCount == TIFF_SPP) return;
    // Fields with a fixed count need at least that many values and get exactly that many. Any
    // other negative count without a passed count writes one value.
    if (writeCount > 0) {
      if (e.count < uint32_t(writeCount)) return;
      n = uint32_t(writeCount);
    } else {
      n = 1;
    }
  }
  const Values v(e, big);
  // The in-memory size libtiff expects per value for this field. Sizes other than 1, 2, 4 or 8 are
  // left out.
  const int size = TIFFFieldSetGetSize(f);
  const bool real = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
  if (size != 1 && size != 2 && size != 4 && size != 8) return;
  std::vector<uint8_t> array(size_t(n) * size_t(size));
  for (uint32_t i = 0; i < n; ++i) {
    const double d = v.number(i);
    uint8_t* at = array.data() + size_t(i) * size;
    // Real fields of size 4 get floats and size 8 get doubles. Integers are truncated through
    // int64 and then narrowed, so 300.7 stored in a 1-byte field becomes 44.
    if (real && size == 4) { const float x = float(d); std::memcpy(at, &x, 4); }
    else if (real) std::memcpy(at, &d, 8);
    else if (size == 1) { const auto x = uint8_t(int64_t(d)); std::memcpy(at, &x, 1); }
    else if (size == 2) { const auto x = uint16_t(int64_t(d)); std::memcpy(at, &x, 2); }
    else if (size == 4) { const auto x = uint32_t(int64_t(d)); std::memcpy(at, &x, 4); }
    else { const auto x = uint64_t(int64_t(d)); std::memcpy(at, &x, 8); }
  }
  if (pass) {
    // TIFF_VARIABLE2 fields take a uint32 count. Other passed-count fields take an int, and counts
    // above 65535 are left out.
    if (writeCount == TIFF_VARIABLE2) TIFFSetField(tif, e.tag, uint32_t(n), array.data());
    else if (n <= 65535) TIFFSetField(tif, e.tag, int(n), array.data());
    return;
  }
  if (writeCount != 1) {
    // Fixed-count fields take only the array pointer, with no count.
    TIFFSetField(tif, e.tag, array.data());
    return;
  }
  // A single value is passed by value. Varargs promotion is why narrower integers go as uint32.
  const double d = v.number(0);
  if (real) TIFFSetField(tif, e.tag, d);
  else if (size == 8) TIFFSetField(tif, e.tag, uint64_t(int64_t(d)));
  else TIFFSetField(tif, e.tag, uint32_t(int64_t(d)));
}

struct TiffCloser {
  // Lets unique_ptr close the handle. TIFFClose also frees libtiff's state, so each early return
  // closes it before Fail.
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// A page's IPTC datasets, XMP packet and ICC profile (when it describes the
// pixels written) as the directory's tags.
void writeBlocks(TIFF* tif, const ImageRecord* page, uint16_t photometric) {
  // Each kind is written at most once. Invalid IPTC or XMP blocks are skipped in favour of a later
  // one, but only the first ICC block is ever considered.
  bool iptc = false, xmp = false, icc = false;
  for (const MetadataBlock* b = FirstMetadata(page); b; b = NextMetadata(b)) {
    if (b->kind == kMetaIptc && !iptc) {
      const uint8_t* datasets = nullptr;
      size_t length = 0;
      if (!tiffdetail::IptcDatasetsOf(b->data(), b->length, &datasets, &length)) continue;
      iptc = true;
      TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, uint32_t(length), datasets);
    } else if (b->kind == kMetaXmp && !xmp) {
      const uint8_t* packet = nullptr;
      size_t length = 0;
      if (!XmpPacketOf(b->data(), b->length, &packet, &length)) continue;
      xmp = true;
      TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(length), packet);
    } else if (b->kind == kMetaIcc && !icc) {
      icc = true;
      const uint32_t space = IccColourSpace(b->data(), b->length);
      // An ICC profile is kept only when its colour space matches the photometric. It is never
      // kept for palette pages.
      const bool fits = photometric == PHOTOMETRIC_RGB ? space == kIccSignatureRgb
                        : photometric == PHOTOMETRIC_MINISBLACK ? space == kIccSignatureGray
                                                                : false;
      if (fits) TIFFSetField(tif, TIFFTAG_ICCPROFILE, b->length, b->data());
    }
  }
}

}  // namespace

// Returns 1 on success, or when only testing. Returns 0 when RowProgress cancels. Otherwise
// returns the result of Fail.
int TiffWrite(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  if (!image || !req) return Fail(req, kErrInvalidData);
  // Without kSaveOptions the defaults are little-endian output, PackBits, JPEG quality 75 and zip
  // level 6.
  int32_t endian = 0, choice = kPackBits, quality = 75, level = 6;
  if (flags & kSaveOptions) {
    endian = req->options[0];
    choice = req->options[1];
    quality = std::clamp(req->options[2], 1, 100);
    level = std::clamp(req->options[3], 0, 9);
  }
  // Only the compression choice is range-checked. An endian value other than 0 or 1 just leaves
  // the byte order to libtiff.
  if (choice < 0 || choice >= kChoiceCount) return Fail(req, kErrUnsupported);

  std::vector<ImageRecord*> pages;
  for (ImageRecord* p = image; p; p = NextPage(p)) {
    pages.push_back(p);
    // With kSaveFirstPage only the first page of the chain is written.
    if (flags & kSaveFirstPage) break;
  }
  // Every page is checked before any output is made, so a bad later page fails early.
  for (const ImageRecord* p : pages)
    if (!acceptsDepth(p, choice)) return Fail(req, kErrColour);
  req->statusFlags |= kTiffWriteStatus;
  // Test saves stop after the depth check and the status flag, before pixels are needed.
  if (flags & kSaveTest) return 1;
  for (const ImageRecord* p : pages)
    if (!p->pixels) return Fail(req, kErrInvalidData);

  uint64_t room = 0;
  for (const ImageRecord* p : pages) room += ImagePixelSize(p);
  // The initial buffer is half the total pixel size, clamped to 64 KiB to 64 MiB. For example, 10
  // MB of pixels gives 5 MB.
  room = std::clamp<uint64_t>(room / 2, 64u << 10, 64u << 20);
  // An output buffer already on the request is reused as is.
  if (!req->output) req->output = CreateOutputBuffer(int32_t(room), int32_t(room));
  if (!req->output) return Fail(req, kErrNoMemory);

  // The Exif block's entries, when asked to write metadata.
  tiffdetail::ExifEntries exif;
  bool haveExif = false;
  // Stops at the first Exif block that parses. A block that fails to parse lets the next one be
  // tried.
  if (flags & kSaveMetadata)
    for (MetadataBlock* b = FirstMetadata(image); b && !haveExif; b = NextMetadata(b))
      if (b->kind == kMetaExif) haveExif = tiffdetail::ParseExifBlock(b->data(), b->length, &exif);

  // Declared before handle, so the handle is destroyed first and its final writes still find this
  // record.
  MemoryOut out{req->output, 0, false};
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return Fail(req, kErrNoMemory);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, &out);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, &out);
  // 0 gives little-endian and 1 gives big-endian. Anything else uses plain "w".
  const char* mode = endian == 0 ? "wl" : endian == 1 ? "wb" : "w";
  std::unique_ptr<TIFF, TiffCloser> handle(
      TIFFClientOpenExt("mem", mode, &out, outRead, outWrite, outSeek, outClose, outSize, outMap, outUnmap, opts));
  // The options are needed only during the open call.
  TIFFOpenOptionsFree(opts);
  if (!handle) return Fail(req, out.writeFailed ? kErrWrite : kErrInvalidData);
  TIFF* tif = handle.get();
  // Closes the handle first, so failures from its final flush also count toward the reported
  // cause.
  auto failed = [&]() {
    handle.reset();
    return Fail(req, out.writeFailed ? kErrWrite : kErrInvalidData);
  };

  // Exif and GPS directories go first, so that the first page can point at
  // them when it is written.
  uint64_t exifOffset = 0, gpsOffset = 0;
  if (haveExif && (!exif.exif.empty() || !exif.gps.empty())) {
    if (!exif.exif.empty()) {
      // The Exif and GPS directories are written as custom directories, and their file offsets are
      // kept for the first page.
      if (TIFFCreateEXIFDirectory(tif) != 0) return failed();
      for (const auto& e : exif.exif) setEntry(tif, e, exif.bigEndian);
      if (!TIFFWriteCustomDirectory(tif, &exifOffset)) return failed();
      // Creating the next directory would not free this one's values.
      TIFFFreeDirectory(tif);
    }
    if (!exif.gps.empty()) {
      if (TIFFCreateGPSDirectory(tif) != 0) return failed();
      for (const auto& e : exif.gps) setEntry(tif, e, exif.bigEndian);
      if (!TIFFWriteCustomDirectory(tif, &gpsOffset)) return failed();
      TIFFFreeDirectory(tif);
    }
    // Starts an ordinary directory again, so the first page does not inherit the custom field set.
    TIFFCreateDirectory(tif);
  }

  const uint16_t compression = kCompressionTag[choice];
  // TIFFTAG_PAGENUMBER holds 16-bit values, so the total is capped at 65535.
  const uint16_t total = uint16_t(std::min<size_t>(pages.size(), 65535));
  std::vector<uint8_t> row;
  for (size_t index = 0; index < pages.size(); ++index) {
    const ImageRecord* page = pages[index];
    const uint32_t w = uint32_t(page->header.width), h = uint32_t(page->header.height);
    const int bits = page->header.bitCount;
    // A 32-bit page without alpha transparency is written as three samples, and its fourth byte is
    // dropped.
    const bool alpha = bits == 32 && page->transparencyMode == kTransAlpha;
    uint16_t photometric = PHOTOMETRIC_RGB, bps = 8, spp = 3;
    PaletteEntry pal[256] = {};
    if (bits <= 8) {
      bps = uint16_t(bits);
      spp = 1;
      const int count = GetPalette(page, pal);
      // A full palette that is a gray ramp becomes min-is-black. For example, 1-bit black then
      // white gives MINISBLACK, while any shorter or coloured palette gives a colormap.
      photometric = count == (1 << bits) && IsGrayRamp(pal, 1 << bits) ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_PALETTE;
    } else if (alpha) {
      spp = 4;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (pages.size() >= 2) {
      TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      TIFFSetField(tif, TIFFTAG_PAGENUMBER, uint16_t(index), total);
    }
    // Differencing suits 8-bit samples; libtiff refuses it below 8 bits.
    if (choice == kLzw && bps == 8) TIFFSetField(tif, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (choice == kJpeg) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, quality);
    if (choice == kZip || choice == kAdobeZip) TIFFSetField(tif, TIFFTAG_ZIPQUALITY, level);
    // Placed after the size, compression and sample tags, because libtiff sizes the default strips
    // from the scanline size.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
    Point dpi{};
    if (GetResolution(page, &dpi)) {
      TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
      TIFFSetField(tif, TIFFTAG_XRESOLUTION, double(dpi.x));
      TIFFSetField(tif, TIFFTAG_YRESOLUTION, double(dpi.y));
    }
    if (photometric == PHOTOMETRIC_PALETTE) {
      const size_t n = size_t(1) << bits;
      std::vector<uint16_t> r(n), g(n), b(n);
      for (size_t i = 0; i < n; ++i) {
        // Multiplying by 257 spreads 0..255 over 0..65535, so 255 becomes 65535.
        r[i] = uint16_t(pal[i].red * 257);
        g[i] = uint16_t(pal[i].green * 257);
        b[i] = uint16_t(pal[i].blue * 257);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
    }
    if (alpha) {
      // Our alpha is not premultiplied.
      const uint16_t extra[1] = {EXTRASAMPLE_UNASSALPHA};
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (flags & kSaveMetadata) writeBlocks(tif, page, photometric);
    // Only the first page carries the Exif block's own first-directory entries and the pointers to
    // the Exif and GPS directories.
    if (index == 0 && haveExif) {
      for (const auto& e : exif.first) setEntry(tif, e, exif.bigEndian);
      if (exifOffset) TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
      if (gpsOffset) TIFFSetField(tif, TIFFTAG_GPSIFD, gpsOffset);
    }

    try {
      // The row fits w * spp bytes for wide pixels, which covers packed rows too. The 8 extra
      // bytes are slack.
      row.assign(size_t(w) * spp + 8, 0);
    } catch (const std::bad_alloc&) {
      handle.reset();
      return Fail(req, kErrNoMemory);
    }
    for (uint32_t y = 0; y < h; ++y) {
      // libtiff's predictor and some encoders work in the buffer they are
      // given, so rows are always handed over as copies.
      const uint8_t* in = ImageRow(page, int32_t(y));
      if (bits > 8) {
        // step is 3 or 4 source bytes. Source pixels are stored blue first, so bytes 2, 1 and 0
        // become R, G and B.
        const uint32_t step = bits / 8;
        for (uint32_t x = 0; x < w; ++x) {
          row[size_t(x) * spp] = in[step * x + 2];
          row[size_t(x) * spp + 1] = in[step * x + 1];
          row[size_t(x) * spp + 2] = in[step * x];
          if (alpha) row[size_t(x) * spp + 3] = in[step * x + 3];
        }
      } else {
        // Packed rows are copied unchanged. For example, width 10 at 4 bits gives 5 bytes.
        std::memcpy(row.data(), in, (size_t(w) * bits + 7) / 8);
      }
      if (TIFFWriteScanline(tif, row.data(), y, 0) < 0) return failed();
      // Cancelling closes the file and returns 0 without calling Fail.
      if (!RowProgress(req, flags, image, y, h - 1)) {
        handle.reset();
        return 0;
      }
    }
    // Writes this page's directory, and libtiff starts a new one for the next page.
    if (!TIFFWriteDirectory(tif)) return failed();
  }
  if (!TIFFFlush(tif)) return failed();
  handle.reset();
  if (out.writeFailed) return Fail(req, kErrWrite);
  // Errors libtiff reported while still returning success make the save fail as well.
  if (out.errors) return Fail(req, kErrInvalidData);
  return 1;
}

}  // namespace lmx
