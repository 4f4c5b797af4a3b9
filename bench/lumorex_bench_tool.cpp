// lumorex_bench_tool: performs one task on one file and prints the wall time
// of the work itself, so that the side-by-side comparison (bench/compare)
// measures decoding, encoding, resampling and quantization rather than
// process start-up and file reading.
//
//   lumorex_bench_tool TASK INPUT [OUTPUT]
//
// Tasks:
//   decode              decode INPUT (every built-in format, found by the file
//                       name's extension and the format's probe; all frames
//                       and pages)
//   decode-jpeg8        decode a JPEG at 1/8 size (the fast preview path)
//   encode-png          encode INPUT as PNG, zlib level 6
//   encode-jpeg         encode INPUT as JPEG, quality 75, baseline
//   encode-gif          encode INPUT (a palette image) as GIF
//   resize25            Lanczos3 to 25% of the width and height
//   thumb256            Lanczos3 to fit 256 x 256, aspect ratio kept
//   quantize256         "Xiaolin Wu" quantization to 256 colours
//
// INPUT (PNG, JPEG, GIF, BMP, TIFF or Netpbm) is read into memory as the
// load pipeline reads files and, for the tasks other than the decodes,
// decoded before the clock starts.  OUTPUT, when given, receives the result
// (written after the clock stops): the encoded bytes, or the decoded (first
// frame), resampled or quantized picture as PNG.  The one line on standard output reads
//   work_ms=<ms> cpu_ms=<ms> width=<w> height=<h> frames=<n> bytes=<encoded size>
// where cpu_ms is the processor time of the same span (steadier than the wall
// time on a busy machine; the resampling uses every core, so there it is the
// sum over the cores).
#include <time.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/bmp.h"
#include "codecs/catalogue.h"
#include "codecs/gif.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "codecs/simple_raster.h"
#include "codecs/tiff.h"
#include "core/image.h"
#include "core/output_buffer.h"
#include "core/pipeline_types.h"
#include "core/registry.h"
#include "core/source.h"
#include "imaging/depth.h"
#include "imaging/quantize.h"
#include "imaging/resample.h"

namespace {

using Clock = std::chrono::steady_clock;
using Reader = lmx::ImageRecord* (*)(lmx::CodecRegistry*, lmx::LoadRequest*, uint32_t);
using Writer = int (*)(lmx::CodecRegistry*, lmx::ImageRecord*, lmx::SaveRequest*, uint32_t);

int Fail(const std::string& what) {
  std::fprintf(stderr, "lumorex_bench_tool: %s\n", what.c_str());
  return 1;
}

bool WriteWhole(const char* path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  const bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

bool EndsWith(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}

// The reader for a file name's extension.
Reader ReaderFor(const std::string& path) {
  if (EndsWith(path, ".png") || EndsWith(path, ".apng")) return lmx::PngRead;
  if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) return lmx::JpegRead;
  if (EndsWith(path, ".gif")) return lmx::GifRead;
  if (EndsWith(path, ".bmp")) return lmx::BmpRead;
  if (EndsWith(path, ".ppm") || EndsWith(path, ".pgm") || EndsWith(path, ".pnm")) return lmx::NetpbmRead;
  if (EndsWith(path, ".tif") || EndsWith(path, ".tiff")) return lmx::TiffRead;
  return nullptr;
}

// Any other built-in format: the first catalogue entry that lists the
// extension and whose probe takes the bytes.
Reader CatalogueReaderFor(const std::string& path, const lmx::SourceBlock& bytes) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return nullptr;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const lmx::CodecDescriptor& d : lmx::kCodecCatalogue) {
    if (!d.read || !d.extensions) continue;
    bool listed = false;
    for (const char* e = d.extensions; *e; e += std::strlen(e) + 1) listed = listed || ext == e;
    if (!listed) continue;
    lmx::LoadRequest req{};
    req.source = bytes.data;
    req.sourceSize = bytes.size;
    if (d.probe && d.probe(nullptr, &req, lmx::kLoadExtensionFirst)) return d.read;
  }
  return nullptr;
}

