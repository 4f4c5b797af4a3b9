// The browser window on a folder of 10,000 pictures (Qt's offscreen
// platform): the time until the first screen of the Thumbnails view has
// its pictures, and how long one scroll step with its repaint takes while
// the worker is still making pictures (the window must not block).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/settings/settings.h"
#include "app/startup/startup.h"
#include "qt/qt_browser.h"
#include "qt/qt_browser_window.h"
#include "qt/qt_shell.h"

namespace {

// The number of pictures the fixture writes and the worker index the scroll benchmark stops at.
constexpr int kPictures = 10000;
using Clock = std::chrono::steady_clock;

// The fixture builds a temporary tree and aborts the process if any step fails, because neither
// benchmark can run without the pictures.
struct Fixture {
  std::string root, folder;
  Fixture() {
    char pattern[] = "/tmp/lmx-bench-browser-XXXXXX";
    if (!::mkdtemp(pattern)) std::abort();
    root = pattern;
    folder = root + "/pictures";
    ::mkdir(folder.c_str(), 0755);
    const std::string script = root + "/make.py";
    FILE* f = std::fopen(script.c_str(), "w");
    if (!f) std::abort();
    // Each %% becomes % in the script, while %d and %s are filled in here. Picture i is 160 + i
    // mod 90 by 120 + i mod 70 pixels, in a flat colour; for i = 5 that is 165 x 125 with colour
    // (185, 199, 9).
    std::fprintf(f,
                 "from PIL import Image\nfor i in range(%d):\n"
                 "    Image.new('RGB', (160 + i %% 90, 120 + i %% 70), ((i * 37) %% 256, (i * 91) %% 256, "
                 "(i * 53) %% 256)).save('%s/picture%%05d.png' %% i)\n",
                 kPictures, folder.c_str());
    std::fclose(f);
    if (std::system(("/usr/bin/python3 '" + script + "'").c_str()) != 0) std::abort();
    // Settings and XDG_DATA_HOME point into the temporary root before Startup, so the run reads
    // and writes its data there.
    lmx::SetSettingsFolderOverrides(root.c_str(), root.c_str());
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    lmx::Startup();
  }
  // The error_code overload of remove_all keeps a failed removal from throwing during static
  // destruction.
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
};

// A single fixture is built on first use (writing 10,000 files) and shared by both benchmarks.
Fixture& Pictures() {
  static Fixture f;
  return f;
}

// The browser settings are changed before the window opens, so it starts from them.
lmx::BrowserWindow* Open(const std::string& folder) {
  auto& b = lmx::Settings().browser;
  b.viewType = 0;
  b.showFolders = 0;
  lmx::BrowserStartOptions o;
  o.flags = lmx::kBrowserStartFolder;
  o.folder = folder;
  auto* w = static_cast<lmx::BrowserWindow*>(lmx::OpenQtBrowser({}, o));
  w->resize(1200, 900);
  return w;
}

// QPointer becomes null once the window is destroyed; events are processed until then, so the next
// iteration never overlaps the old window.
void Close(lmx::BrowserWindow* w) {
  QPointer<lmx::BrowserWindow> guard(w);
  w->close();
  while (guard) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The last row with a place in the viewport.
int LastVisibleRow(lmx::BrowserWindow* w) {
  QAbstractItemView* v = w->currentView();
  // The point 5 pixels inside the viewport's bottom-right corner finds the last item shown. When
  // nothing is there, the fallback is the item count capped at 60, minus one; for example 30 items
  // give row 29.
  const QModelIndex last = v->indexAt(QPoint(v->viewport()->width() - 5, v->viewport()->height() - 5));
  return last.isValid() ? last.row() : std::min(w->model()->count(), 60) - 1;
}

void BM_BrowserFirstScreenOfThumbnails(benchmark::State& state) {
  Fixture& f = Pictures();
  for (auto _ : state) {
    const auto start = Clock::now();
    lmx::BrowserWindow* w = Open(f.folder);
    QApplication::processEvents();
    const int last = LastVisibleRow(w);
    while (w->worker()->index() <= last) QApplication::processEvents(QEventLoop::AllEvents, 5);
    w->currentView()->viewport()->repaint();
    // The manual time covers opening, waiting and the repaint; closing the window isn't counted.
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    state.counters["items_on_screen"] = last + 1;
    Close(w);
  }
}
BENCHMARK(BM_BrowserFirstScreenOfThumbnails)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BrowserScrollStepWhileWorking(benchmark::State& state) {
  Fixture& f = Pictures();
  lmx::BrowserWindow* w = Open(f.folder);
  QApplication::processEvents();
  QScrollBar* bar = w->currentView()->verticalScrollBar();
  double worst = 0, total = 0;
  int steps = 0;
  for (auto _ : state) {
    // Each iteration rereads the folder and starts again from the top, then scrolls one page at a
    // time while the worker is still producing pictures and the bottom hasn't been reached.
    w->execute(lmx::kCmdReread);  // the worker starts over
    bar->setValue(0);
    while (bar->value() < bar->maximum() && w->worker()->index() < kPictures) {
      const auto start = Clock::now();
      bar->setValue(bar->value() + bar->pageStep());
      w->currentView()->viewport()->repaint();
      QApplication::processEvents();
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      // Each step's time runs from the scroll through the forced repaint and the event processing
      // it triggers.
      worst = std::max(worst, ms);
      total += ms;
      ++steps;
    }
    state.SetIterationTime(total / 1000.0);
  }
  state.counters["steps"] = steps;
  // steps can be zero if the worker finished before the first scroll, hence the guard.
  state.counters["mean_step_ms"] = steps ? total / steps : 0;
  state.counters["worst_step_ms"] = worst;
  Close(w);
}
BENCHMARK(BM_BrowserScrollStepWhileWorking)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform is used unless the environment already names one; QApplication has to
  // exist before any benchmark opens a window.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  lmx::InstallQtMessagePump();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
