// TIFF reading: libtiff parses directories and decodes strips and tiles on
// the file's bytes in memory; this unit chooses each page's depth, brings
// every sample to 8 bits, corrects the page height for non-square pixels and
// hands finished rows to the caller.
//
// libtiff reports problems through the handlers of each open handle (never
// the process-wide ones) and caps its single allocations; our own buffers are
// sized in 64 bits and checked before anything is allocated.
#include <tiffio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "codecs/reduce.h"
#include "codecs/tiff.h"
#include "core/bytereader.h"
#include "core/colour_management.h"
#include "core/file_stream.h"
#include "core/pipeline.h"
#include "metadata/icc_info.h"

// Decodes TIFF images held in memory, or read piece by piece from a stream in reduced loads, into
// linked page records. A libtiff client serves reads from the buffer, and classify picks each
// directory's Layout and page depth. RowSource then fetches file rows by scanline, strip band or
// tile, and PageDecoder converts each row to 8-bit samples in blue, green, red order, repeating or
// dropping rows so pixels come out square. TiffRead picks the directories; readPage builds each
// page, or hands some compressions to another registered codec. One Reader is shared by all pages
// of a load and carries the stop flag and the rebuilt Exif block.
static_assert(std::endian::native == std::endian::little, "samples are read in little-endian order");

namespace lmx {
namespace {

// Registry names of the codecs that readThroughCodec looks up with FindCodecByName to take over
// some directories.
constexpr const char* kJpegCodecName = "JPEG - JFIF Compliant";
constexpr const char* kJbigCodecName = "JBIG Bi-level Image";
constexpr const char* kJp2CodecNames[] = {"JPEG 2000 Format", "JPEG 2000 Code Stream"};
// Cap handed to libtiff for any single allocation it makes: 1 << 30 bytes.
constexpr tmsize_t kMaxLibraryAlloc = tmsize_t(1) << 30;
// Caps on the directories read when all are selected and on a caller's list length; larger counts
// are cut to these, not refused.
constexpr uint32_t kMaxDirectories = 65536;
constexpr uint32_t kMaxListLength = 65536;
// Raw bits of one pixel we are prepared to buffer (five 64-bit samples).
constexpr uint64_t kMaxPixelBits = 320;

// --- the memory client ---

struct MemoryIn {
  // The file's bytes, size long; pos is the offset libtiff last set through memSeek and advanced
  // by memRead.
  const uint8_t* data;
  uint64_t size;
  uint64_t pos;
  // Count of libtiff errors reported on this handle through onError.
  uint32_t errors;
  // A large file of a reduced load: libtiff reads it here, in pieces;
  // `data` then holds only its first bytes, for the metadata walks.
  FileStream* stream = nullptr;
};

// libtiff's read callback. From memory it copies n bytes at pos and advances; a read reaching past
// the end returns 0 and leaves pos unchanged, so libtiff sees a failed read, never a partial one.
// In stream mode it seeks the stream to pos and returns the count actually read, which may be
// short.
tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<MemoryIn*>(h);
  if (m->stream) {
    if (n < 0 || !m->stream->seek(m->pos)) return 0;
    const size_t got = m->stream->read(buf, size_t(n));
    m->pos += got;
    return tmsize_t(got);
  }
  if (n < 0 || m->pos > m->size || uint64_t(n) > m->size - m->pos) return 0;
  std::memcpy(buf, m->data + m->pos, size_t(n));
  m->pos += uint64_t(n);
  return n;
}
// Writes always report 0 bytes: the handle is opened read-only.
tmsize_t memNoWrite(thandle_t, void*, tmsize_t) { return 0; }
// Moves pos without bounds checks; memRead refuses reads that start past the end. SEEK_END
// measures from the stream's size in stream mode; any other whence fails and leaves pos alone.
toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemoryIn*>(h);
  switch (whence) {
    case SEEK_SET: m->pos = off; break;
    case SEEK_CUR: m->pos += off; break;
    case SEEK_END: m->pos = (m->stream ? m->stream->size() : m->size) + off; break;
    default: return toff_t(-1);
  }
  return m->pos;
}
// Closing does nothing: MemoryIn and its stream belong to the caller.
int memClose(thandle_t) { return 0; }
toff_t memSize(thandle_t h) {
  const auto* m = static_cast<MemoryIn*>(h);
  return m->stream ? m->stream->size() : m->size;
}
// Mapping is always declined, so libtiff reads through memRead instead of a mapped view.
int memMap(thandle_t, void**, toff_t*) { return 0; }
void memUnmap(thandle_t, void*, toff_t) {}

// Per-handle error handler installed by openMemory: counts the error and returns 1 so libtiff does
// not pass it on to its process-wide handler.
int onError(TIFF*, void* user, const char*, const char*, va_list) {
  ++static_cast<MemoryIn*>(user)->errors;
  return 1;
}
// Warnings are absorbed the same way, without counting.
int onWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Deleter that lets unique_ptr close the handle on every return path of TiffRead.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens a read-only handle over in with the allocation cap and per-handle handlers; in must
// outlive the handle. Yields an empty handle when the options can't be allocated or libtiff
// rejects the file; the options object is freed once the open call returns.
TiffHandle openMemory(MemoryIn* in) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  if (!opts) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, kMaxLibraryAlloc);
  TIFFOpenOptionsSetErrorHandlerExtR(opts, onError, in);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, onWarning, in);
  TIFF* t = TIFFClientOpenExt("mem", "r", in, memRead, memNoWrite, memSeek, memClose, memSize, memMap, memUnmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffHandle(t);
}

// --- what a directory holds and how its pixels become a page ---

enum class Layout {
  kIndexed,     // one sample of at most 8 bits kept as is: grey, bilevel, palette
  kGrey,        // one sample of more than 8 bits brought to 8
  kWidePalette, // palette indices of more than 8 bits, looked up into 24 bits
  kGreyAlpha,   // grey and alpha, 32 bits
  kRgb,         // red, green, blue (and alpha), 24 or 32 bits
  kCmyk,        // separated, 24 or 32 bits
  kRgbaImage,   // YCbCr through libtiff's own conversion
};

// Geometry and sample description of the current directory plus the Layout and page depth classify
// chooses. extraTypes points into libtiff's storage, valid only while that directory stays
// current.
struct Directory {
  uint32_t width = 0, height = 0;
  // Defaults are the TIFF ones for absent tags (1 bit, 1 sample, no compression, unsigned
  // integers); classify overwrites them.
  uint16_t photometric = 0, bps = 1, spp = 1, compression = 1, planar = PLANARCONFIG_CONTIG, format = 1;
  uint16_t extraCount = 0;
  const uint16_t* extraTypes = nullptr;
  bool alpha = false, associated = false;
  Layout layout = Layout::kIndexed;
  // Bits per pixel of the page: 1, 4, 8, 24 or 32.
  int32_t depth = 0;
  bool tiled = false;
};

// Maps the Compression tag value to the page's compression kind; values not listed report none.
int32_t compressionKind(uint16_t c) {
  switch (c) {
    case 2: return kCompressHuffmanRle;
    case 3: return kCompressFax3;
    case 4: return kCompressFax4;
    case 5: return kCompressLzw;
    case 6: case 7: return kCompressJpeg;
    case 8: case 32946: return kCompressDeflate;
    case 32773: return kCompressPackbits;
    case 34661: return kCompressJbig;
    case 34676: case 34677: return kCompressSgiLog;
    case 34712: return kCompressWavelet;
    case 50001: return kCompressVp8;
    default: return kCompressNone;
  }
}

// Depth of a page that keeps samples of at most 8 bits as they are: 1 bit stays 1, 2 to 4 bits go
// to 4, 5 to 8 go to 8.
int32_t smallDepth(uint16_t bps) { return bps == 1 ? 1 : bps <= 4 ? 4 : 8; }