lmx::ImageRecord* Decode(Reader read, const lmx::SourceBlock& bytes, uint32_t flags, int32_t reqW, int32_t reqH,
                         int32_t* error) {
  lmx::LoadRequest req{};
  req.source = bytes.data;
  req.sourceSize = bytes.size;
  req.requestedWidth = reqW;
  req.requestedHeight = reqH;
  lmx::ImageRecord* img = read(nullptr, &req, flags);
  *error = req.error;
  if (!img && !*error) *error = lmx::kErrInvalidData;  // what the pipeline reports for a bare refusal
  return img;
}

// Encodes into memory; returns the bytes (empty on failure).
std::vector<uint8_t> Encode(Writer write, lmx::ImageRecord* img, std::initializer_list<int32_t> options,
                            lmx::QuantizerRegistry* quantizers, int32_t* error) {
  lmx::SaveRequest save{};
  int i = 0;
  for (int32_t v : options) save.options[i++] = v;
  save.quantizers = quantizers;
  std::vector<uint8_t> bytes;
  if (write(nullptr, img, &save, lmx::kSaveOptions) && save.output)
    bytes.assign(save.output->start, save.output->start + lmx::OutputBufferSize(save.output));
  lmx::FreeOutputBuffer(save.output);
  *error = save.error;
  return bytes;
}

lmx::QuantizerRegistry* Quantizers() {
  static lmx::QuantizerRegistry registry{};
  if (!registry.first) lmx::Register(&registry, &lmx::kWuQuantizer);
  return &registry;
}

// Wall and processor time of one span.
struct Stamp {
  Clock::time_point wall;
  double cpuMs;
};

Stamp Now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return {Clock::now(), ts.tv_sec * 1e3 + ts.tv_nsec / 1e6};
}

