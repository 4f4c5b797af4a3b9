// A plain view of a picture for the transparency dialogs: the picture at a
// zoom, centred when it is smaller than the view, over a checkerboard that
// shows its transparent pixels; mouse input reported in picture pixels.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <QWidget>

#include "core/image.h"

namespace lmx {

// The record as ARGB pixels: alpha from its alpha bytes (mode 3 on 32 bits),
// colour key (mode 1) or mask image (mode 2); opaque otherwise.
QImage TransparencyQImage(const ImageRecord* r);

class PixelView : public QWidget {
 public:
  explicit PixelView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setMinimumSize(64, 64);
  }
  // In a scroll area: the view grows to the zoomed picture.
  void setGrowToImage(bool grow) {
    grow_ = grow;
    fitSize();
  }
  void setImage(QImage image) {
    image_ = std::move(image);
    fitSize();
    update();
  }
  const QImage& image() const { return image_; }
  void setZoom(double zoom) {
    zoom_ = zoom > 0 ? zoom : 1.0;
    fitSize();
    update();
  }
  double zoom() const { return zoom_; }
  // Picture pixel under a widget point (may lie outside the picture).
  QPoint toImage(const QPointF& p) const {
    const QRectF r = target();
    return QPoint(int(std::floor((p.x() - r.left()) / zoom_)), int(std::floor((p.y() - r.top()) / zoom_)));
  }
  // The widget point of the centre of a picture pixel.
  QPoint toWidget(int x, int y) const {
    const QRectF r = target();
    return QPoint(int(r.left() + (x + 0.5) * zoom_), int(r.top() + (y + 0.5) * zoom_));
  }
  std::function<void(QPoint)> onPress, onDrag, onMove;
  std::function<void(int)> onWheel;  // +1 away from the user
  std::function<void()> onResized;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    if (image_.isNull()) return;
    const QRectF r = target();
    // Only the cells in sight: a picture zoomed far in is much larger than
    // the view.
    const QRectF seen = r.intersected(QRectF(rect()));
    const int cell = 8;
    const int left = int(r.left()), top = int(r.top());
    const int firstX = left + (int(seen.left()) - left) / cell * cell;
    const int firstY = top + (int(seen.top()) - top) / cell * cell;
    for (int y = firstY; y < int(seen.bottom()); y += cell)
      for (int x = firstX; x < int(seen.right()); x += cell)
        p.fillRect(QRectF(x, y, cell, cell).intersected(r),
                   (((x - left) / cell + (y - top) / cell) % 2) ? QColor(204, 204, 204) : Qt::white);
    p.drawImage(r, image_);
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && onPress) onPress(toImage(e->position()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    const QPoint at = toImage(e->position());
    if ((e->buttons() & Qt::LeftButton) && onDrag) onDrag(at);
    if (onMove) onMove(at);
  }
  void resizeEvent(QResizeEvent*) override {
    if (onResized) onResized();
  }
  void wheelEvent(QWheelEvent* e) override {
    if (onWheel && e->angleDelta().y()) onWheel(e->angleDelta().y() > 0 ? 1 : -1);
  }

 private:
  void fitSize() {
    if (!grow_) return;
    setMinimumSize(std::max(64, int(std::ceil(image_.width() * zoom_))),
                   std::max(64, int(std::ceil(image_.height() * zoom_))));
  }
  QRectF target() const {
    const double w = image_.width() * zoom_, h = image_.height() * zoom_;
    const double left = w < width() ? std::floor((width() - w) / 2) : 0;
    const double top = h < height() ? std::floor((height() - h) / 2) : 0;
    return QRectF(left, top, w, h);
  }
  QImage image_;
  double zoom_ = 1.0;
  bool grow_ = false;
};

}  // namespace lmx