// Whether the current directory itself holds a tag (libtiff fills in some
// missing ones, ExtraSamples among them).
bool directoryHasTag(TIFF* tif, const uint8_t* data, uint64_t size, uint16_t tag) {
  // Walks the raw entries at libtiff's current directory offset: an entry count of 2 bytes (8 in
  // BigTIFF), then entries of 12 or 20 bytes whose first 2 bytes are the tag. At most 65536
  // entries are checked, and a DataError while walking gives false.
  try {
    ByteReader in(data, size_t(size));
    const bool big = TIFFIsBigTIFF(tif) != 0, be = TIFFIsBigEndian(tif) != 0;
    in.seek(TIFFCurrentDirOffset(tif));
    const uint64_t count = big ? (be ? in.u64be() : in.u64le()) : (be ? in.u16be() : in.u16le());
    const uint64_t entry = big ? 20 : 12;
    for (uint64_t i = 0; i < count && i < 65536; ++i) {
      const uint16_t t = be ? in.u16be() : in.u16le();
      if (t == tag) return true;
      in.skip(entry - 2);
    }
  } catch (const DataError&) {
  }
  return false;
}

// Fills the layout and depth; 0 or the error code of a refusal.
int32_t classify(TIFF* tif, const MemoryIn& in, Directory* d) {
  // TIFFGetFieldDefaulted leaves a field's initial value when no value is found; Photometric has
  // no default, and its absence refuses the directory.
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &d->bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &d->spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &d->compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &d->planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &d->format);
  TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &d->extraCount, &d->extraTypes);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &d->photometric)) return kErrUnsupported;
  // Zero bits or samples per pixel are raised to 1 so row sizes and sample loops never work with
  // 0.
  d->bps = std::max<uint16_t>(d->bps, 1);
  d->spp = std::max<uint16_t>(d->spp, 1);
  d->tiled = TIFFIsTiled(tif) != 0;
  // Only the first extra sample decides whether there is alpha and whether colour is premultiplied
  // by it.
  if (d->extraCount && d->extraTypes) {
    d->alpha = d->extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || d->extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    d->associated = d->extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
  }
  switch (d->photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      // Grey with an alpha extra sample becomes 32-bit grey-alpha; grey of up to 8 bits keeps its
      // packing; wider grey is scaled to 8 bits.
      if (d->alpha && d->spp >= 2) {
        d->layout = Layout::kGreyAlpha;
        d->depth = 32;
      } else if (d->bps <= 8) {
        d->layout = Layout::kIndexed;
        d->depth = smallDepth(d->bps);
      } else {
        d->layout = Layout::kGrey;
        d->depth = 8;
      }
      break;
    case PHOTOMETRIC_PALETTE:
      if (d->bps <= 8) {
        d->layout = Layout::kIndexed;
        d->depth = smallDepth(d->bps);
      } else if (d->bps <= 16 && d->format != SAMPLEFORMAT_IEEEFP) {
        d->layout = Layout::kWidePalette;
        d->depth = 24;
      } else {
        return kErrColour;
      }
      break;
    case PHOTOMETRIC_RGB:
      if (d->spp < 3) return kErrColour;
      // Four samples and no ExtraSamples tag: red, green, blue and
      // associated alpha.
      if (d->spp == 4 && (d->extraCount == 0 || (d->extraCount == 1 && d->extraTypes &&
                                                 d->extraTypes[0] == EXTRASAMPLE_UNSPECIFIED &&
                                                 !directoryHasTag(tif, in.data, in.size, TIFFTAG_EXTRASAMPLES))))
        d->alpha = d->associated = true;
      d->layout = Layout::kRgb;
      // A 32-bit page needs alpha and a fourth sample; alpha is then reset to match, so a 24-bit
      // RGB page never claims alpha.
      d->depth = d->alpha && d->spp >= 4 ? 32 : 24;
      d->alpha = d->depth == 32;
      break;
    case PHOTOMETRIC_SEPARATED:
      if (d->spp < 4) return kErrColour;
      d->layout = Layout::kCmyk;
      // A fifth sample gives a 32-bit page whose fourth byte comes from it; alpha is reported only
      // when ExtraSamples marked that sample as alpha.
      d->depth = d->spp >= 5 ? 32 : 24;
      d->alpha = d->alpha && d->depth == 32;
      break;
    case PHOTOMETRIC_YCBCR:
      if (d->bps != 8 || d->spp != 3) return kErrColour;
      if (d->compression == COMPRESSION_JPEG) {
        // The JPEG library converts to red, green, blue itself.
        if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB)) return kErrInvalidData;
        d->layout = Layout::kRgb;
      } else {
        // Other YCbCr compressions go through libtiff's RGBA conversion; only 8-bit, 3-sample
        // YCbCr gets this far.
        d->layout = Layout::kRgbaImage;
      }
      d->depth = 24;
      break;
    case PHOTOMETRIC_LOGL:
      // LogL is asked of libtiff as 8-bit values and then treated as plain 8-bit grey.
      if (d->compression != COMPRESSION_SGILOG) return kErrUnsupported;
      if (!TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT)) return kErrInvalidData;
      d->bps = 8;
      d->spp = 1;
      d->format = SAMPLEFORMAT_UINT;
      d->layout = Layout::kIndexed;
      d->depth = 8;
      break;
    case PHOTOMETRIC_LOGLUV:
      // LogLuv likewise comes back as 8-bit red, green, blue triplets, contiguous data only.
      if ((d->compression != COMPRESSION_SGILOG && d->compression != COMPRESSION_SGILOG24) ||
          d->planar != PLANARCONFIG_CONTIG)
        return kErrUnsupported;
      if (!TIFFSetField(tif, TIFFTAG_SGILOGDATAFMT, SGILOGDATAFMT_8BIT)) return kErrInvalidData;
      d->bps = 8;
      d->spp = 3;
      d->format = SAMPLEFORMAT_UINT;
      d->extraCount = 0;
      d->alpha = false;
      d->layout = Layout::kRgb;
      d->depth = 24;
      break;
    default:
      return kErrUnsupported;
  }
  // Floats must be 16, 24, 32 or 64 bits, the widths SampleScale converts.
  if (d->format == SAMPLEFORMAT_IEEEFP && d->bps != 16 && d->bps != 24 && d->bps != 32 && d->bps != 64)
    return kErrColour;
  // Raw bits per pixel are capped: 5 samples of 64 bits (320) pass, 6 do not; 40 samples of 8 bits
  // also pass.
  if (d->bps > 64 || uint64_t(d->bps) * d->spp > kMaxPixelBits) return kErrColour;
  if (d->depth < 1 || d->depth > 32) return kErrColour;
  return 0;
}

// --- samples ---

float halfToFloat(uint16_t h) {
  // Rebuilds the bit pattern as a float: the exponent is rebiased from 15 to 127 and the 10-bit
  // mantissa moved to the top of float's 23. Zero keeps its sign; exponent 31 becomes infinity or
  // NaN.
  const uint32_t sign = uint32_t(h >> 15) << 31, exp = (h >> 10) & 0x1F, mant = h & 0x3FF;
  uint32_t bits;
  if (exp == 0) {
    if (mant == 0) {
      bits = sign;
    } else {
      // Subnormal: normalise.
      int e = -1;
      // Shifts the mantissa until its implicit 1 reaches bit 10, counting shifts in e. Example:
      // mant 0x200 stops after one shift with e 0, giving exponent 112 and mantissa 0, which is
      // 2^-15, the half's value.
      uint32_t m = mant;
      do {
        ++e;
        m <<= 1;
      } while (!(m & 0x400));
      bits = sign | uint32_t(127 - 15 - e) << 23 | (m & 0x3FF) << 13;
    }
  } else if (exp == 31) {
    bits = sign | 0x7F800000u | mant << 13;
  } else {
    bits = sign | (exp + 127 - 15) << 23 | mant << 13;
  }
  return std::bit_cast<float>(bits);
}

// Maps 0..1 to 0..255 by truncation: 0.5 gives 127; 1.0 and above give 255.
uint8_t floatTo8(double v) {
  if (!(v > 0)) return 0;  // negative and not-a-number
  const double s = v * 255.0;
  return s >= 255.0 ? 255 : uint8_t(s);
}

