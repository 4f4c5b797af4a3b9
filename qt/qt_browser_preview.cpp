// The browser's preview pane: the focused item, read by a loader thread of
// its own with reduced decoding, scaled to fit.
#include <QApplication>
#include <QPainter>
#include <cstring>
#include <QPointer>

#include "app/document/view_paint.h"
#include "app/settings/settings.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "qt/qt_browser_window.h"

namespace lmx {
namespace {

// Called by the loader as it decodes; it returns 0 to make the loader stop and 1 to let it go on,
// so a null flag never stops a load.
int PreviewProgress(ProgressRecord* record) {
  // The loader's only check: has the window asked it to stop?
  const auto* cancel = reinterpret_cast<const std::atomic<bool>*>(record->word);
  return cancel && cancel->load() ? 0 : 1;
}

// The picture of `path` scaled to fit w x h, or a null image.
QImage LoadPreview(const std::string& path, int w, int h, std::atomic<bool>* cancel) {
  // Value-initialized so that every request field not set below keeps its zero default.
  LoadRequest request{};
  request.requestedWidth = w;
  request.requestedHeight = h;
  request.progress = PreviewProgress;
  // The flag's address travels as the progress word and PreviewProgress casts it back, so the flag
  // must outlive the load; the loader thread holds a shared_ptr to it for that reason.
  request.progressWord = reinterpret_cast<uintptr_t>(cancel);
  ImageHandle image(static_cast<ImageRecord*>(LoadFromFile(
      Codecs(), path.c_str(), &request,
      kLoadReduced | kLoadExtensionFirst | kLoadMetadata | kLoadZeroFill | kLoadProgress | kLoadFirstFrame)));
  // A cancel that arrives after decoding has finished still discards the picture, so a superseded
  // load yields nothing.
  if (!image || cancel->load()) return {};
  const int iw = ImageWidth(image.get()), ih = ImageHeight(image.get());
  if (iw <= 0 || ih <= 0) return {};
  int tw = iw, th = ih;
  // Only shrinks: a picture already within w x h keeps its own size. Example: 4000x3000 into
  // 800x800 gives 4000*800 > 3000*800, so the width limits and the result is 800 x 3000*800/4000 =
  // 800x600.
  if (tw > w || th > h) {
    // Compares the aspect ratios by cross-multiplying in 64 bits, which avoids both division and
    // int overflow on large pictures.
    if (int64_t(iw) * h > int64_t(ih) * w) {
      tw = w;
      // The floor of 1 keeps a very thin picture at least one pixel high; the else branch does the
      // same for the width.
      th = std::max<int>(1, static_cast<int>(int64_t(ih) * w / iw));
    } else {
      th = h;
      tw = std::max<int>(1, static_cast<int>(int64_t(iw) * h / ih));
    }
  }
  ImageHandle scaled(ScaleAreaAverage(image.get(), Rect{0, 0, iw, ih}, tw, th));
  if (!scaled) return {};
  QImage out(tw, th, QImage::Format_ARGB32);
  // Copies row by row, tw*4 bytes each, because the scaled image's rows and the QImage's scan
  // lines are reached through separate row addresses.
  for (int y = 0; y < th; ++y) std::memcpy(out.scanLine(y), ImageRow(scaled.get(), y), size_t(tw) * 4);
  return out;
}

}  // namespace

BrowserPreview::BrowserPreview(QWidget* parent) : QWidget(parent) {
  setObjectName("BrowserPreview");
  // paintEvent fills the whole widget itself, so Qt need not clear the background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

BrowserPreview::~BrowserPreview() { stopLoader(); }

// Raises the current loader's flag and waits for its thread, so at most one loader runs and none
// outlives the widget.
void BrowserPreview::stopLoader() {
  if (cancel_) cancel_->store(true);
  if (thread_.joinable()) thread_.join();
  loading_ = false;
}

void BrowserPreview::showItem(const std::string& path, uint64_t fileTime) {
  // Returns early when this same file version is already loading or already shown, or when the
  // pane is already empty.
  if (path == path_ && fileTime == fileTime_ && (loading_ || !image_.isNull() || path.empty())) return;
  stopLoader();
  path_ = path;
  fileTime_ = fileTime;
  // The old picture is dropped and repainted away at once, before the new load starts.
  image_ = QImage();
  update();
  if (path.empty()) return;
  // Tags this load; a result from an older request fails the check in the queued lambda and is
  // ignored.
  const uint64_t request = ++request_;
  // Each load gets a fresh flag, because the previous one was left set by stopLoader.
  cancel_ = std::make_shared<std::atomic<bool>>(false);
  loading_ = true;
  // Leaves an 8-pixel margin on each side; the floor of 1 keeps the size positive in a tiny pane.
  const int w = std::max(1, width() - 16), h = std::max(1, height() - 16);
  // The QPointer turns null if the widget is destroyed before the queued lambda runs.
  QPointer<BrowserPreview> self(this);
  std::shared_ptr<std::atomic<bool>> cancel = cancel_;
  thread_ = std::thread([self, path, w, h, cancel, request] {
    QImage image = LoadPreview(path, w, h, cancel.get());
    // A stopped load posts nothing back.
    if (cancel->load()) return;
    // The window takes the picture over on its own thread.
    QMetaObject::invokeMethod(
        qApp,
        [self, image = std::move(image), request] {
          // Runs on the main thread; drops the picture if the widget is gone or a newer showItem
          // has started.
          if (!self || self->request_ != request) return;
          self->image_ = image;
          self->loading_ = false;
          self->update();
        },
        Qt::QueuedConnection);
  });
}

void BrowserPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Fills the whole area because of WA_OpaquePaintEvent.
  p.fillRect(rect(), palette().color(QPalette::Base));
  if (image_.isNull()) return;
  // Centres the picture; the offsets go negative when the pane has shrunk since the load was
  // requested.
  const QRect target((width() - image_.width()) / 2, (height() - image_.height()) / 2, image_.width(), image_.height());
  if (Settings().browser.showTransparency == 1 && image_.hasAlphaChannel()) {
    // The checkerboard behind transparent pictures.
    const int cell = 8;
    // Cells alternate on the parity of their column plus row; intersecting with the target clips
    // the edge cells to the picture.
    for (int y = target.top(); y < target.bottom(); y += cell)
      for (int x = target.left(); x < target.right(); x += cell)
        p.fillRect(QRect(x, y, cell, cell).intersected(target),
                   (((x - target.left()) / cell + (y - target.top()) / cell) & 1) ? QColor(204, 204, 204) : Qt::white);
  }
  p.drawImage(target, image_);
}

}  // namespace lmx
