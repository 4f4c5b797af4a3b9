// "JPEG - JFIF Compliant": reading and writing through libjpeg-turbo.  The
// library reports errors by a long jump, so every call into it happens in
// plain functions whose frames hold nothing that needs destruction; their
// state lives in trivially destructible records that the callers clean up.
#include "codecs/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <sys/mman.h>

// jpeglib.h needs FILE and size_t declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "codecs/catalogue.h"
#include "codecs/codec_common.h"
#include "core/pipeline.h"
#include "core/colour_management.h"
#include "core/file_stream.h"
#include "metadata/icc_info.h"

namespace lmx {
namespace {

constexpr const char* kJpegName = "JPEG - JFIF Compliant";

// Each scan of a progressive file passes over the whole coefficient buffer,
// so a small file made of thousands of tiny scans would keep the decoder
// busy for minutes.  Real files have about ten.
constexpr int kMaxScans = 500;

// Rows asked from the decoder at once (the library's own band is at most 2
// for every output we use).
constexpr int kMaxBand = 4;

constexpr size_t kDestinationSize = 4096;
constexpr unsigned kMaxMarkerData = 65533;

const JOCTET kEndOfImage[2] = {0xFF, 0xD9};
const char kExifPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
const char kXmpSignature[29] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and the zero
const char kPhotoshopPrefix[14] = "Photoshop 3.0";                // 13 characters and the zero
const char kIccPrefix[12] = "ICC_PROFILE";                         // 11 characters and the zero

// --- error manager: the standard one, silent, leaving by a long jump ---

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool endOfData;  // the data ended before the end-of-image marker
};

[[noreturn]] void errorExit(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1); }
void silentMessage(j_common_ptr) {}

// Counts warnings as the standard manager does, and notes the one that says
// the data ended early.
void noteMessage(j_common_ptr cinfo, int level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level >= 0) return;
  ++err->pub.num_warnings;
  if (err->pub.msg_code == JWRN_JPEG_EOF) err->endOfData = true;
}

jpeg_error_mgr* attachErrors(ErrorManager* err) {
  jpeg_error_mgr* pub = jpeg_std_error(&err->pub);
  pub->error_exit = errorExit;
  pub->output_message = silentMessage;
  pub->emit_message = noteMessage;
  err->endOfData = false;
  return pub;
}

// --- memory source ---

void initSource(j_decompress_ptr) {}
void termSource(j_decompress_ptr) {}

boolean fillInput(j_decompress_ptr cinfo) {
  // Past the end: an end-of-image marker completes whatever was cut off,
  // with the library's warning that the data ended early.
  WARNMS(cinfo, JWRN_JPEG_EOF);
  cinfo->src->next_input_byte = kEndOfImage;
  cinfo->src->bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void skipInput(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* src = cinfo->src;
  if (static_cast<unsigned long>(count) > src->bytes_in_buffer) {
    fillInput(cinfo);
    return;
  }
  src->next_input_byte += count;
  src->bytes_in_buffer -= static_cast<size_t>(count);
}

// --- stream source: a large file read in bounded pieces ---

constexpr size_t kStreamChunk = 64 * 1024;

struct StreamSource {
  jpeg_source_mgr pub;
  FileStream* stream;
  JOCTET* buffer;
};

boolean fillFromStream(j_decompress_ptr cinfo) {
  auto* s = reinterpret_cast<StreamSource*>(cinfo->src);
  const size_t n = s->stream->read(s->buffer, kStreamChunk);
  if (n == 0) return fillInput(cinfo);  // the end: as for a block that ends early
  s->pub.next_input_byte = s->buffer;
  s->pub.bytes_in_buffer = n;
  return TRUE;
}

void skipStream(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* s = reinterpret_cast<StreamSource*>(cinfo->src);
  if (static_cast<unsigned long>(count) <= s->pub.bytes_in_buffer) {
    s->pub.next_input_byte += count;
    s->pub.bytes_in_buffer -= static_cast<size_t>(count);
    return;
  }
  const uint64_t ahead = static_cast<uint64_t>(count) - s->pub.bytes_in_buffer;
  s->pub.bytes_in_buffer = 0;
  const uint64_t at = s->stream->position();
  if (ahead > s->stream->size() - at || !s->stream->seek(at + ahead)) fillInput(cinfo);
}

void streamSource(j_decompress_ptr cinfo, FileStream* stream) {
  auto* s = static_cast<StreamSource*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                  JPOOL_PERMANENT, sizeof(StreamSource)));
  s->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_large)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kStreamChunk));
  s->stream = stream;
  s->pub.init_source = initSource;
  s->pub.fill_input_buffer = fillFromStream;
  s->pub.skip_input_data = skipStream;
  s->pub.resync_to_restart = jpeg_resync_to_restart;
  s->pub.term_source = termSource;
  s->pub.next_input_byte = nullptr;
  s->pub.bytes_in_buffer = 0;
  cinfo->src = &s->pub;
}