// The sample at index `i` of a row (native order for whole-byte sizes,
// most significant bit first otherwise), as an unsigned integer.
inline uint64_t rawSample(const uint8_t* row, uint64_t i, uint32_t bps) {
  // Whole-byte widths are read with memcpy or shifts in little-endian order, as the static_assert
  // requires. Other widths are gathered bit by bit from the row's first bit, most significant
  // first: bps 2 with i 3 reads bits 6 and 7 of byte 0.
  switch (bps) {
    case 8: return row[i];
    case 16: { uint16_t v; std::memcpy(&v, row + 2 * i, 2); return v; }
    case 24: { const uint8_t* p = row + 3 * i; return p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16; }
    case 32: { uint32_t v; std::memcpy(&v, row + 4 * i, 4); return v; }
    case 64: { uint64_t v; std::memcpy(&v, row + 8 * i, 8); return v; }
    default: {
      const uint64_t bit = i * bps;
      uint64_t v = 0;
      for (uint32_t b = 0; b < bps; ++b) {
        const uint64_t at = bit + b;
        v = (v << 1) | ((row[at >> 3] >> (7 - (at & 7))) & 1);
      }
      return v;
    }
  }
}

// Converts one raw sample of bps bits and the given format to 8 bits.
struct SampleScale {
  uint32_t bps;
  uint16_t format;
  bool keepSmall;  // values of at most 8 bits stay as they are

  // Integers of 8 bits pass unchanged, widths up to 24 are rescaled to the full range, and wider
  // ones keep their top 8 bits. Examples: 12-bit 4095 gives 255 and 2048 gives 127; 4-bit 8 gives
  // 136; 32-bit 0x80000000 gives 128.
  uint8_t operator()(uint64_t v) const {
    if (format == SAMPLEFORMAT_IEEEFP) {
      switch (bps) {
        case 16: return floatTo8(halfToFloat(uint16_t(v)));
        case 24: {
          // 24-bit floats: sign, 7-bit exponent (bias 63), 16-bit mantissa.
          const uint32_t sign = uint32_t(v >> 23) & 1, exp = uint32_t(v >> 16) & 0x7F, mant = uint32_t(v) & 0xFFFF;
          // Negatives and zero exponents give 0; the top exponent gives 255 for infinity and 0 for
          // NaN. Exponent 62 with mantissa 0 is 0.5, which floatTo8 turns into 127.
          if (sign || exp == 0) return 0;
          if (exp == 0x7F) return mant ? 0 : 255;
          return floatTo8(std::ldexp(1.0 + mant / 65536.0, int(exp) - 63));
        }
        case 32: return floatTo8(std::bit_cast<float>(uint32_t(v)));
        // 64-bit samples are read as double.
        default: return floatTo8(std::bit_cast<double>(v));
      }
    }
    if (bps == 8 || (bps < 8 && keepSmall)) return uint8_t(v);
    if (bps <= 24) return uint8_t(v * 255 / ((uint64_t(1) << bps) - 1));
    return uint8_t(v >> (bps - 8));
  }
};

// --- obtaining file rows ---

// Delivers each file row as one buffer per plane.  Read failures zero-fill
// and are remembered so that the rest of a broken strip is not retried row
// by row.
class RowSource {
 public:
  // d must outlive the source, and prepare must succeed before row is called.
  RowSource(TIFF* tif, const Directory& d) : tif_(tif), d_(d) {}

