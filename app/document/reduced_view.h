// Pictures held at less than their full size.  A picture the view shows at
// half its size or less, or one over the load pixel budget, is decoded at
// the size the view needs (the reader's reduced load); zooming in past what
// was decoded decodes again at the new scale, the whole picture when it
// fits the budget, else the visible part where the format can decode parts.
// These are the decisions; the document and the viewer carry them out.
#pragma once

#include <cstdint>
#include <string>

#include "app/document/view_model.h"
#include "app/frame/status_text.h"
#include "core/image.h"

namespace lmx {

// Texts of the reduced view.
enum ReducedViewTextId : int {
  kTextReducedView = 59520,         // "reduced view, %s %"
  kTextCannotZoomFurther = 59521,   // "This picture cannot be shown larger: ..."
  kTextReducedSaveRefused = 59522,  // "\"%s\" is shown reduced: ..."
  kTextReducedEditRefused = 59523,  // "The picture is too large to edit: ..."
};
// Registers the texts (idempotent).
void EnsureReducedViewTexts();

// How the view will show a picture when it opens.
struct ViewFitRequest {
  int64_t areaW = 0, areaH = 0;  // the largest client area the view may get
  int32_t fitMode = kFitReduce;
  bool zoomLocked = false;
  Zoom zoom{1, 1};
  uint64_t budget = 0;  // load pixel budget (0: none)
};

struct DecodeSize {
  int32_t width = 0, height = 0;
  bool whole() const { return width <= 0 || height <= 0; }
};

// The size to ask a reader for (a reduced load) when a w x h picture opens;
// whole() means the picture at full size.  Reduced when the view shows it at
// half its size or less, or, over the budget, at its fit size.
DecodeSize ReducedLoadTarget(const ViewFitRequest& request, int64_t w, int64_t h);

// The part of a picture the document holds.  `pictureW` 0: the held image
// is the whole picture at full size.
struct HeldPart {
  int32_t pictureW = 0, pictureH = 0;  // the picture in the file
  Rect region{0, 0, 0, 0};             // the held part, in picture pixels
  int32_t heldW = 0, heldH = 0;        // the image held for it
  bool reduced() const { return pictureW > 0; }
  bool wholePicture() const {
    return region.left == 0 && region.top == 0 && region.right == pictureW && region.bottom == pictureH;
  }
};

// A held part for an image of heldW x heldH decoded from `region` of a
// pictureW x pictureH picture; not reduced when it holds every pixel.
HeldPart MakeHeldPart(int32_t pictureW, int32_t pictureH, const Rect& region, int32_t heldW, int32_t heldH);

// Zoom relative to the picture for a zoom of the held image, and back.
Zoom PictureZoom(const HeldPart& held, const Zoom& viewZoom);
Zoom ViewZoom(const HeldPart& held, const Zoom& pictureZoom);
// Whether the held pixels show the picture at `pictureZoom` without
// magnifying them (the zoom is at most the held scale, or 1:1 is held).
bool HeldSuffices(const HeldPart& held, const Zoom& pictureZoom);
// The held scale in whole percent (held width of the region's width).
int ReducedPercent(const HeldPart& held);
// "reduced view, N %" ("" when not reduced).
std::string ReducedViewText(const HeldPart& held);

// The status bar of a reduced view: the picture's size with "reduced view,
// N %" and the zoom relative to the picture (nothing changes otherwise).
void DescribeReducedView(const HeldPart& held, const Zoom& viewZoom, StatusInfo* info);

// The decode that shows the picture at `pictureZoom` with the view's
// `visible` part (picture pixels): the whole picture at the scale when it
// fits the budget, else `visible` (clamped, at least 1 x 1) at the scale.
struct RedecodePlan {
  bool region = false;   // false: the whole picture
  Rect part{0, 0, 0, 0};  // with region: picture pixels
  DecodeSize size;        // the size wanted (whole(): full size)
};
RedecodePlan PlanRedecode(const HeldPart& held, const Zoom& pictureZoom, const Rect& visible, uint64_t budget);

// A fraction kept within 32 bits (both parts at least 1).
Zoom MakeZoom(int64_t numerator, int64_t denominator);

}  // namespace lmx