// --- reading ---

struct ReadState {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  jpeg_progress_mgr progress;
  ImageRecord* image;
  uint8_t* rowBuffer;
  uint8_t* profile;
  uint32_t profileSize;
  bool transformOpen;
  bool failed;    // the library stopped with an error
  int32_t error;  // a refusal of ours; library errors leave it 0
};
static_assert(std::is_trivially_destructible_v<ReadState>);

void limitScans(j_common_ptr cinfo) {
  if (cinfo->is_decompressor && reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans)
    ERREXIT(cinfo, JERR_NOT_COMPILED);
}

// The largest of 1, 2, 4, 8 that keeps the width or the height at or above
// the requested one (a side of 0 or less is free; both free: 1).
unsigned scaleDenominator(uint32_t width, uint32_t height, int32_t wantWidth, int32_t wantHeight) {
  unsigned d = 1;
  for (unsigned next = 2; next <= 8; next *= 2) {
    if ((wantWidth > 0 && int64_t(width / next) >= wantWidth) || (wantHeight > 0 && int64_t(height / next) >= wantHeight))
      d = next;
    else
      break;
  }
  return d;
}

void addMarkerBlocks(ImageRecord* image, jpeg_saved_marker_ptr m) {
  for (; m; m = m->next) {
    const uint8_t* d = m->data;
    const uint32_t n = m->data_length;
    if (m->marker == JPEG_APP0 + 1) {
      if (n >= sizeof kExifPrefix && std::memcmp(d, kExifPrefix, sizeof kExifPrefix) == 0)
        AddMetadata(image, kMetaExif, d + sizeof kExifPrefix, n - sizeof kExifPrefix);
      else if (n >= sizeof kXmpSignature && std::memcmp(d, kXmpSignature, sizeof kXmpSignature) == 0)
        AddMetadata(image, kMetaXmp, d, n);
    } else if (m->marker == JPEG_APP0 + 13) {
      if (n >= sizeof kPhotoshopPrefix && std::memcmp(d, kPhotoshopPrefix, sizeof kPhotoshopPrefix) == 0)
        AddMetadata(image, kMetaIptc, d + sizeof kPhotoshopPrefix, n - sizeof kPhotoshopPrefix);
    } else if (m->marker == JPEG_COM && n > 0) {
      AddMetadata(image, kMetaComment, d, n);
    }
  }
}

// The ICC profile of the APP2 markers, pieces joined in sequence order
// (malloc'd), or null unless the markers form exactly one whole profile.
uint8_t* assembleIccProfile(jpeg_saved_marker_ptr list, uint32_t* size) {
  jpeg_saved_marker_ptr pieces[256] = {};
  int count = -1;
  for (jpeg_saved_marker_ptr m = list; m; m = m->next) {
    if (m->marker != JPEG_APP0 + 2 || m->data_length < sizeof kIccPrefix + 2 ||
        std::memcmp(m->data, kIccPrefix, sizeof kIccPrefix) != 0)
      continue;
    const int seq = m->data[12], total = m->data[13];
    if (count < 0) count = total;
    if (total != count || seq == 0 || seq > count || pieces[seq]) return nullptr;
    pieces[seq] = m;
  }
  if (count <= 0) return nullptr;
  uint64_t bytes = 0;
  for (int i = 1; i <= count; ++i) {
    if (!pieces[i]) return nullptr;
    bytes += pieces[i]->data_length - (sizeof kIccPrefix + 2);
  }
  if (bytes == 0) return nullptr;
  auto* profile = static_cast<uint8_t*>(std::malloc(bytes));
  if (!profile) return nullptr;
  uint8_t* at = profile;
  for (int i = 1; i <= count; ++i) {
    const size_t n = pieces[i]->data_length - (sizeof kIccPrefix + 2);
    std::memcpy(at, pieces[i]->data + sizeof kIccPrefix + 2, n);
    at += n;
  }
  *size = static_cast<uint32_t>(bytes);
  return profile;
}