  // Sizes the buffers; false when the geometry is unusable (code in *error).
  bool prepare(int32_t* error) {
    // Planar-separate data has one buffer per sample, each with one sample per pixel; contiguous
    // data has one buffer with all samples interleaved.
    planes_ = d_.planar == PLANARCONFIG_SEPARATE ? d_.spp : 1;
    const uint64_t samplesPerPlane = planes_ == 1 ? d_.spp : 1;
    if (d_.layout == Layout::kRgbaImage) {
      // RGBA conversion rows are 4 bytes per pixel whatever the file's samples.
      rowBytes_ = uint64_t(d_.width) * 4;
    } else {
      // Rows round up to whole bytes: width 10, 3 samples of 1 bit is 30 bits, 4 bytes.
      rowBytes_ = (uint64_t(d_.width) * samplesPerPlane * d_.bps + 7) / 8;
    }
    // Three ways to read: whole tiles; whole strips for RGBA conversion, separate planes and JBIG;
    // or otherwise one scanline at a time.
    if (d_.tiled) {
      uint32_t tw = 0, tl = 0;
      TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw);
      TIFFGetField(tif_, TIFFTAG_TILELENGTH, &tl);
      if (!tw || !tl) return refuse(error, kErrInvalidData);
      const uint64_t area = uint64_t(tw) * tl;
      // Tile area is capped at four times the image area or 1 << 20 pixels, whichever is larger: a
      // 100 by 100 image allows 1024 by 1024 tiles but refuses 2048 by 1024.
      const uint64_t allowed = std::max<uint64_t>(uint64_t(4) * d_.width * d_.height, uint64_t(1) << 20);
      if (area > allowed) return refuse(error, kErrSize);
      tileWidth_ = tw;
      bandRows_ = tl;
      if (d_.layout == Layout::kRgbaImage) {
        // RGBA tiles arrive as 32-bit pixels, tile length rows of them.
        tileRowBytes_ = uint64_t(tw) * 4;
        tileBytes_ = area * 4;
      } else {
        tileRowBytes_ = (uint64_t(tw) * samplesPerPlane * d_.bps + 7) / 8;
        tileBytes_ = uint64_t(TIFFTileSize64(tif_));
        // Each tile must hold tile length rows of tileRowBytes_, the amount fillBand copies out of
        // it.
        if (tileBytes_ < tileRowBytes_ * tl) return refuse(error, kErrInvalidData);
      }
    } else if (d_.layout == Layout::kRgbaImage || planes_ > 1 || wholeStrips()) {
      uint32_t rps = 0;
      TIFFGetFieldDefaulted(tif_, TIFFTAG_ROWSPERSTRIP, &rps);
      // Rows per strip is clamped to 1..height, so an absent or huge value makes one band cover
      // the page.
      bandRows_ = std::clamp<uint32_t>(rps, 1, d_.height);
      if (d_.layout != Layout::kRgbaImage) {
        const uint64_t strip = uint64_t(TIFFStripSize64(tif_));
        // Each strip must hold a full band of rows.
        if (strip < rowBytes_ * bandRows_) return refuse(error, kErrInvalidData);
      }
    } else {
      bandRows_ = 1;
      const uint64_t line = uint64_t(TIFFScanlineSize64(tif_));
      // libtiff's scanline may exceed the computed row by up to 64 bytes; the buffer takes the
      // larger so TIFFReadScanline has room, while converters read only rowBytes_.
      if (line == 0 || line > rowBytes_ + 64) return refuse(error, kErrInvalidData);
      scanlineBytes_ = std::max(line, rowBytes_);
    }
    // All buffers together are capped at 2 GiB before anything is allocated, with the sums done in
    // 64 bits.
    const uint64_t band = std::max(rowBytes_ * bandRows_, scanlineBytes_) * planes_ + tileBytes_;
    if (band > (uint64_t(1) << 31)) return refuse(error, kErrSize);
    try {
      bands_.resize(planes_);
      for (auto& b : bands_) b.assign(size_t(std::max(rowBytes_ * bandRows_, scanlineBytes_)), 0);
      if (tileBytes_) tile_.assign(size_t(tileBytes_), 0);
    } catch (const std::bad_alloc&) {
      return refuse(error, kErrNoMemory);
    }
    // One pointer per plane into bands_, set by row.
    rows_.assign(planes_, nullptr);
    return true;
  }

  // The row buffers of file row y (rows are asked for in order); false when
  // a read failed (the row is zero-filled).
  bool row(uint32_t y) {
    // Scanline mode reads row y directly; every other mode fills a band when y enters a new one
    // and then points into it.
    bool ok = true;
    if (bandRows_ == 1 && !d_.tiled && d_.layout != Layout::kRgbaImage && planes_ == 1 && !wholeStrips()) {
      const uint32_t strip = TIFFComputeStrip(tif_, y, 0);
      // Once a strip has failed, its remaining rows are zero-filled without calling libtiff again.
      if (strip == failedStrip_ || TIFFReadScanline(tif_, bands_[0].data(), y, 0) < 0) {
        failedStrip_ = strip;
        std::memset(bands_[0].data(), 0, bands_[0].size());
        ok = false;
      }
      rows_[0] = bands_[0].data();
      return ok;
    }
    const uint32_t band = y / bandRows_;
    // currentBand_ starts at UINT32_MAX so the first call fills band 0; every change of band
    // refills, so rows are cheap only when asked for in rising order.
    if (band != currentBand_) {
      currentBand_ = band;
      bandOk_ = fillBand(band * bandRows_);
    }
    const uint32_t inBand = y - band * bandRows_;
    for (uint32_t p = 0; p < planes_; ++p) {
      if (d_.layout == Layout::kRgbaImage) {
        // libtiff's raster runs from the bottom row of the band up.
        rows_[p] = bands_[p].data() + (bandHeight_ - 1 - inBand) * rowBytes_;
      } else {
        rows_[p] = bands_[p].data() + inBand * rowBytes_;
      }
    }
    // A band's failure is reported again for each of its rows.
    return bandOk_;
  }

  // The pointer is valid until the next call to row.
  const uint8_t* plane(uint32_t p) const { return rows_[p]; }
  uint32_t planes() const { return planes_; }

 private:
  // JBIG decodes a whole strip at once, never row by row.
  bool wholeStrips() const { return d_.compression == COMPRESSION_JBIG; }

  static bool refuse(int32_t* error, int32_t code) {
    *error = code;
    return false;
  }

  // Zeroes the band first so anything a failed read leaves unwritten is 0. bandHeight_ is short
  // only for the last band: height 100 with 16 rows per strip gives 4 rows at y0 96.
  bool fillBand(uint32_t y0) {
    bool ok = true;
    bandHeight_ = std::min<uint32_t>(bandRows_, d_.height - y0);
    for (auto& b : bands_) std::memset(b.data(), 0, b.size());
    if (d_.tiled) {
      // Every tile across the band is read per plane; edge tiles give only cols columns and
      // bandHeight_ rows.
      for (uint32_t p = 0; p < planes_; ++p)
        for (uint32_t x = 0; x < d_.width; x += tileWidth_) {
          const uint32_t cols = std::min<uint32_t>(tileWidth_, d_.width - x);
          if (d_.layout == Layout::kRgbaImage) {
            auto* raster = reinterpret_cast<uint32_t*>(tile_.data());
            if (!TIFFReadRGBATile(tif_, x, y0, raster)) {
              ok = false;
              continue;
            }
            // Tile row r sits at raster row (tile length - 1 - r); the band
            // is stored bottom row first as well.
            for (uint32_t r = 0; r < bandHeight_; ++r)
              std::memcpy(bands_[0].data() + (bandHeight_ - 1 - r) * rowBytes_ + uint64_t(x) * 4,
                          tile_.data() + (uint64_t(bandRows_) - 1 - r) * tileRowBytes_, size_t(cols) * 4);
            continue;
          }
          // A failed tile only leaves its area zero; the remaining tiles are still read.
          if (TIFFReadTile(tif_, tile_.data(), x, y0, 0, uint16_t(p)) < 0) {
            ok = false;
            continue;
          }
          const uint64_t samples = planes_ == 1 ? d_.spp : 1;
          // Samples of under a byte can put a tile's left edge mid-byte: 1-bit grey in 12-wide
          // tiles puts the second tile at bit 12, so bits are ORed in one at a time, which is
          // enough on a zeroed band.
          const uint64_t bitStart = uint64_t(x) * samples * d_.bps, bits = uint64_t(cols) * samples * d_.bps;
          for (uint32_t r = 0; r < bandHeight_; ++r) {
            uint8_t* dst = bands_[p].data() + r * rowBytes_;
            const uint8_t* src = tile_.data() + r * tileRowBytes_;
            if (bitStart % 8 == 0 && bits % 8 == 0) {
              std::memcpy(dst + bitStart / 8, src, size_t(bits / 8));
            } else {
              for (uint64_t b = 0; b < bits; ++b) {
                const uint64_t to = bitStart + b;
                if ((src[b >> 3] >> (7 - (b & 7))) & 1) dst[to >> 3] |= uint8_t(0x80 >> (to & 7));
              }
            }
          }
        }
      return ok;
    }
    if (d_.layout == Layout::kRgbaImage) {
      // The RGBA conversion fills the band with 32-bit pixels in one call.
      return TIFFReadRGBAStrip(tif_, y0, reinterpret_cast<uint32_t*>(bands_[0].data())) != 0;
    }
    for (uint32_t p = 0; p < planes_; ++p) {
      // Each plane has its own strip for the same rows; only rowBytes_ times bandHeight_ bytes are
      // decoded.
      const uint32_t strip = TIFFComputeStrip(tif_, y0, uint16_t(p));
      if (TIFFReadEncodedStrip(tif_, strip, bands_[p].data(), tmsize_t(rowBytes_ * bandHeight_)) < 0) ok = false;
    }
    return ok;
  }

  TIFF* tif_;
  const Directory& d_;
  uint32_t planes_ = 1, bandRows_ = 1, bandHeight_ = 1, tileWidth_ = 0;
  uint64_t rowBytes_ = 0, scanlineBytes_ = 0, tileRowBytes_ = 0, tileBytes_ = 0;
  // UINT32_MAX in both means no band read yet and no strip failed.
  uint32_t currentBand_ = UINT32_MAX, failedStrip_ = UINT32_MAX;
  bool bandOk_ = true;
  std::vector<std::vector<uint8_t>> bands_;
  std::vector<uint8_t> tile_;
  std::vector<const uint8_t*> rows_;
};

// --- one page ---

struct Reader {
  CodecRegistry* registry;
  LoadRequest* req;
  uint32_t flags;
  MemoryIn in;
  // Borrowed from the handle TiffRead owns.
  TIFF* tif;
  // The Exif block is rebuilt from the whole file once per load and added to every page.
  bool exifBuilt = false;
  std::vector<uint8_t> exif;
  bool stop = false;  // out of memory or aborted: no further pages
  int32_t wantWidth = 0, wantHeight = 0;  // a reduced load's box
  bool sizeReported = false;              // the first page's full size is in the request
};

struct Colormap {
  // The colour map rescaled to 8 bits, 2^bps entries per component.
  std::vector<uint8_t> r, g, b;  // 8-bit components
};

// The ColorMap scaled to 8 bits: as 16-bit values unless every component of
// the whole map fits in 8 bits (files that wrote 8-bit values).
bool readColormap(TIFF* tif, uint32_t bps, Colormap* out) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (bps > 16 || !TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b) return false;
  // libtiff's arrays are read for 2^bps entries. If any component exceeds 255 all are scaled from
  // 16 bits, so 65535 gives 255 and 32768 gives 127; otherwise values are copied as they are.
  const size_t n = size_t(1) << bps;
  bool sixteen = false;
  for (size_t i = 0; i < n && !sixteen; ++i) sixteen = r[i] > 255 || g[i] > 255 || b[i] > 255;
  auto scale = [sixteen](uint16_t v) { return uint8_t(sixteen ? uint32_t(v) * 255 / 65535 : v); };
  out->r.resize(n);
  out->g.resize(n);
  out->b.resize(n);
  for (size_t i = 0; i < n; ++i) {
    out->r[i] = scale(r[i]);
    out->g[i] = scale(g[i]);
    out->b[i] = scale(b[i]);
  }
  return true;
}

// Writes v into a row packed at 1, 4 or 8 bits per pixel, keeping the byte's other pixels; at 4
// bits even x takes the high nibble, and depth 1 stores only v's low bit.
void storeSmall(uint8_t* row, uint32_t x, int32_t depth, uint32_t v) {
  switch (depth) {
    case 1:
      if (v & 1) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
      else row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
      break;
    case 4:
      row[x >> 1] = (x & 1) ? uint8_t((row[x >> 1] & 0xF0) | (v & 0x0F)) : uint8_t((row[x >> 1] & 0x0F) | (v << 4));
      break;
    default: row[x] = uint8_t(v);
  }
}