void PrintTimes(const Stamp& a, const Stamp& b) {
  std::printf("work_ms=%.3f cpu_ms=%.3f ", std::chrono::duration<double, std::milli>(b.wall - a.wall).count(),
              b.cpuMs - a.cpuMs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "Usage: lumorex_bench_tool TASK INPUT [OUTPUT]\n"
                 "Tasks: decode decode-jpeg8 encode-png encode-jpeg encode-gif resize25 thumb256 quantize256\n");
    return 2;
  }
  const std::string task = argv[1];
  const std::string input = argv[2];
  const char* output = argc > 3 ? argv[3] : nullptr;

  // Read as the load pipeline reads a file.
  lmx::SourceBlock bytes{};
  if (lmx::MapFile(input.c_str(), &bytes, nullptr) != 0) return Fail("cannot read " + input);
  Reader read = ReaderFor(input);
  if (!read) read = CatalogueReaderFor(input, bytes);
  if (!read) return Fail("no reader for " + input);

  int32_t error = 0;
  if (task == "decode" || task == "decode-jpeg8") {
    int32_t reqW = 0, reqH = 0;
    uint32_t flags = 0;
    if (task == "decode-jpeg8") {
      if (read != lmx::JpegRead) return Fail("decode-jpeg8 needs a JPEG file");
      lmx::ImageRecord* head = Decode(read, bytes, lmx::kLoadHeaderOnly, 0, 0, &error);
      if (!head) return Fail("cannot read the header, error " + std::to_string(error));
      reqW = (head->header.width + 7) / 8;
      reqH = (std::abs(head->header.height) + 7) / 8;
      lmx::FreeImage(head);
      flags = lmx::kLoadReduced;
    }
    const Stamp t0 = Now();
    lmx::ImageRecord* img = Decode(read, bytes, flags, reqW, reqH, &error);
    const Stamp t1 = Now();
    if (!img) return Fail("decode failed, error " + std::to_string(error));
    PrintTimes(t0, t1);
    std::printf("width=%d height=%d frames=%d bytes=0\n", img->header.width,
                std::abs(img->header.height), lmx::CountFrames(img));
    if (output) {
      // The first frame as PNG, for checking the pixels against other readers;
      // depths PNG has no form for (16 bits, 32 bits without alpha) as 24 bits.
      std::vector<uint8_t> png = Encode(lmx::PngWrite, img, {1, 0}, Quantizers(), &error);
      if (png.empty()) {
        lmx::ImageRecord* rgb = lmx::ConvertDepth(Quantizers(), img, 24, nullptr, 0);
        if (rgb) png = Encode(lmx::PngWrite, rgb, {1, 0}, Quantizers(), &error);
        lmx::FreeImage(rgb);
      }
      if (png.empty()) return Fail("cannot encode the decoded picture, error " + std::to_string(error));
      if (!WriteWhole(output, png.data(), png.size())) return Fail(std::string("cannot write ") + output);
    }
    lmx::FreeImage(img);
    return 0;
  }

  lmx::ImageRecord* src = Decode(read, bytes, 0, 0, 0, &error);
  if (!src) return Fail("decode failed, error " + std::to_string(error));
  const int32_t w = src->header.width, h = std::abs(src->header.height);

  std::vector<uint8_t> encoded;
  lmx::ImageRecord* result = nullptr;
  Stamp t0{}, t1{};
  if (task == "encode-png" || task == "encode-jpeg" || task == "encode-gif") {
    t0 = Now();
    if (task == "encode-png")
      encoded = Encode(lmx::PngWrite, src, {6, 0}, Quantizers(), &error);
    else if (task == "encode-jpeg")
      encoded = Encode(lmx::JpegWrite, src, {0, 75}, Quantizers(), &error);
    else
      encoded = Encode(lmx::GifWrite, src, {0}, Quantizers(), &error);
    t1 = Now();
    if (encoded.empty()) return Fail("encode failed, error " + std::to_string(error));
  } else if (task == "resize25" || task == "thumb256") {
    int32_t tw = std::max(1, w / 4), th = std::max(1, h / 4);
    if (task == "thumb256") {
      if (w >= h) {
        tw = 256;
        th = std::max<int32_t>(1, static_cast<int32_t>((int64_t(h) * 256 + w / 2) / w));
      } else {
        th = 256;
        tw = std::max<int32_t>(1, static_cast<int32_t>((int64_t(w) * 256 + h / 2) / h));
      }
    }
    int32_t status = 0;
    t0 = Now();
    result = lmx::ResampleWithKernel(src, tw, th, lmx::kLanczos3Kernel, &status);
    t1 = Now();
    if (!result) return Fail("resampling failed, status " + std::to_string(status));
  } else if (task == "quantize256") {
    lmx::PaletteEntry palette[256];
    lmx::QuantizeParams q{nullptr, 256, palette, nullptr, lmx::kQuantPending};
    t0 = Now();
    const int ok = lmx::Quantize(Quantizers(), src, &q, 0);
    t1 = Now();
    if (!ok || !q.result) return Fail("quantization failed, status " + std::to_string(q.status));
    result = q.result;
  } else {
    return Fail("unknown task " + task);
  }

  if (result) {
    PrintTimes(t0, t1);
    std::printf("width=%d height=%d frames=1 bytes=0\n", result->header.width,
                std::abs(result->header.height));
    if (output) {
      encoded = Encode(lmx::PngWrite, result, {1, 0}, Quantizers(), &error);
      if (encoded.empty()) return Fail("cannot encode the result, error " + std::to_string(error));
    }
  } else {
    PrintTimes(t0, t1);
    std::printf("width=%d height=%d frames=%d bytes=%zu\n", w, h,
                lmx::CountFrames(src), encoded.size());
  }
  if (output && !WriteWhole(output, encoded.data(), encoded.size())) return Fail(std::string("cannot write ") + output);
  lmx::FreeImage(result);
  lmx::FreeImage(src);
  return 0;
}