// With the metadata flag, the profile becomes an 'ICCP' block while the
// pixels are still in its colour space: not after a colour transform, and
// not for CMYK files, whose pixels are converted to RGB here.
void keepProfile(ReadState* s, uint32_t flags, int components) {
  if ((flags & kLoadMetadata) && s->profile && s->image && !s->transformOpen && components != 4)
    AddMetadata(s->image, kMetaIcc, s->profile, s->profileSize);
}

// Inverted CMYK (as Adobe applications store it) to blue, green, red.
void cmykToBgr(const uint8_t* cmyk, uint8_t* bgr, uint32_t width) {
  for (uint32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
    const unsigned k = cmyk[3];
    bgr[0] = static_cast<uint8_t>(cmyk[2] * k / 255);
    bgr[1] = static_cast<uint8_t>(cmyk[1] * k / 255);
    bgr[2] = static_cast<uint8_t>(cmyk[0] * k / 255);
  }
}

// A freshly allocated picture is untouched memory: in small pages, the first
// write to each 4 KB costs a page fault, a third of the decode time of a
// large photograph.  Large pages cut that to a few hundred faults.
void adviseLargePages(const ImageRecord* image) {
  constexpr uintptr_t kPage = 4096;
  const auto at = reinterpret_cast<uintptr_t>(image->pixels);
  const uintptr_t start = (at + kPage - 1) & ~(kPage - 1), end = (at + ImagePixelSize(image)) & ~(kPage - 1);
  if (image->pixels && end > start + (8u << 20)) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

// --- a part of the picture (kLoadRegion) ---

// The output rows and columns that cover `region` (picture pixels) at the
// output scale, clamped to the output; false when nothing is left.
struct OutputPart {
  uint32_t left, top, width, height;
};
bool outputPart(j_decompress_ptr c, const Rect& region, OutputPart* part) {
  const uint64_t iw = c->image_width, ih = c->image_height, ow = c->output_width, oh = c->output_height;
  const uint64_t l = uint64_t(std::max(region.left, 0)), t = uint64_t(std::max(region.top, 0));
  const uint64_t r = std::min<uint64_t>(uint64_t(std::max(region.right, 0)), iw);
  const uint64_t b = std::min<uint64_t>(uint64_t(std::max(region.bottom, 0)), ih);
  if (l >= r || t >= b) return false;
  const uint64_t x0 = l * ow / iw, y0 = t * oh / ih;
  const uint64_t x1 = std::min<uint64_t>(std::max(x0 + 1, (r * ow + iw - 1) / iw), ow);
  const uint64_t y1 = std::min<uint64_t>(std::max(y0 + 1, (b * oh + ih - 1) / ih), oh);
  *part = OutputPart{uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
  return true;
}

// Decodes the rows of `part` only: the columns cropped to whole blocks by
// the library, the rows above skipped, the decode left after the last row.
// The crop and the skip keep a margin of a block row and column around the
// part, so that smoothed chroma at the part's edges comes out as in a whole
// decode.  The image has the part's size.
void decodePartRows(ReadState* s, LoadRequest* req, uint32_t flags, int components, const OutputPart& part) {
  constexpr uint32_t kMargin = 16;  // the largest block the library works in
  j_decompress_ptr c = &s->cinfo;
  JDIMENSION xoffset = part.left > kMargin ? part.left - kMargin : 0;
  JDIMENSION cropWidth = std::min<JDIMENSION>(part.left + part.width + kMargin, c->output_width) - xoffset;
  jpeg_crop_scanline(c, &xoffset, &cropWidth);
  const uint32_t shift = part.left - xoffset;  // the library starts at a block edge
  const int outComponents = c->out_color_components;
  std::free(s->rowBuffer);  // the whole-width buffer of a CMYK file
  s->rowBuffer = static_cast<uint8_t*>(std::malloc(size_t(c->output_width) * size_t(outComponents)));
  if (!s->rowBuffer) {
    s->error = kErrNoMemory;
    return;
  }
  const uint32_t skip = part.top > kMargin ? part.top - kMargin : 0;
  if (skip > 0 && jpeg_skip_scanlines(c, skip) != skip) return;
  while (c->output_scanline < part.top) {
    JSAMPROW row = s->rowBuffer;
    if (jpeg_read_scanlines(c, &row, 1) != 1) return;
  }
  ColourManagementRequest* cms = &req->colour;
  const size_t bytes = components == 1 ? 1 : 3;
  for (uint32_t y = 0; y < part.height && c->output_scanline < c->output_height; ++y) {
    JSAMPROW row = s->rowBuffer;
    if (jpeg_read_scanlines(c, &row, 1) != 1) break;
    uint8_t* out = ImageRow(s->image, static_cast<int32_t>(y));
    const uint8_t* in = s->rowBuffer + size_t(shift) * size_t(outComponents);
    if (components == 4) {
      if (s->transformOpen) {
        uint8_t* ink = const_cast<uint8_t*>(in);
        for (size_t b = 0; b < size_t(part.width) * 4; ++b) ink[b] = static_cast<uint8_t>(255 - ink[b]);
        cms->apply(cms, ink, out, part.width);
      } else {
        cmykToBgr(in, out, part.width);
      }
    } else {
      std::memcpy(out, in, size_t(part.width) * bytes);
      if (s->transformOpen) cms->apply(cms, out, out, part.width);
    }
    if (!RowProgress(req, flags, s->image, y, part.height - 1)) return;
  }
  req->resultFlags |= kReadRegion;
  // The rows below the part are never read: the decode is given up.
  jpeg_abort_decompress(c);
}

// Runs the whole decode.  A library error jumps back to the setjmp below and
// leaves `s` as far as it got; JpegRead releases it.
void decode(ReadState* s, LoadRequest* req, uint32_t flags) {
  j_decompress_ptr c = &s->cinfo;
  c->err = attachErrors(&s->err);
  if (setjmp(s->err.jump)) {
    s->failed = true;
    return;
  }
  jpeg_create_decompress(c);
  if (req->stream && (flags & kLoadReduced)) streamSource(c, req->stream);
  else JpegMemorySource(c, req->source, req->sourceSize);
  if (flags & kLoadMetadata) {
    jpeg_save_markers(c, JPEG_COM, 0xFFFF);
    for (int i = 0; i < 16; ++i) jpeg_save_markers(c, JPEG_APP0 + i, 0xFFFF);
  } else {
    jpeg_save_markers(c, JPEG_APP0 + 2, 0xFFFF);
  }
  jpeg_read_header(c, TRUE);
  req->resultFlags |= kReadFullSize;

  int components;
  switch (c->jpeg_color_space) {
    case JCS_GRAYSCALE:
      c->out_color_space = JCS_GRAYSCALE;
      components = 1;
      break;
    case JCS_YCbCr:
    case JCS_RGB:
      c->out_color_space = JCS_EXT_BGR;  // the record's own order, no second pass
      components = 3;
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      c->out_color_space = JCS_CMYK;
      components = 4;
      break;
    default:  // two, or five and more, components of unknown meaning
      s->error = kErrColour;
      return;
  }

  if (flags & kLoadReduced) {
    c->scale_num = 1;
    c->scale_denom = scaleDenominator(c->image_width, c->image_height, req->requestedWidth, req->requestedHeight);
    c->dct_method = JDCT_IFAST;
    c->do_fancy_upsampling = FALSE;
    c->dither_mode = JDITHER_NONE;
  }
  req->requestedWidth = static_cast<int32_t>(c->image_width);
  req->requestedHeight = static_cast<int32_t>(c->image_height);
  jpeg_calc_output_dimensions(c);
  OutputPart part{0, 0, c->output_width, c->output_height};
  if ((flags & kLoadRegion) && !outputPart(c, req->region, &part)) {
    s->error = kErrInvalidData;
    return;
  }
  const uint32_t width = part.width, height = part.height;
  const int32_t depth = components == 1 ? 8 : 24;
  // Refused before the library allocates its own buffers for the picture.
  if (StrideFor(width, depth) * height > kMaxPixelBytes) {
    s->error = kErrSize;
    return;
  }

  // A progressive file is buffered whole at its full size, whatever the
  // output scale: the budget applies to that size too.
  if (!(flags & kLoadHeaderOnly) && c->progressive_mode && !WithinLoadPixelBudget(c->image_width, c->image_height)) {
    s->error = kErrSize;
    return;
  }
  if (!(flags & kLoadHeaderOnly)) {
    s->progress.progress_monitor = limitScans;
    c->progress = &s->progress;
    jpeg_start_decompress(c);
  }
  s->image = CreateForReader(req, static_cast<int32_t>(width), static_cast<int32_t>(height), depth,
                             flags | kLoadZeroFill);
  if (!s->image) return;
  if (c->progressive_mode) req->resultFlags |= kReadProgressive;
  int64_t dpiX = 0, dpiY = 0;
  if (c->density_unit == 1) {
    dpiX = c->X_density;
    dpiY = c->Y_density;
  } else if (c->density_unit == 2) {
    dpiX = int64_t(c->X_density) * 254 / 100;
    dpiY = int64_t(c->Y_density) * 254 / 100;
  }
  if (dpiX > 0 && dpiY > 0) {
    const Point dpi{static_cast<int32_t>(dpiX), static_cast<int32_t>(dpiY)};
    SetResolution(s->image, &dpi);
  }
  if (flags & kLoadMetadata) addMarkerBlocks(s->image, c->marker_list);
  if (flags & (kLoadMetadata | kLoadColourManagement))
    s->profile = assembleIccProfile(c->marker_list, &s->profileSize);
  SetCompressionKind(s->image, kCompressJpeg);
  if (flags & kLoadHeaderOnly) {
    keepProfile(s, flags, components);
    return;
  }
  adviseLargePages(s->image);

  if (components == 1) {
    PaletteEntry ramp[256];
    MakeGrayRamp(ramp, 256);
    SetPalette(s->image, ramp);
  } else if (components == 4) {
    s->rowBuffer = static_cast<uint8_t*>(std::malloc(size_t(width) * 4));
    if (!s->rowBuffer) {
      s->error = kErrNoMemory;
      return;
    }
  }

  ColourManagementRequest* cms = &req->colour;
  if ((flags & kLoadColourManagement) && depth == 24 && cms->prepare && cms->apply) {
    if (s->profile && cms->prepare(cms, s->profile, s->profileSize, components == 4 ? kCmsCmyk8 : kCmsBgr8, kCmsBgr8)) {
      s->transformOpen = true;
      req->resultFlags |= kReadColourManaged;
    }
  }
  keepProfile(s, flags, components);
  if (flags & kLoadRegion) {
    decodePartRows(s, req, flags, components, part);
    return;
  }

  const uint32_t lastRow = height - 1;
  while (c->output_scanline < height) {
    const uint32_t y = c->output_scanline;
    JSAMPROW rows[kMaxBand];
    uint32_t band = 1;
    if (components == 4) {
      rows[0] = s->rowBuffer;
    } else {
      band = c->rec_outbuf_height < 1 ? 1u : static_cast<uint32_t>(c->rec_outbuf_height);
      if (band > kMaxBand) band = kMaxBand;
      if (band > height - y) band = height - y;
      for (uint32_t i = 0; i < band; ++i) rows[i] = ImageRow(s->image, static_cast<int32_t>(y + i));
    }
    const JDIMENSION got = jpeg_read_scanlines(c, rows, band);
    if (got == 0) break;
    for (uint32_t i = 0; i < got; ++i) {
      uint8_t* row = ImageRow(s->image, static_cast<int32_t>(y + i));
      if (components == 4) {
        if (s->transformOpen) {
          // The transform takes CMYK as ink amounts; the file stores them inverted.
          for (size_t b = 0; b < size_t(width) * 4; ++b) s->rowBuffer[b] = static_cast<uint8_t>(255 - s->rowBuffer[b]);
          cms->apply(cms, s->rowBuffer, row, width);
        } else {
          cmykToBgr(s->rowBuffer, row, width);
        }
      } else if (s->transformOpen) {
        cms->apply(cms, row, row, width);
      }
      if (!RowProgress(req, flags, s->image, y + i, lastRow)) return;
    }
  }
  jpeg_finish_decompress(c);
}

// --- writing ---

struct Destination {
  jpeg_destination_mgr pub;
  Emitter* out;
  JOCTET* buffer;
};

void initDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->buffer = static_cast<JOCTET*>(
      (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kDestinationSize));
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kDestinationSize;
}

boolean emptyDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->out->bytes(d->buffer, kDestinationSize);
  if (!d->out->ok()) ERREXIT(cinfo, JERR_FILE_WRITE);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kDestinationSize;
  return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->out->bytes(d->buffer, kDestinationSize - d->pub.free_in_buffer);
  if (!d->out->ok()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct WriteState {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  Destination dest;
  bool failed;
  bool aborted;
};
static_assert(std::is_trivially_destructible_v<WriteState>);
static_assert(std::is_trivially_destructible_v<Emitter>);

struct WriteParams {
  bool grey;
  bool progressive;
  int quality;
};

void writeMarker(j_compress_ptr c, int code, const char* prefix, unsigned prefixLength, const MetadataBlock* b) {
  if (b->length == 0 || uint64_t(prefixLength) + b->length > kMaxMarkerData) return;
  jpeg_write_m_header(c, code, prefixLength + b->length);
  for (unsigned i = 0; i < prefixLength; ++i) jpeg_write_m_byte(c, static_cast<uint8_t>(prefix[i]));
  const uint8_t* data = b->data();
  for (uint32_t i = 0; i < b->length; ++i) jpeg_write_m_byte(c, data[i]);
}

void writeMetadataMarkers(j_compress_ptr c, const ImageRecord* image, bool grey) {
  for (const MetadataBlock* b = FirstMetadata(image); b; b = NextMetadata(b)) {
    switch (b->kind) {
      case kMetaXmp: writeMarker(c, JPEG_APP0 + 1, nullptr, 0, b); break;
      case kMetaComment: writeMarker(c, JPEG_COM, nullptr, 0, b); break;
      case kMetaExif: writeMarker(c, JPEG_APP0 + 1, kExifPrefix, sizeof kExifPrefix, b); break;
      case kMetaIptc: writeMarker(c, JPEG_APP0 + 13, kPhotoshopPrefix, sizeof kPhotoshopPrefix, b); break;
      default: break;
    }
  }
  // The first profile that describes the pixels written, split over APP2
  // markers by the library.
  for (const MetadataBlock* b = FirstMetadata(image); b; b = NextMetadata(b)) {
    if (b->kind != kMetaIcc) continue;
    if (IccColourSpace(b->data(), b->length) == (grey ? kIccSignatureGray : kIccSignatureRgb))
      jpeg_write_icc_profile(c, b->data(), b->length);
    break;
  }
}

uint16_t densityOf(int32_t dpi) { return static_cast<uint16_t>(dpi < 1 ? 1 : dpi > 65535 ? 65535 : dpi); }

// Runs the whole encode; a library error jumps back to the setjmp below.
void encode(WriteState* s, ImageRecord* image, SaveRequest* req, uint32_t flags, Emitter* out, WriteParams p) {
  j_compress_ptr c = &s->cinfo;
  c->err = attachErrors(&s->err);
  if (setjmp(s->err.jump)) {
    s->failed = true;
    return;
  }
  jpeg_create_compress(c);
  s->dest.pub.init_destination = initDestination;
  s->dest.pub.empty_output_buffer = emptyDestination;
  s->dest.pub.term_destination = termDestination;
  s->dest.out = out;
  c->dest = &s->dest.pub;

  const int32_t width = image->header.width, height = image->header.height;
  c->image_width = static_cast<JDIMENSION>(width);
  c->image_height = static_cast<JDIMENSION>(height);
  c->input_components = p.grey ? 1 : 3;
  c->in_color_space = p.grey ? JCS_GRAYSCALE : JCS_EXT_BGR;  // rows go in as the record holds them
  jpeg_set_defaults(c);
  jpeg_set_quality(c, p.quality, TRUE);
  if (p.progressive) jpeg_simple_progression(c);
  Point dpi{};
  if (GetResolution(image, &dpi)) {
    c->density_unit = 1;
    c->X_density = densityOf(dpi.x);
    c->Y_density = densityOf(dpi.y);
  }
  jpeg_start_compress(c, TRUE);
  if (flags & kSaveMetadata) writeMetadataMarkers(c, image, p.grey);
  for (int32_t y = 0; y < height; ++y) {
    JSAMPROW row = ImageRow(image, y);
    jpeg_write_scanlines(c, &row, 1);
    if (!RowProgress(req, flags, image, static_cast<uint32_t>(y), static_cast<uint32_t>(height - 1))) {
      s->aborted = true;
      return;
    }
  }
  jpeg_finish_compress(c);
}

bool isGreyRamp(const ImageRecord* image) {
  for (int i = 0; i < 256; ++i) {
    const RgbQuad& q = image->colours[i];
    if (q.red != i || q.green != i || q.blue != i) return false;
  }
  return true;
}

}  // namespace

void JpegMemorySource(jpeg_decompress_struct* cinfo, const uint8_t* data, uint32_t size) {
  if (!cinfo->src || cinfo->src->init_source != initSource)
    cinfo->src = static_cast<jpeg_source_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_source_mgr)));
  jpeg_source_mgr* src = cinfo->src;
  src->init_source = initSource;
  src->fill_input_buffer = fillInput;
  src->skip_input_data = skipInput;
  src->resync_to_restart = jpeg_resync_to_restart;
  src->term_source = termSource;
  src->next_input_byte = data;
  src->bytes_in_buffer = data ? size : 0;
}