// Undoes premultiplied alpha with rounding, capped at 255, and zero alpha gives 0. Example: c 64,
// a 128 gives (16320 + 64) / 128 = 128.
uint8_t unpremultiply(uint8_t c, uint8_t a) {
  if (a == 0) return 0;
  if (a == 255) return c;
  return uint8_t(std::min<uint32_t>(255, (uint32_t(c) * 255 + a / 2) / a));
}

// Whole-page decoding state for one directory.
class PageDecoder {
 public:
  // h and v are the horizontal and vertical resolutions; with aspect set, file rows are spread
  // over the page's corrected height.
  PageDecoder(Reader& r, const Directory& d, ImageRecord* page, uint32_t h, uint32_t v, bool aspect)
      : r_(r), d_(d), page_(page), h_(h), v_(v), aspect_(aspect), src_(r.tif, d) {}

  // Makes the page a reduced one, filled by averaging blocks of `factor`
  // rows as they are decoded (see reducedSamples).
  bool reduceBy(uint32_t factor, int samples) {
    // line_ holds one converted file row; its being non-empty is what sends run to runReduced.
    line_.assign(size_t(d_.width) * size_t(samples), 0);
    return reducer_.start(page_, d_.width, d_.height, factor, samples);
  }

  // Expected order is openTransform, run, closeTransform. Every file row is read in order, and the
  // page stops early only on a failed prepare, lack of memory or a stop from RowProgress.
  void run() {
    int32_t error = 0;
    if (!src_.prepare(&error)) {
      Fail(r_.req, error);
      // Only lack of memory stops later pages; other refusals fail just this page.
      if (error == kErrNoMemory) r_.stop = true;
      return;
    }
    const uint32_t pageHeight = uint32_t(page_->header.height);
    if (d_.layout == Layout::kWidePalette && !readColormap(r_.tif, d_.bps, &map_)) {
      Fail(r_.req, kErrInvalidData);
      return;
    }
    // 16-bit integer grey is stretched: raw values of every page row are kept and, once all are
    // known, rescaled from their own minimum to maximum.
    stretch_ = d_.layout == Layout::kGrey && d_.bps == 16 && d_.format != SAMPLEFORMAT_IEEEFP;
    if (!line_.empty()) {
      runReduced();
      return;
    }
    try {
      // kept_ holds one raw value per page pixel; cmyk_ holds up to 5 samples per pixel for the
      // transform, so openTransform must come before run.
      if (stretch_) kept_.assign(size_t(page_->header.width) * pageHeight, 0);
      if (d_.layout == Layout::kCmyk && transformOpen_) cmyk_.resize(size_t(d_.width) * 5);
    } catch (const std::bad_alloc&) {
      Fail(r_.req, kErrNoMemory);
      r_.stop = true;
      return;
    }
    for (uint32_t y = 0; y < d_.height; ++y) {
      // With non-square pixels, file row y covers page rows y*h/v up to (y+1)*h/v. Example: h 300,
      // v 150 sends row 5 to page rows 10 and 11; h 150, v 300 sends row 0 nowhere and row 1 to
      // page row 0.
      uint64_t first = y, last = uint64_t(y) + 1;
      if (aspect_) {
        first = uint64_t(y) * h_ / v_;
        last = std::min<uint64_t>((uint64_t(y) + 1) * h_ / v_, pageHeight);
      }
      // A row that maps to no page row is still fetched, so reads stay in order and a failed read
      // is still reported.
      if (first >= last) {
        if (!src_.row(y)) Fail(r_.req, kErrRead);
        continue;
      }
      if (!src_.row(y)) Fail(r_.req, kErrRead);
      // convert fills the first covered page row; the others are copies, with kept raw values
      // copied too so the stretch sees every page row.
      uint8_t* out = ImageRow(page_, int32_t(first));
      convert(out, uint32_t(first));
      for (uint64_t p = first; p < last; ++p) {
        if (p != first) {
          std::memcpy(ImageRow(page_, int32_t(p)), out, ImageRowBytes(page_));
          if (stretch_)
            std::memcpy(&kept_[size_t(p) * d_.width], &kept_[size_t(first) * d_.width], size_t(d_.width) * 2);
        }
        // Progress is reported per page row; a false answer from RowProgress stops this page and
        // later ones.
        if (!RowProgress(r_.req, r_.flags, page_, uint32_t(p), pageHeight - 1)) {
          r_.stop = true;
          return;
        }
      }
    }
    // keptMin 1000 and keptMax 3000 give range 2000, so raw 2000 becomes 127. A flat image keeps
    // the first pass's scaled values.
    if (stretch_ && keptMax_ > keptMin_) {
      const uint32_t range = keptMax_ - keptMin_;
      for (uint32_t y = 0; y < pageHeight; ++y) {
        uint8_t* out = ImageRow(page_, int32_t(y));
        const uint16_t* s = &kept_[size_t(y) * d_.width];
        for (uint32_t x = 0; x < d_.width; ++x) {
          const uint32_t v = s[x] < keptMin_ ? 0 : std::min<uint32_t>(s[x] - keptMin_, range);
          const uint8_t g = uint8_t(v * 255 / range);
          out[x] = d_.photometric == PHOTOMETRIC_MINISWHITE ? uint8_t(255 - g) : g;
        }
      }
    }
  }

  // Every file row is converted into a line of its own and added to the
  // reducer; only the reduced page is kept.
  void runReduced() {
    // The reduced page's last row, passed to RowProgress as the total.
    const uint32_t lastRow = uint32_t(page_->header.height - 1);
    // Indexed layouts reach here only as 8-bit single samples, as reducedSamples requires, so
    // bytes are read directly.
    const bool indexed = d_.layout == Layout::kIndexed;
    if (indexed && d_.photometric == PHOTOMETRIC_PALETTE && !readColormap(r_.tif, d_.bps, &map_)) {
      Fail(r_.req, kErrInvalidData);
      return;
    }
    for (uint32_t y = 0; y < d_.height; ++y) {
      if (!src_.row(y)) Fail(r_.req, kErrRead);
      uint8_t* out = line_.data();
      if (indexed) {
        // 8-bit samples: grey as it is, palette indices looked up.
        const uint8_t* in = src_.plane(0);
        const bool minIsWhite = d_.photometric == PHOTOMETRIC_MINISWHITE;
        for (uint32_t x = 0; x < d_.width; ++x) {
          if (d_.photometric != PHOTOMETRIC_PALETTE) {
            out[x] = minIsWhite ? uint8_t(255 - in[x]) : in[x];
          } else {
            // Masking by the map size minus 1 keeps the index inside its 2^bps entries.
            const size_t i = in[x] & (map_.r.size() - 1);
            out[3 * x] = map_.b[i], out[3 * x + 1] = map_.g[i], out[3 * x + 2] = map_.r[i];
          }
        }
      } else {
        convert(out, y);
      }
      // Progress is reported only when add returns a row index of 0 or more.
      const int32_t done = reducer_.add(out);
      if (done >= 0 && !RowProgress(r_.req, r_.flags, page_, uint32_t(done), lastRow)) {
        r_.stop = true;
        return;
      }
    }
  }

  // Colour management on the page's rows (or from CMYK samples).
  void openTransform() {
    // Opens only when colour management is asked for with callbacks, the page is 24 or 32 bits and
    // the file embeds an ICC profile. CMYK pages feed CMYK samples, others their own blue, green,
    // red bytes; output is always blue, green, red with optional alpha.
    ColourManagementRequest* cms = &r_.req->colour;
    if (!(r_.flags & kLoadColourManagement) || !cms->prepare || !cms->apply) return;
    if (page_->header.bitCount != 24 && page_->header.bitCount != 32) return;
    uint32_t size = 0;
    const uint8_t* profile = nullptr;
    if (!TIFFGetField(r_.tif, TIFFTAG_ICCPROFILE, &size, &profile) || !profile || !size) return;
    const bool four = page_->header.bitCount == 32;
    const uint32_t input = d_.layout == Layout::kCmyk ? (four ? kCmsCmyka8 : kCmsCmyk8) : (four ? kCmsBgra8 : kCmsBgr8);
    if (cms->prepare(cms, profile, size, input, four ? kCmsBgra8 : kCmsBgr8)) {
      transformOpen_ = true;
      r_.req->resultFlags |= kReadColourManaged;
    }
  }
  bool transformed() const { return transformOpen_; }
  // Releases through the request's callback; does nothing when no transform is open.
  void closeTransform() {
    if (transformOpen_ && r_.req->colour.release) r_.req->colour.release(&r_.req->colour);
    transformOpen_ = false;
  }

