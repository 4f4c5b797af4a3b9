// The viewer on a reduced view: zoom steps relative to the picture, a zoom
// past the held pixels decoding again, and edits that need the whole
// picture.
#include <algorithm>

#include "app/document/viewer.h"
#include "codecs/catalogue.h"
#include "core/pipeline.h"
#include "core/texts.h"

namespace lmx {
namespace {

// Formats whose reader decodes a part of the picture without the rest.
bool decodesParts(const CodecEntry* codec) {
  return codec && codec == FindBuiltinCodec(Codecs(), BuiltinCodec::Jpeg);
}

bool contains(const Rect& outer, const Rect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
         inner.bottom <= outer.bottom;
}

}  // namespace

bool Viewer::prepareEdit(int id) {
  (void)id;
  if (!doc_->reduced()) return true;
  const HeldPart held = doc_->held();
  const Selection selection = doc_->view().selection;
  const int error = doc_->loadFullPicture();
  if (!error) {
    playback_->setPage(doc_->currentPage());
    // A selection made on the reduced view marks the same part of the
    // whole picture.
    if (selection.state == SelectionState::Present) {
      const int64_t regionW = held.region.right - held.region.left, regionH = held.region.bottom - held.region.top;
      auto x = [&](int64_t v) { return int32_t(held.region.left + v * regionW / held.heldW); };
      auto y = [&](int64_t v) { return int32_t(held.region.top + v * regionH / held.heldH); };
      Selection& s = doc_->view().selection;
      s = selection;
      s.left = x(std::min(selection.left, selection.right));
      s.top = y(std::min(selection.top, selection.bottom));
      s.right = x(std::max(selection.left, selection.right) + 1) - 1;
      s.bottom = y(std::max(selection.top, selection.bottom) + 1) - 1;
    }
    doc_->view().applyFitMode();
    host_.statusChanged();
    host_.repaint();
    return true;
  }
  EnsureReducedViewTexts();
  prompt_.error(error == kErrSize ? Text(kTextReducedEditRefused)
                                  : Document::ErrorReport(doc_->path(), ErrorText(error)));
  return false;
}

int Viewer::reducedZoomCommand(int id) {
  Document& d = *doc_;
  if (!d.reduced()) return -1;
  const HeldPart& held = d.held();
  const ViewModel& v = d.view();
  // The view as it would be on the whole picture.
  ViewModel picture = v;
  picture.imageW = held.pictureW;
  picture.imageH = held.pictureH;
  picture.zoom = PictureZoom(held, v.zoom);
  switch (id) {
    case kCmdZoomIn:
      if (!picture.zoomIn()) return 0;
      break;
    case kCmdZoomOut:
      if (!picture.zoomOut()) return 0;
      break;
    case kCmdZoomTo100: picture.zoom = Zoom{1, 1}; break;
    case kCmdFitBiggerImageToWindowSize:
      picture.zoom = picture.zoom.numerator == picture.zoom.denominator
                         ? ReduceFitZoom(v.metrics.fullW, v.metrics.fullH, held.pictureW, held.pictureH)
                         : Zoom{1, 1};
      break;
    default: return -1;
  }
  return showPictureAt(picture.zoom);
}

int Viewer::showPictureAt(const Zoom& z) {
  Document& d = *doc_;
  ViewModel& v = d.view();
  const HeldPart held = d.held();
  const int64_t regionW = held.region.right - held.region.left, regionH = held.region.bottom - held.region.top;
  // The centre of what is shown now and the part of the picture the new
  // zoom shows around it (picture pixels).
  const Rect src = v.visibleSource();
  const int64_t cx = held.region.left + (int64_t(src.left) + src.right) * regionW / (2 * int64_t(held.heldW));
  const int64_t cy = held.region.top + (int64_t(src.top) + src.bottom) * regionH / (2 * int64_t(held.heldH));
  const int64_t halfW = int64_t(std::max(v.metrics.fullW, 1)) * z.denominator / (2 * int64_t(z.numerator)) + 1;
  const int64_t halfH = int64_t(std::max(v.metrics.fullH, 1)) * z.denominator / (2 * int64_t(z.numerator)) + 1;
  const Rect visible{int32_t(std::clamp<int64_t>(cx - halfW, 0, held.pictureW)),
                     int32_t(std::clamp<int64_t>(cy - halfH, 0, held.pictureH)),
                     int32_t(std::clamp<int64_t>(cx + halfW, 0, held.pictureW)),
                     int32_t(std::clamp<int64_t>(cy + halfH, 0, held.pictureH))};
  if (!HeldSuffices(held, z) || !contains(held.region, visible)) {
    const RedecodePlan plan = PlanRedecode(held, z, visible, LoadPixelBudget());
    const int error = plan.region && !decodesParts(d.codec()) ? kErrUnsupported : d.redecode(plan);
    if (error) {
      EnsureReducedViewTexts();
      if (error == kErrUnsupported || error == kErrSize) host_.statusMessage(Text(kTextCannotZoomFurther), 180);
      else prompt_.error(Document::ErrorReport(d.path(), ErrorText(error)));
      // Zooming in stops where the held pixels stop.
      if (!HeldSuffices(held, z) && held.wholePicture()) {
        const Zoom most = ViewZoom(held, MakeZoom(held.heldW, regionW));
        if (v.zoom.numerator * int64_t(most.denominator) < most.numerator * int64_t(v.zoom.denominator))
          v.setZoom(most);
      }
      return 0;
    }
  }
  // The image held is a new one: playback follows it.
  playback_->setPage(d.currentPage());
  const HeldPart& now = d.held();
  v.setZoom(now.reduced() ? ViewZoom(now, z) : z);
  // Back to the same centre, in the pixels held now.
  const int64_t nowW = now.reduced() ? now.region.right - now.region.left : v.imageW;
  const int64_t nowH = now.reduced() ? now.region.bottom - now.region.top : v.imageH;
  const int64_t left = now.reduced() ? now.region.left : 0, top = now.reduced() ? now.region.top : 0;
  const int64_t hx = (cx - left) * v.imageW / std::max<int64_t>(nowW, 1);
  const int64_t hy = (cy - top) * v.imageH / std::max<int64_t>(nowH, 1);
  v.scrollTo(hx - v.hbar.page / 2, hy - v.vbar.page / 2);
  return 1;
}

}  // namespace lmx