ImageRecord* JpegRead(CodecRegistry*, LoadRequest* req, uint32_t flags) {
  if (!req || !req->source) return Fail(req, kErrInvalidData);
  ReadState s{};
  decode(&s, req, flags);
  if (s.transformOpen && req->colour.release) req->colour.release(&req->colour);
  jpeg_destroy_decompress(&s.cinfo);
  std::free(s.rowBuffer);
  std::free(s.profile);
  if (s.error) {
    FreeImage(s.image);
    return Fail(req, s.error);
  }
  // Data that ends early, or a library error, after the image exists keeps
  // the rows decoded so far and says what happened; before it, the data was
  // no usable JPEG.
  if (req->error) return s.image;  // "Aborted", or the image not created
  if (s.err.endOfData) Fail(req, kErrRead);
  else if (s.failed || !s.image) Fail(req, kErrInvalidData);
  return s.image;
}

namespace {
// Reduced loads of large files read them in pieces (streamSource).
[[maybe_unused]] const bool g_readsStreams = (DeclareStreamReader(JpegRead), true);
}  // namespace

int JpegWrite(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  if (!image || !req) return Fail(req, kErrInvalidData);
  const int32_t key = GetDepthKey(image);
  const bool grey = key == 8 && isGreyRamp(image);
  if (key != 24 && !grey) return Fail(req, kErrColour);
  if (image->header.width > JPEG_MAX_DIMENSION || image->header.height > JPEG_MAX_DIMENSION)
    return Fail(req, kErrSize);
  req->statusFlags |= kJpegWriteStatus;
  if (flags & kSaveTest) return 1;
  if (!image->pixels || image->header.width <= 0 || image->header.height <= 0) return Fail(req, kErrInvalidData);

  int32_t opt[16];
  const CodecDescriptor* descriptor = CatalogueEntry(kJpegName);
  WriteOptionValues(req, flags, descriptor ? descriptor->options : nullptr, opt);
  WriteParams params{grey, opt[0] != 0, opt[1] < 1 ? 1 : opt[1] > 100 ? 100 : opt[1]};

  const uint64_t half = uint64_t(ImagePixelSize(image)) / 2;
  const uint64_t initial = half < kDestinationSize ? kDestinationSize : half > (64u << 20) ? (64u << 20) : half;
  Emitter out(req, static_cast<int32_t>(initial));
  if (!out.ok()) return 0;
  WriteState s{};
  encode(&s, image, req, flags, &out, params);
  jpeg_destroy_compress(&s.cinfo);
  if (s.failed) return Fail(req, req->error ? req->error : kErrInvalidData);
  if (s.aborted) return 0;
  return out.ok() ? 1 : 0;
}

}  // namespace lmx
