// The view's behaviour without a window: zoom and fit rules, displayed size
// and centring, scroll bars and scrolling, the selection rectangle, mouse
// modes and bindings.  The Qt view forwards events here and paints what
// view_paint computes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/settings_records.h"
#include "core/image.h"

namespace lmx {

using Zoom = ZoomStep;  // numerator / denominator, both > 0

// The built-in zoom list: 7 % ... 1600 %.
std::vector<Zoom> BuiltinZoomList();
// Drops steps with a zero or negative part and keeps at most 128.
std::vector<Zoom> SanitizeZoomList(const std::vector<Zoom>& steps);
int ZoomPercent(const Zoom& z);

// Fit zoom of a w x h image into a W x H area: H / h when W*h >= w*H, else W / w.
Zoom FitZoom(int64_t areaW, int64_t areaH, int64_t imageW, int64_t imageH);
// "Reduce" form: 1:1 when the area holds the image in both directions.
Zoom ReduceFitZoom(int64_t areaW, int64_t areaH, int64_t imageW, int64_t imageH);

enum ImageFitMode : int32_t { kFitNone = 0, kFitReduce = 1, kFitAlways = 2 };

struct ScrollBar {
  bool visible = false;
  int64_t range = 0;     // positions 0 .. range - 1 (image pixels)
  int64_t page = 0;      // image pixels per client size
  int64_t position = 0;  // image pixels
};

enum class SelectionState { None = 0, Dragging = 1, Present = 2 };
// Grabbed sides of the selection.
enum : uint32_t { kGrabLeft = 1, kGrabTop = 2, kGrabRight = 4, kGrabBottom = 8 };

struct Selection {
  SelectionState state = SelectionState::None;
  // Inclusive rectangle in image pixels.
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t grabbed = 0;
  bool moved = false;
  int32_t overshootX = 0, overshootY = 0;
};

// Mouse inputs and modifiers; binding index = input * 3 + modifier.
enum MouseInput : int { kLeft = 0, kMiddle = 1, kRight = 2, kWheelUp = 3, kWheelDown = 4, kDoubleLeft = 5,
                        kDoubleMiddle = 6, kDoubleRight = 7 };
enum MouseModifier : int { kModNone = 0, kModCtrl = 1, kModShift = 2 };
enum MouseAction : int32_t { kActNone = 0, kActScroll = 1, kActCrop = 2, kActContextMenu = 3, kActColourInfo = 4,
                             kActCommand = 5, kActDragFile = 6 };
// "Default" and "Browse".
std::vector<MouseMode> BuiltinMouseModes();
// The modes in use: the settings' list, or the built-in ones when it is empty.
std::vector<MouseMode> MouseModesInUse(const std::vector<MouseMode>& configured);
// A mode's name: its text number's text, or its user name.
std::string MouseModeName(const MouseMode& mode);
MouseBinding BindingFor(const MouseMode& mode, int input, bool ctrl, bool shift);

// What the view needs to know about its window and the screen.
struct ViewMetrics {
  int32_t fullW = 0, fullH = 0;              // client area without scroll bars
  int32_t scrollBarW = 16, scrollBarH = 16;  // thickness of the vertical and horizontal bars
};

struct ViewModel {
  Zoom zoom{1, 1};
  bool zoomLocked = false;
  int32_t fitMode = kFitReduce;
  bool centre = true;
  bool showTransparency = true;
  bool smoothStretching = true;
  bool tiled = false;
  int32_t scrollLineStep = 24;
  // Full screen with [FullScreen] HideScrollBars: the bars are computed in
  // one pass over the whole client and not shown (positions are kept).
  bool barsHidden = false;
  std::vector<Zoom> zoomList = BuiltinZoomList();

  int32_t imageW = 0, imageH = 0;  // 0 without an image
  ViewMetrics metrics;
  ScrollBar hbar, vbar;
  Selection selection;

  bool hasImage() const { return imageW > 0 && imageH > 0; }
  void setImageSize(int32_t w, int32_t h);
  // Client size with the scroll bars that are shown.
  int32_t clientW() const { return metrics.fullW - (vbar.visible && !barsHidden ? metrics.scrollBarW : 0); }
  int32_t clientH() const { return metrics.fullH - (hbar.visible && !barsHidden ? metrics.scrollBarH : 0); }
  // The view was resized (client without bars); bars and fit follow.
  void resize(int32_t fullW, int32_t fullH);
  // Scrolls by the selection's overshoot (the 70 ms auto-scroll); false
  // when there is none or nothing moved.
  bool autoScrollStep();

  int64_t displayedW() const;
  int64_t displayedH() const;
  // Top-left of the image on screen (centring).
  int32_t originX() const;
  int32_t originY() const;
  // The visible part of the image (image pixels) and where it lands on screen.
  Rect visibleSource() const;
  Rect visibleDestination() const;

  Zoom viewFitZoom() const;
  void setZoom(Zoom z);
  void applyFitMode();
  // Zoom in/out to the next step.  `fitStop` is the zoom to stop at when it
  // lies strictly between the current zoom and the step (by percentage when
  // `byPercent`, else exactly); none uses the view's own fit zoom.
  bool zoomIn(std::optional<Zoom> fitStop = std::nullopt, bool byPercent = false);
  bool zoomOut(std::optional<Zoom> fitStop = std::nullopt, bool byPercent = false);

  // Recomputes both bars, keeping the centre of the visible part; `oneBar`
  // runs only the first pass (full screen with hidden bars).
  void updateScrollBars(bool firstPassOnly = false);
  // Line, page and absolute scrolling (image pixels); false when nothing moved.
  bool scrollLines(int dx, int dy);
  bool scrollPages(int dx, int dy);
  bool scrollTo(int64_t x, int64_t y);

  // Screen point to image point (may lie outside the image).
  Point toImage(int32_t x, int32_t y) const;
  Point toScreen(int32_t ix, int32_t iy) const;

  // Crop action phases; points in screen coordinates.
  void selectionPress(int32_t x, int32_t y);
  void selectionMove(int32_t x, int32_t y);
  void selectionRelease();
  void selectAll();
  void clearSelection() { selection = Selection{}; }
  // Grab flags of the sides near a point (for the hover cursor).
  uint32_t sidesNear(Point imagePoint) const;

  // Scroll action phases.
  void scrollPress(int32_t x, int32_t y);
  void scrollMove(int32_t x, int32_t y);

 private:
  bool stepZoom(int sign, std::optional<Zoom> fitStop, bool byPercent);
  void updateOneBar(ScrollBar& bar, int64_t imageSize, int64_t displayed, int32_t client, int64_t oldPage);
  Point grab_{0, 0};
};

}  // namespace lmx
