// A plain view of a picture for the transparency dialogs: the picture at a
// zoom, centred when it is smaller than the view, over a checkerboard that
// shows its transparent pixels; mouse input reported in picture pixels.
#pragma once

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
  void setImage(QImage image) {
    image_ = std::move(image);
    update();
  }
  const QImage& image() const { return image_; }
  void setZoom(double zoom) {
    zoom_ = zoom > 0 ? zoom : 1.0;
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
    const int cell = 8;
    for (int y = int(r.top()); y < int(r.bottom()); y += cell)
      for (int x = int(r.left()); x < int(r.right()); x += cell)
        p.fillRect(QRectF(x, y, cell, cell).intersected(r),
                   (((x - int(r.left())) / cell + (y - int(r.top())) / cell) % 2) ? QColor(204, 204, 204) : Qt::white);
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
  QRectF target() const {
    const double w = image_.width() * zoom_, h = image_.height() * zoom_;
    const double left = w < width() ? std::floor((width() - w) / 2) : 0;
    const double top = h < height() ? std::floor((height() - h) / 2) : 0;
    return QRectF(left, top, w, h);
  }
  QImage image_;
  double zoom_ = 1.0;
};

}  // namespace lmx