 private:
  // Sample s of pixel x of the current file row.
  uint64_t sample(uint32_t x, uint32_t s) const {
    // Separate planes hold one sample per pixel, so sample s is pixel x of plane s; contiguous
    // rows interleave spp samples per pixel.
    if (src_.planes() > 1) return rawSample(src_.plane(s), x, d_.bps);
    return rawSample(src_.plane(0), uint64_t(x) * d_.spp + s, d_.bps);
  }

  // Converts the current file row into one page row or reduced line in blue, green, red, alpha
  // order; pageRow indexes kept_. Paths returning early skip the final transform: indexed and grey
  // rows, and CMYK that already went through it.
  void convert(uint8_t* out, uint32_t pageRow) {
    const uint32_t w = d_.width;
    const SampleScale to8{d_.bps, d_.format, false};
    const bool minIsWhite = d_.photometric == PHOTOMETRIC_MINISWHITE;
    ColourManagementRequest* cms = &r_.req->colour;
    switch (d_.layout) {
      case Layout::kIndexed: {
        // The largest value bps can hold.
        const uint32_t top = (1u << d_.bps) - 1;
        const uint8_t* in = src_.plane(0);
        // When the page keeps the file's packing, rows are copied byte for byte and min-is-white
        // is inverted bitwise. Width 10 at 1 bit uses 2 bytes, and the last keeps only its top two
        // bits (mask 0xC0).
        if (d_.bps == uint32_t(d_.depth) && d_.spp == 1 && d_.format != SAMPLEFORMAT_IEEEFP) {
          const size_t n = ImageRowBytes(page_);
          const size_t used = (size_t(w) * d_.bps + 7) / 8;
          std::memcpy(out, in, std::min(n, used));
          if (minIsWhite)
            for (size_t i = 0; i < used; ++i) out[i] = uint8_t(~out[i]);
          // Bits past the last pixel stay zero.
          if (d_.bps < 8 && (size_t(w) * d_.bps) % 8) out[used - 1] &= uint8_t(0xFF << (8 - (size_t(w) * d_.bps) % 8));
          return;
        }
        // Otherwise (widths 2, 3 and 5 to 7, extra samples, floats) each value goes through
        // storeSmall; floats become 0 and min-is-white reverses within the range, so at 2 bits 1
        // becomes 2.
        for (uint32_t x = 0; x < w; ++x) {
          uint32_t v = uint32_t(sample(x, 0));
          if (d_.format == SAMPLEFORMAT_IEEEFP) v = 0;
          v &= top;
          storeSmall(out, x, d_.depth, minIsWhite ? top - v : v);
        }
        return;
      }
      case Layout::kGrey:
        for (uint32_t x = 0; x < w; ++x) {
          const uint64_t raw = sample(x, 0);
          uint8_t g = to8(raw);
          // Raw 16-bit values are kept with the running minimum and maximum for the stretch run
          // applies afterwards.
          if (stretch_) {
            const uint16_t s = uint16_t(raw);
            kept_[size_t(pageRow) * w + x] = s;
            keptMin_ = std::min<uint32_t>(keptMin_, s);
            keptMax_ = std::max<uint32_t>(keptMax_, s);
          }
          out[x] = minIsWhite ? uint8_t(255 - g) : g;
        }
        return;
      case Layout::kWidePalette:
        for (uint32_t x = 0; x < w; ++x) {
          const size_t i = size_t(sample(x, 0)) & (map_.r.size() - 1);
          out[3 * x] = map_.b[i];
          out[3 * x + 1] = map_.g[i];
          out[3 * x + 2] = map_.r[i];
        }
        break;
      case Layout::kGreyAlpha:
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t g = to8(sample(x, 0));
          const uint8_t a = to8(sample(x, 1));
          if (minIsWhite) g = uint8_t(255 - g);
          if (d_.associated) g = unpremultiply(g, a);
          out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = g;
          out[4 * x + 3] = a;
        }
        break;
      case Layout::kRgb: {
        const bool four = d_.depth == 32;
        const uint32_t step = four ? 4 : 3;
        // 8-bit integer contiguous rows are swizzled directly, stepping spp samples so unused
        // extra samples are skipped; out is then wound back for the premultiply pass.
        if (d_.bps == 8 && src_.planes() == 1 && d_.format != SAMPLEFORMAT_IEEEFP) {
          const uint8_t* in = src_.plane(0);
          const uint32_t spp = d_.spp;
          for (uint32_t x = 0; x < w; ++x, in += spp, out += step) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (four) out[3] = in[3];
          }
          out -= size_t(step) * w;
        } else {
          for (uint32_t x = 0; x < w; ++x) {
            out[step * x] = to8(sample(x, 2));
            out[step * x + 1] = to8(sample(x, 1));
            out[step * x + 2] = to8(sample(x, 0));
            if (four) out[step * x + 3] = to8(sample(x, 3));
          }
        }
        // Premultiplied colour is divided by alpha after scaling.
        if (four && d_.associated)
          for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = out + 4 * x;
            p[0] = unpremultiply(p[0], p[3]);
            p[1] = unpremultiply(p[1], p[3]);
            p[2] = unpremultiply(p[2], p[3]);
          }
        break;
      }
      case Layout::kCmyk: {
        const bool four = d_.depth == 32;
        const uint32_t step = four ? 4 : 3;
        // With a transform, the 8-bit CMYK samples (and fifth) go straight to it, and its output
        // is the page row.
        if (transformOpen_) {
          const uint32_t n = four ? 5 : 4;
          for (uint32_t x = 0; x < w; ++x)
            for (uint32_t s = 0; s < n; ++s) cmyk_[size_t(x) * n + s] = to8(sample(x, s));
          cms->apply(cms, cmyk_.data(), out, w);
          return;
        }
        // Without one, each channel is (255 - ink) * (255 - k) / 255: cyan 0 with black 128 gives
        // red 127.
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t c = to8(sample(x, 0)), m = to8(sample(x, 1)), yy = to8(sample(x, 2)),
                         k = to8(sample(x, 3));
          out[step * x] = uint8_t((255 - yy) * (255 - k) / 255);
          out[step * x + 1] = uint8_t((255 - m) * (255 - k) / 255);
          out[step * x + 2] = uint8_t((255 - c) * (255 - k) / 255);
          if (four) out[step * x + 3] = to8(sample(x, 4));
        }
        break;
      }
      case Layout::kRgbaImage: {
        const uint8_t* in = src_.plane(0);
        for (uint32_t x = 0; x < w; ++x) {
          // libtiff's RGBA pixels sit in memory as red, green, blue, alpha bytes; they are swapped
          // to blue, green, red and alpha is dropped.
          out[3 * x] = in[4 * x + 2];
          out[3 * x + 1] = in[4 * x + 1];
          out[3 * x + 2] = in[4 * x];
        }
        break;
      }
    }
    // The remaining colour layouts run the transform in place on the page row.
    if (transformOpen_) cms->apply(cms, out, out, w);
  }

  Reader& r_;
  const Directory& d_;
  ImageRecord* page_;
  uint32_t h_, v_;
  bool aspect_;
  RowSource src_;
  Colormap map_;
  bool stretch_ = false;
  bool transformOpen_ = false;
  std::vector<uint16_t> kept_;
  // Start values so the first sample sets both.
  uint32_t keptMin_ = UINT32_MAX, keptMax_ = 0;
  std::vector<uint8_t> cmyk_;
  RowReducer reducer_;
  std::vector<uint8_t> line_;  // one converted file row of a reduced page
};

