#include "qt/qt_full_screen.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>

namespace lmx {
namespace {

constexpr uint32_t kDecorated = kFrameCaption | kFrameSystemMenu | kFrameSizingBorder;

Rect ToRect(const QRect& r) { return Rect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

class QtFullScreenWindow : public FullScreenWindow {
 public:
  QtFullScreenWindow(QMainWindow* w, QtFullScreenParts parts) : w_(w), parts_(std::move(parts)) {}

  bool isVisible() const override { return w_->isVisible(); }

  uint32_t decoration() const override {
    uint32_t bits = w_->isFullScreen() || undecorated_ ? 0u : kDecorated;
    if (w_->isMaximized()) bits |= kFrameMaximized;
    return bits;
  }

  void setDecoration(uint32_t bits) override {
    // The title bar, system menu and border go with the full-screen state
    // the placement gives (the window system draws none then); the native
    // window is never made anew, so keys held meanwhile stay with it.
    undecorated_ = (bits & kDecorated) == 0;
  }

  WindowPlacement placement() const override {
    WindowPlacement p;
    const QRect g = w_->normalGeometry().isValid() ? w_->normalGeometry() : w_->geometry();
    p.showState = w_->isMaximized() ? kPlacementMaximized : w_->isMinimized() ? kPlacementMinimized : kPlacementNormal;
    p.left = g.left();
    p.top = g.top();
    p.right = g.left() + g.width();
    p.bottom = g.top() + g.height();
    return p;
  }

  void setPlacement(const WindowPlacement& p, bool hidden) override {
    Qt::WindowStates states = w_->windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen);
    // The normal rectangle first, in the normal state, so that a maximised
    // window keeps it as the rectangle it restores to.  A window to be
    // shown is shown first: the geometry of a shown window goes straight to
    // the window system.
    if (w_->windowState() != states) w_->setWindowState(states);
    const bool show = !hidden && p.showState != kPlacementHidden;
    if (show) w_->show();
    if (p.right > p.left && p.bottom > p.top) w_->setGeometry(p.left, p.top, p.right - p.left, p.bottom - p.top);
    if (p.showState == kPlacementMaximized) states |= Qt::WindowMaximized;
    if (p.showState == kPlacementMinimized) states |= Qt::WindowMinimized;
    // Without decoration over a whole monitor: full screen for the window
    // system, which then draws no border and keeps panels off it.
    if (p.showState == kPlacementNormal && undecorated_ && coversAScreen(p))
      states |= Qt::WindowFullScreen;
    if (w_->windowState() != states) w_->setWindowState(states);
    if (p.showState == kPlacementHidden) w_->hide();
  }

  bool coversAScreen(const WindowPlacement& p) const {
    for (const Rect& r : screens())
      if (r.left == p.left && r.top == p.top && r.right == p.right && r.bottom == p.bottom) return true;
    return false;
  }

  Rect frameRect() const override { return ToRect(w_->frameGeometry()); }
  void moveTo(int32_t left, int32_t top) override {
    // Through the client geometry, which is what the placement gives.
    const QRect frame = w_->frameGeometry(), client = w_->geometry();
    w_->setGeometry(left + client.left() - frame.left(), top + client.top() - frame.top(), client.width(),
                    client.height());
  }

  std::vector<Rect> screens() const override {
    std::vector<Rect> out;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary) out.push_back(ToRect(primary->geometry()));
    for (QScreen* s : QGuiApplication::screens())
      if (s != primary) out.push_back(ToRect(s->geometry()));
    return out;
  }

  uint32_t pendingShowState() const override {
    return parts_.pendingShowState ? parts_.pendingShowState() : kPlacementNormal;
  }

  bool detachMenuBar() override {
    if (w_->menuBar()->isHidden()) return false;
    w_->menuBar()->hide();
    return true;
  }
  void attachMenuBar() override { w_->menuBar()->show(); }

  void rebuildPanes() override {
    if (parts_.rebuildPanes) parts_.rebuildPanes();
  }

 private:
  QMainWindow* w_;
  QtFullScreenParts parts_;
  bool undecorated_ = false;
};

}  // namespace

std::unique_ptr<FullScreenWindow> CreateQtFullScreenWindow(QMainWindow* frame, QtFullScreenParts parts) {
  return std::make_unique<QtFullScreenWindow>(frame, std::move(parts));
}

}  // namespace lmx
