// TGA, PCX and QOI decode of a 6-megapixel photograph-like picture.  With
// LMX_BENCH_DUMP=<folder> the encoded files are also written there, so
// bench/simple_raster_vs_pillow can time Pillow on the very same bytes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/simple_raster.h"
#include "core/output_buffer.h"

namespace {

constexpr int kWidth = 3000, kHeight = 2000;

// Smooth gradients with some texture: runs for the run-length coders, but
// not one flat colour.
lmx::ImageRecord* picture() {
  lmx::ImageRecord* r = lmx::CreateImage(kWidth, kHeight, 24, nullptr, 0);
  for (int y = 0; y < kHeight; ++y) {
    uint8_t* row = lmx::ImageRow(r, y);
    for (int x = 0; x < kWidth; ++x) {
      const double v = std::sin(x * 0.01) * std::cos(y * 0.013);
      row[3 * x] = uint8_t(128 + 100 * v);
      row[3 * x + 1] = uint8_t((x / 7 + y / 5) & 0xFF);
      row[3 * x + 2] = uint8_t(((x * y) >> 9) & 0xF0);
    }
  }
  return r;
}

struct Format {
  const char* name;
  lmx::CodecReadFn read;
  lmx::CodecWriteFn write;
};
const Format kFormats[] = {{"tga", lmx::TgaRead, lmx::TgaWrite},
                           {"pcx", lmx::PcxRead, lmx::PcxWrite},
                           {"qoi", lmx::QoiRead, lmx::QoiWrite}};

const std::vector<uint8_t>& file(int index) {
  static std::vector<uint8_t> files[3];
  if (files[index].empty()) {
    lmx::ImageRecord* r = picture();
    lmx::SaveRequest req{};
    req.options[0] = 1;  // run-length where the format has the option
    kFormats[index].write(nullptr, r, &req, lmx::kSaveOptions);
    files[index].assign(req.output->start, req.output->start + lmx::OutputBufferSize(req.output));
    lmx::FreeOutputBuffer(req.output);
    lmx::FreeImage(r);
    if (const char* dir = std::getenv("LMX_BENCH_DUMP")) {
      const std::string path = std::string(dir) + "/bench." + kFormats[index].name;
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(files[index].data(), 1, files[index].size(), f);
        std::fclose(f);
      }
    }
  }
  return files[index];
}

void BM_Decode(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const std::vector<uint8_t>& bytes = file(index);
  state.SetLabel(kFormats[index].name);
  for (auto _ : state) {
    lmx::LoadRequest req{};
    req.source = bytes.data();
    req.sourceSize = static_cast<uint32_t>(bytes.size());
    lmx::ImageRecord* img = kFormats[index].read(nullptr, &req, 0);
    benchmark::DoNotOptimize(img);
    lmx::FreeImage(img);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