// The 8-bit samples of a directory's rows a reduced page averages: 1 grey,
// 3 colour, 4 colour and alpha; 0 for layouts read whole (packed indices
// of fewer than 8 bits, 16-bit grey stretched over its range, 32-bit rows
// without alpha).
int reducedSamples(const Directory& d) {
  // Examples: an 8-bit palette gives 3, since indices are looked up into colour; 12-bit grey gives
  // 1; CMYK with alpha gives 4, with a fifth non-alpha sample 0.
  switch (d.layout) {
    case Layout::kIndexed:
      if (d.bps != 8 || d.spp != 1 || d.planar != PLANARCONFIG_CONTIG || d.format == SAMPLEFORMAT_IEEEFP) return 0;
      return d.photometric == PHOTOMETRIC_PALETTE ? 3 : 1;
    case Layout::kGrey:
      return d.bps == 16 && d.format != SAMPLEFORMAT_IEEEFP ? 0 : 1;
    default:
      if (d.depth == 24) return 3;
      return d.depth == 32 && d.alpha ? 4 : 0;
  }
}

// The bytes another codec reads for a directory: the JPEG interchange
// stream when an old-style JPEG file names one, else the first strip; both
// checked against the data.
bool embeddedRange(TIFF* tif, const MemoryIn& in, uint16_t compression, uint64_t* off, uint64_t* len) {
  // Old-style JPEG may name its stream by offset and length; both must be non-zero and lie inside
  // the bytes.
  if (compression == COMPRESSION_OJPEG) {
    uint64_t at = 0, n = 0;
    if (TIFFGetField(tif, TIFFTAG_JPEGIFOFFSET, &at) && TIFFGetField(tif, TIFFTAG_JPEGIFBYTECOUNT, &n) && at && n &&
        at < in.size && n <= in.size - at) {
      *off = at;
      *len = n;
      return true;
    }
  }
  // Otherwise strip or tile 0 is used; it must be non-empty and lie within the bytes.
  if (TIFFNumberOfStrips(tif) == 0 && TIFFNumberOfTiles(tif) == 0) return false;
  int err = 0;
  const uint64_t at = TIFFGetStrileOffsetWithErr(tif, 0, &err);
  if (err) return false;
  const uint64_t n = TIFFGetStrileByteCountWithErr(tif, 0, &err);
  if (err || n == 0 || at >= in.size || n > in.size - at) return false;
  *off = at;
  *len = n;
  return true;
}

// Reads a directory through another codec by name.  Returns true when it
// took the directory (page or error recorded), false to decode it here.
bool readThroughCodec(Reader& r, const Directory& d, ImageRecord** page) {
  // Candidates are old-style JPEG, JBIG and compression 34712, for which either of two names will
  // do; the first name whose registered codec has both probe and read is used.
  std::vector<const char*> names;
  if (d.compression == COMPRESSION_OJPEG) names = {kJpegCodecName};
  else if (d.compression == COMPRESSION_JBIG) names = {kJbigCodecName};
  else if (d.compression == 34712) names = {kJp2CodecNames[0], kJp2CodecNames[1]};
  else return false;
  const CodecEntry* codec = nullptr;
  for (const char* n : names)
    if (r.registry && (codec = FindCodecByName(r.registry, n)) && codec->probe && codec->read) break;
    else codec = nullptr;
  uint64_t off = 0, len = 0;
  const bool haveRange = embeddedRange(r.tif, r.in, d.compression, &off, &len);
  // The JPEG start-of-image bytes at the range's start decide; without them or the codec, libtiff
  // decodes the directory.
  if (d.compression == COMPRESSION_OJPEG) {
    // Only a whole JPEG stream is the JPEG codec's; other old-style files
    // are libtiff's to decode.
    if (!codec || !haveRange || len < 2 || r.in.data[off] != 0xFF || r.in.data[off + 1] != 0xD8) return false;
  } else if (!codec) {
    // Without a codec, libtiff decodes when built with this compression; otherwise the page fails.
    if (TIFFIsCODECConfigured(d.compression)) return false;
    Fail(r.req, kErrComponents);
    return true;
  }
  if (!haveRange) {
    Fail(r.req, kErrInvalidData);
    return true;
  }
  // The sub-request copies the caller's request but points at the embedded range, starts with no
  // error or result flags, and drops read options, forced codec, identify and extension-first.
  LoadRequest sub = *r.req;
  sub.source = r.in.data + off;
  sub.sourceSize = uint32_t(len);
  sub.error = 0;
  sub.resultFlags = 0;
  const uint32_t subFlags = r.flags & ~(kLoadExtensionFirst | kLoadReadOptions | kLoadForcedCodec | kLoadIdentify);
  ImageRecord* image = nullptr;
  if (codec->probe(r.registry, &sub, subFlags)) image = codec->read(r.registry, &sub, subFlags);
  else sub.error = kErrInvalidData;
  // Its error and colour-managed flag are carried back; the page returned skips this reader's
  // resolution, metadata and aspect handling.
  if (sub.error) r.req->error = sub.error;
  r.req->resultFlags |= sub.resultFlags & kReadColourManaged;
  // JBIG 1-bit pages are inverted, every bit flipped.
  if (image && d.compression == COMPRESSION_JBIG && image->header.bitCount == 1 && image->pixels) {
    const size_t n = ImagePixelSize(image);
    for (size_t i = 0; i < n; ++i) image->pixels[i] = uint8_t(~image->pixels[i]);
  }
  *page = image;
  return true;
}

