// GIF decoding of a long screen-capture style animation: a 1024x768 desktop
// in 8 bits where each frame changes little (a typing line, a moving
// cursor), written by our own writer so the frames are stored as changed
// rectangles the reader has to compose back onto full canvases.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "codecs/gif.h"
#include "core/output_buffer.h"

namespace {

constexpr int kWidth = 1024, kHeight = 768;

std::vector<uint8_t> makeCapture(int frames) {
  lmx::PaletteEntry pal[256] = {};
  for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t((i * 3) & 0xFF), uint8_t(255 - i), 0};
  lmx::ImageRecord* first = nullptr;
  lmx::ImageRecord* last = nullptr;
  for (int f = 0; f < frames; ++f) {
    lmx::ImageRecord* r = lmx::CreateImage(kWidth, kHeight, 8, nullptr, lmx::kCreateZeroFill);
    lmx::SetPalette(r, pal);
    // Desktop: title bar, window body with text-like rows.
    for (int y = 0; y < kHeight; ++y) {
      uint8_t* row = lmx::ImageRow(r, y);
      for (int x = 0; x < kWidth; ++x)
        row[x] = y < 24 ? 40 : (y % 16 < 11 && x % 9 < 6 && ((x / 9 + y / 16) % 7) != 0) ? 200 : 250;
    }
    // The line being typed grows by one character per frame.
    const int line = 100 + (f / 80) * 16, chars = f % 80;
    for (int y = line; y < line + 11; ++y)
      std::memset(lmx::ImageRow(r, y) + 40, 12, size_t(chars) * 9);
    // A cursor wandering over the screen.
    const int cx = (f * 37) % (kWidth - 12), cy = (f * 23) % (kHeight - 20);
    for (int y = cy; y < cy + 20; ++y) std::memset(lmx::ImageRow(r, y) + cx, 1, size_t(12 - (y - cy) / 2));
    lmx::SetFrameDelay(r, 100);
    if (last) lmx::LinkFrameAfter(r, last);
    else first = r;
    last = r;
  }
  lmx::SetLoopCount(first, 0);
  lmx::SaveRequest save{};
  std::vector<uint8_t> bytes;
  if (lmx::GifWrite(nullptr, first, &save, 0) && save.output)
    bytes.assign(save.output->start, save.output->start + lmx::OutputBufferSize(save.output));
  lmx::FreeOutputBuffer(save.output);
  lmx::FreeImage(first);
  return bytes;
}

void BM_GifDecodeCapture(benchmark::State& state) {
  const int frames = static_cast<int>(state.range(0));
  const std::vector<uint8_t> bytes = makeCapture(frames);
  for (auto _ : state) {
    lmx::LoadRequest req{};
    req.source = bytes.data();
    req.sourceSize = static_cast<uint32_t>(bytes.size());
    lmx::ImageRecord* image = lmx::GifRead(nullptr, &req, 0);
    if (!image || lmx::CountFrames(image) != frames) state.SkipWithError("decode failed");
    lmx::FreeImage(image);
  }
  state.SetItemsProcessed(state.iterations() * frames);
  state.counters["file_kB"] = double(bytes.size()) / 1024;
}
BENCHMARK(BM_GifDecodeCapture)->Arg(300)->Unit(benchmark::kMillisecond);

void BM_GifDecodeHeaderOnly(benchmark::State& state) {
  const std::vector<uint8_t> bytes = makeCapture(300);
  for (auto _ : state) {
    lmx::LoadRequest req{};
    req.source = bytes.data();
    req.sourceSize = static_cast<uint32_t>(bytes.size());
    lmx::FreeImage(lmx::GifRead(nullptr, &req, lmx::kLoadHeaderOnly));
  }
}
BENCHMARK(BM_GifDecodeHeaderOnly)->Unit(benchmark::kMillisecond);

}  // namespace
