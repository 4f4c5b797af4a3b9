// Opening a 24-megapixel JPEG in the viewer document: time to the first
// painted band, time until the whole picture is painted (the finished image
// drawn into a 1280 x 960 view as the window draws it, smoothly shrunk), the
// processor time of the open (both threads) and the peak memory of the
// process.  At fit the picture is decoded at the view's size; at 100 % whole.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "app/document/document.h"
#include "app/document/view_paint.h"
#include "app/settings/settings.h"
#include "core/output_buffer.h"
#include "core/pipeline.h"
#include "app/startup/startup.h"

namespace {

struct BandClock : lmx::DocumentHost {
  std::chrono::steady_clock::time_point start, firstBand, shown;
  bool sawBand = false;
  lmx::Document* doc = nullptr;
  lmx::Surface surface;
  lmx::ViewArea largestViewArea() const override { return lmx::ViewArea{1280, 960}; }
  // The finished picture painted as the view paints it.
  void repaint() override {
    if (!doc || doc->loading() || !doc->currentFrame()) return;
    if (surface.width != 1280) lmx::InitSurface(surface, 1280, 960, 32);
    lmx::PaintView(doc->view(), doc->currentFrame(), surface, lmx::PaintOptions{});
    shown = std::chrono::steady_clock::now();
  }
  void paintBand(const lmx::ImageRecord*, int32_t) override {
    if (!sawBand) firstBand = std::chrono::steady_clock::now();
    sawBand = true;
  }
};

struct Answer : lmx::UserPrompt {
  int ask(const std::string&, const std::string&, int) override { return lmx::kNo; }
  void error(const std::string&) override {}
};

std::string makeJpeg() {
  const std::string path = "/tmp/lumorex-bench-24mp.jpg";
  lmx::ImageRecord* r = lmx::CreateImage(6000, 4000, 24, nullptr, 0);
  for (int y = 0; y < 4000; ++y) {
    uint8_t* row = lmx::ImageRow(r, y);
    for (int x = 0; x < 6000; ++x) {
      row[3 * x] = uint8_t(x * 3 + y);
      row[3 * x + 1] = uint8_t((x ^ y) >> 2);
      row[3 * x + 2] = uint8_t(y >> 3);
    }
  }
  lmx::SaveRequest req{};
  req.formatName = "JPEG - JFIF Compliant";
  lmx::SaveToFile(lmx::Codecs(), r, path.c_str(), &req, 0);
  lmx::FreeImage(r);
  return path;
}

double cpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

// state.range(0): the image fit mode (2 fit, 0 none: 100 %).
void BM_ViewerOpen24MpJpeg(benchmark::State& state) {
  static const bool started = (lmx::SetSettingsFolderOverrides("", "/dev/null"), lmx::Startup(), true);
  (void)started;
  lmx::Settings().option.displayWhileLoading = 1;
  lmx::Settings().option.displayFrequencyWhileLoading = 25;
  lmx::Settings().option.antiAliasing = 1;
  static const std::string path = makeJpeg();
  double firstMs = 0, totalMs = 0, cpu = 0;
  for (auto _ : state) {
    lmx::MessageQueue queue;
    BandClock host;
    Answer prompt;
    lmx::Document doc(queue, host, prompt);
    host.doc = &doc;
    doc.view().fitMode = static_cast<int32_t>(state.range(0));
    doc.view().resize(1280, 960);
    const double cpuStart = cpuMs();
    host.start = std::chrono::steady_clock::now();
    doc.open(path);
    while (doc.loading() || queue.pending() || !doc.image()) {
      queue.waitForMessage(5);
      queue.pump();
      if (!doc.loading() && !queue.pending()) break;
    }
    cpu += cpuMs() - cpuStart;
    firstMs += std::chrono::duration<double, std::milli>(host.firstBand - host.start).count();
    totalMs += std::chrono::duration<double, std::milli>(host.shown - host.start).count();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["first_band_ms"] = firstMs / double(state.iterations());
  state.counters["whole_image_ms"] = totalMs / double(state.iterations());
  state.counters["cpu_ms"] = cpu / double(state.iterations());
  state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_ViewerOpen24MpJpeg)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
