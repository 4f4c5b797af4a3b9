// JPEG decoding of a 24-megapixel picture at full size and at 1/8, beside
// the library's own decode of the same data (its libjpeg interface straight
// into one reused buffer, as tjbench measures it) and djpeg's run time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codecs/jpeg.h"
#include "core/output_buffer.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// A photograph-like 6000 x 4000 picture (gradients, texture, edges) written
// by our writer at quality 90.
const std::vector<uint8_t>& TestJpeg() {
  static const std::vector<uint8_t> bytes = [] {
    lmx::ImageRecord* img = lmx::CreateImage(kWidth, kHeight, 24, nullptr, lmx::kCreateZeroFill);
    uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = lmx::ImageRow(img, y);
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1664525u + 1013904223u;
        const int noise = int(seed >> 28) - 8;
        const int edge = ((x / 97 + y / 61) % 3) * 40;
        row[3 * x] = uint8_t(std::clamp(x * 255 / kWidth + noise + edge, 0, 255));
        row[3 * x + 1] = uint8_t(std::clamp(y * 255 / kHeight + noise, 0, 255));
        row[3 * x + 2] = uint8_t(std::clamp(((x ^ y) & 0xFF) / 2 + 64 + noise, 0, 255));
      }
    }
    lmx::SaveRequest req{};
    req.options[0] = 0;
    req.options[1] = 90;
    std::vector<uint8_t> out;
    if (lmx::JpegWrite(nullptr, img, &req, lmx::kSaveOptions) && req.output)
      out.assign(req.output->start, req.output->start + lmx::OutputBufferSize(req.output));
    lmx::FreeOutputBuffer(req.output);
    lmx::FreeImage(img);
    return out;
  }();
  return bytes;
}

// Full size (1) or the fast 1/8 preview (8).
void BM_JpegRead(benchmark::State& state) {
  const std::vector<uint8_t>& file = TestJpeg();
  const int scale = static_cast<int>(state.range(0));
  for (auto _ : state) {
    lmx::LoadRequest req{};
    req.source = file.data();
    req.sourceSize = static_cast<uint32_t>(file.size());
    req.requestedWidth = kWidth / scale;
    req.requestedHeight = kHeight / scale;
    lmx::ImageRecord* img = lmx::JpegRead(nullptr, &req, scale > 1 ? lmx::kLoadReduced : 0);
    if (!img) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(img);
    lmx::FreeImage(img);
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_JpegRead)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// The library alone with the same settings.  Second argument 0: into one
// buffer allocated once (tjbench's way); 1: into a fresh zeroed buffer per
// decode, as every reader that returns a new picture pays for (the first
// touch of each page of a 72 MB block costs the kernel a page fault).
void BM_LibraryDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = TestJpeg();
  const unsigned scale = static_cast<unsigned>(state.range(0));
  const bool fresh = state.range(1) != 0;
  const size_t bytes = size_t(kWidth) * kHeight * 3;
  uint8_t* reused = fresh ? nullptr : static_cast<uint8_t*>(std::calloc(1, bytes));
  for (auto _ : state) {
    uint8_t* pixels = fresh ? static_cast<uint8_t*>(std::calloc(1, bytes)) : reused;
    jpeg_decompress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, file.data(), file.size());
    jpeg_read_header(&c, TRUE);
    c.out_color_space = JCS_EXT_BGR;
    if (scale > 1) {
      c.scale_num = 1;
      c.scale_denom = scale;
      c.dct_method = JDCT_IFAST;
      c.do_fancy_upsampling = FALSE;
      c.dither_mode = JDITHER_NONE;
    }
    jpeg_start_decompress(&c);
    const size_t stride = (size_t(c.output_width) * 3 + 3) & ~size_t(3);
    JSAMPROW rows[4];
    while (c.output_scanline < c.output_height) {
      const unsigned band = std::min<unsigned>(c.rec_outbuf_height, c.output_height - c.output_scanline);
      for (unsigned i = 0; i < band; ++i) rows[i] = pixels + (c.output_scanline + i) * stride;
      jpeg_read_scanlines(&c, rows, band);
    }
    jpeg_finish_decompress(&c);
    jpeg_destroy_decompress(&c);
    benchmark::DoNotOptimize(pixels);
    if (fresh) std::free(pixels);
  }
  std::free(reused);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_LibraryDecode)
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Unit(benchmark::kMillisecond);

// djpeg on the same file (process start and output writing included).
void BM_Djpeg(benchmark::State& state) {
  if (std::system("command -v djpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("djpeg (libjpeg-turbo-progs) missing");
    return;
  }
  const std::vector<uint8_t>& file = TestJpeg();
  const std::string path = (std::filesystem::temp_directory_path() / "lmx_bench_jpeg.jpg").string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  }
  const std::string options = state.range(0) > 1 ? "-scale 1/8 -dct fast -nosmooth " : "";
  const std::string command = "djpeg " + options + "-bmp -outfile /dev/null '" + path + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("djpeg failed");
  std::filesystem::remove(path);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}
BENCHMARK(BM_Djpeg)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