// Reads one directory into a new page: classify, size limits, square-pixel height, handoff,
// reduction choice, page creation, metadata, palette, then decoding unless only the header is
// wanted. Refusals return Fail's result after recording the code.
ImageRecord* readPage(Reader& r, uint16_t dirIndex) {
  if (!TIFFSetDirectory(r.tif, dirIndex)) return Fail(r.req, kErrInvalidData);
  Directory d;
  if (!TIFFGetField(r.tif, TIFFTAG_IMAGEWIDTH, &d.width) || !TIFFGetField(r.tif, TIFFTAG_IMAGELENGTH, &d.height))
    return Fail(r.req, kErrInvalidData);
  if (const int32_t e = classify(r.tif, r.in, &d)) return Fail(r.req, e);
  // Sizes must be positive and fit int32 for the page calls.
  if (d.width == 0 || d.height == 0 || d.width > INT32_MAX || d.height > INT32_MAX) return Fail(r.req, kErrSize);

  // Resolution and the page height that makes pixels square.
  uint16_t unit = 0;
  float xr = 0, yr = 0;
  bool resolution = false;
  uint32_t h = 72, v = 72;
  if (TIFFGetField(r.tif, TIFFTAG_RESOLUTIONUNIT, &unit) && TIFFGetField(r.tif, TIFFTAG_XRESOLUTION, &xr) &&
      TIFFGetField(r.tif, TIFFTAG_YRESOLUTION, &yr)) {
    double fx = xr, fy = yr;
    // Centimetre resolutions become per inch (100 per cm gives 254); other units, none included,
    // are taken as per inch.
    if (unit == RESUNIT_CENTIMETER) {
      fx *= 2.54;
      fy *= 2.54;
    }
    // Truncated values of 0 (or worse) are refused, never divided by.
    if (fx >= 1 && fy >= 1 && fx < 2147483648.0 && fy < 2147483648.0) {
      h = uint32_t(fx);
      v = uint32_t(fy);
      resolution = true;
    }
  }
  // 1000 rows at 300 by 150 give a page 2000 high; equal resolutions or a result below 1 keep the
  // file height.
  uint64_t pageHeight = uint64_t(d.height) * h / v;
  const bool aspect = h != v && pageHeight >= 1;
  if (!aspect) pageHeight = d.height;
  if (pageHeight > INT32_MAX) return Fail(r.req, kErrSize);

  ImageRecord* page = nullptr;
  // A directory another codec takes returns here with its page or null.
  if (readThroughCodec(r, d, &page)) return page;

  // A reduced load averages blocks of rows as they are decoded; pages whose
  // pixels are not square, and layouts without 8-bit samples, are read whole.
  uint32_t factor = 1;
  int samples = 0;
  if (r.flags & kLoadReduced) {
    // Only square-pixel pages with an 8-bit averaging layout are reduced; otherwise factor stays 1
    // and the page is read whole.
    if (!aspect) factor = ReductionFactor(d.width, d.height, r.wantWidth, r.wantHeight);
    samples = factor > 1 ? reducedSamples(d) : 0;
    if (!samples) factor = 1;
    // The first page's full, aspect-corrected size is reported once, even if it is not reduced.
    if (!r.sizeReported) {
      r.req->requestedWidth = int32_t(d.width);
      r.req->requestedHeight = int32_t(pageHeight);
      r.req->resultFlags |= kReadFullSize;
      r.sizeReported = true;
    }
  }
  // A reduced page's depth follows its averaged samples: 1 gives 8, 3 gives 24, 4 gives 32.
  const int32_t depth = factor > 1 ? (samples == 1 ? 8 : samples == 3 ? 24 : 32) : d.depth;
  page = CreateForReader(r.req, int32_t(ReducedSide(d.width, factor)), int32_t(ReducedSide(pageHeight, factor)), depth,
                         r.flags | kLoadZeroFill);
  if (!page) {
    // Lack of memory on page creation stops later pages too.
    if (r.req->error == kErrNoMemory) r.stop = true;
    return nullptr;
  }
  if (resolution) {
    const Point dpi{int32_t(h), int32_t(v)};
    SetResolution(page, &dpi);
  }
  // Exif and directory blocks are added only when metadata is requested.
  if (r.flags & kLoadMetadata) {
    if (!r.exifBuilt) {
      r.exif = tiffdetail::RebuildExifBlock(r.in.data, size_t(r.in.size));
      r.exifBuilt = true;
    }
    if (!r.exif.empty()) AddMetadata(page, kMetaExif, r.exif.data(), uint32_t(r.exif.size()));
    tiffdetail::AddDirectoryBlocks(page, r.in.data, size_t(r.in.size), TIFFIsBigTIFF(r.tif) != 0,
                                   TIFFIsBigEndian(r.tif) != 0, TIFFCurrentDirOffset(r.tif));
  }
  SetCompressionKind(page, compressionKind(d.compression));

  // Palette or grey ramp.
  if (depth <= 8) {
    // Pages of 8 bits or less get the file's colour map (first 256 entries) or a grey ramp: 2^bps
    // entries when the file's packing is kept, else 256.
    PaletteEntry pal[256] = {};
    Colormap map;
    if (d.photometric == PHOTOMETRIC_PALETTE && readColormap(r.tif, d.bps, &map)) {
      for (size_t i = 0; i < map.r.size() && i < 256; ++i) pal[i] = {map.r[i], map.g[i], map.b[i], 0};
    } else {
      MakeGrayRamp(pal, d.layout == Layout::kIndexed && factor == 1 ? 1 << std::min<int>(d.bps, 8) : 256);
    }
    SetPalette(page, pal);
  }
  // The profile stays with pixels still in its colour space: not after a
  // colour transform, and not for CMYK pages, which become RGB here.
  auto keepProfile = [&](bool transformed) {
    // Used on both the header-only and decoded paths.
    uint32_t size = 0;
    const uint8_t* profile = nullptr;
    if ((r.flags & kLoadMetadata) && !transformed && d.layout != Layout::kCmyk &&
        TIFFGetField(r.tif, TIFFTAG_ICCPROFILE, &size, &profile) && profile && size)
      AddMetadata(page, kMetaIcc, profile, size);
  };
  // Header-only loads return the page with palette and metadata but no decoded rows.
  if (r.flags & kLoadHeaderOnly) {
    keepProfile(false);
    return page;
  }
  // 32-bit pages with alpha are marked so the fourth byte is read as transparency.
  if (depth == 32 && d.alpha) SetTransparencyMode(page, kTransAlpha);

  PageDecoder decoder(r, d, page, h, v, aspect);
  // A reducer that can't start fails the page, which is freed first.
  if (factor > 1 && !decoder.reduceBy(factor, samples)) {
    FreeImage(page);
    return Fail(r.req, kErrInvalidData);
  }
  decoder.openTransform();
  // Read before closeTransform clears the flag.
  const bool transformed = decoder.transformed();
  decoder.run();
  decoder.closeTransform();
  keepProfile(transformed);
  return page;
}

}  // namespace

// Packs a directory list into the request's read options: selection and length as 4 little-endian
// bytes each, and the list's address as 8 bytes spanning two slots. Only the address is stored, so
// the array must stay alive until TiffRead has run.
void SetTiffPageList(LoadRequest* req, const uint16_t* directories, uint32_t count) {
  auto put = [req](int index, uint32_t v) {
    for (int b = 0; b < 4; ++b) req->readOptions[4 * index + b] = uint8_t(v >> (8 * b));
  };
  put(kTiffReadSelection, kTiffSelectList);
  put(kTiffReadListLength, count);
  const uint64_t p = reinterpret_cast<uintptr_t>(directories);
  for (int b = 0; b < 8; ++b) req->readOptions[4 * kTiffReadListPointer + b] = uint8_t(p >> (8 * b));
}

// Opens libtiff over the request's bytes, picks directories (one, a caller's list or all, capped)
// and reads each, linking each later page after the last one read. Returns the first page, or null
// when none was read.
ImageRecord* TiffRead(CodecRegistry* registry, LoadRequest* req, uint32_t flags) {
  if (!req || !req->source) return Fail(req, kErrInvalidData);
  // r is declared before tif, so the handle is closed before the MemoryIn it reads through goes
  // away.
  Reader r{registry, req, flags, {req->source, req->sourceSize, 0, 0}, nullptr, false, {}, false};
  // Reduced loads read through the caller's stream and keep the box to reduce into.
  if (flags & kLoadReduced) {
    r.in.stream = req->stream;
    r.wantWidth = req->requestedWidth;
    r.wantHeight = req->requestedHeight;
  }
  TiffHandle tif = openMemory(&r.in);
  if (!tif) return Fail(req, kErrRead);
  r.tif = tif.get();

  // The directories to read.
  std::vector<uint16_t> dirs;
  const uint32_t selection = uint32_t(ReadOptionValue(req, flags, kTiffReadSelection));
  try {
    if (selection & kTiffSelectOne) {
      dirs.push_back(uint16_t(ReadOptionValue(req, flags, kTiffReadDirectory)));
    } else if (selection & kTiffSelectList) {
      // The list address is rebuilt from the 8 bytes SetTiffPageList wrote; a null address leaves
      // no directories and so no pages.
      const uint32_t n = std::min<uint32_t>(uint32_t(ReadOptionValue(req, flags, kTiffReadListLength)), kMaxListLength);
      uint64_t p = 0;
      for (int b = 0; b < 8; ++b) p |= uint64_t(req->readOptions[4 * kTiffReadListPointer + b]) << (8 * b);
      const auto* list = reinterpret_cast<const uint16_t*>(uintptr_t(p));
      if (list) dirs.assign(list, list + n);
    } else {
      const uint32_t n = std::min<uint32_t>(TIFFNumberOfDirectories(r.tif), kMaxDirectories);
      for (uint32_t i = 0; i < n; ++i) dirs.push_back(uint16_t(i));
    }
  } catch (const std::bad_alloc&) {
    return Fail(req, kErrNoMemory);
  }

  ImageRecord* first = nullptr;
  ImageRecord* last = nullptr;
  try {
    for (uint16_t dir : dirs) {
      // With kLoadFirstImage the loop ends once a page exists, flagging that more were listed.
      if (first && (flags & kLoadFirstImage)) {
        req->resultFlags |= kReadMorePages;
        break;
      }
      ImageRecord* page = readPage(r, dir);
      // Failed pages are skipped and the next directory is tried unless stop was set.
      if (page) {
        if (!first) {
          first = page;
        } else {
          LinkPageAfter(page, LastPage(last));
          req->resultFlags |= kReadMorePages;
        }
        last = page;
      }
      if (r.stop) break;
    }
  } catch (const std::bad_alloc&) {
    Fail(req, kErrNoMemory);
  } catch (const DataError&) {
    Fail(req, kErrInvalidData);
  }
  return first;
}

namespace {
// Reduced loads of large files read them in pieces.
[[maybe_unused]] const bool g_readsStreams = (DeclareStreamReader(TiffRead), true);
}  // namespace

}  // namespace lmx
