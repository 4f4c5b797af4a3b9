// The document's side of a reduced view: how the view will show the next
// picture, decoding the file again at another scale or for a part, and the
// guard that keeps reduced pixels from replacing the original file.
#include <cstdlib>
#include <memory>

#include "app/document/document.h"
#include "app/settings/settings.h"
#include "codecs/codec_common.h"
#include "core/draw.h"
#include "core/pipeline.h"
#include "core/texts.h"
#include "metadata/exif_orientation.h"
#include "os/paths.h"

namespace lmx {
namespace {

// The canonical name of an existing file, else the name as given.
std::string canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  return resolved ? std::string(resolved.get()) : path;
}

}  // namespace

ViewFitRequest Document::fitRequest() const {
  ViewFitRequest r;
  // The frame is fitted to the picture up to the largest area the screen
  // allows; a view that keeps its size shows it in its own client.
  const ViewArea largest = host_.largestViewArea();
  r.areaW = std::max<int64_t>(view_.metrics.fullW, largest.width);
  r.areaH = std::max<int64_t>(view_.metrics.fullH, largest.height);
  // An area smaller than a small screen means the window is not laid out
  // yet (a file named on the command line): a common screen stands in.
  // Decoding more than the view needs is harmless; less would show the
  // picture small or soft.
  if (r.areaW < 1024 || r.areaH < 768) {
    r.areaW = std::max<int64_t>(r.areaW, 1920);
    r.areaH = std::max<int64_t>(r.areaH, 1200);
  }
  r.fitMode = view_.fitMode;
  r.zoomLocked = view_.zoomLocked;
  r.zoom = view_.zoom;
  r.budget = LoadPixelBudget();
  return r;
}

bool Document::refusesReducedTarget(const std::string& path) {
  if (!held_.reduced() || path_.empty()) return false;
  if (path != path_ && canonical(path) != canonical(path_)) return false;
  EnsureReducedViewTexts();
  prompt_.error(FormatText(Text(kTextReducedSaveRefused), {BaseNameOf(path_)}));
  return true;
}

int Document::redecode(const RedecodePlan& plan) {
  if (!image_ || !held_.reduced() || path_.empty()) return kErrInvalidData;
  // A part is asked in the file's own orientation: a turned picture is
  // decoded again only whole.
  if (plan.region && exifTurn_ > 1) return kErrUnsupported;
  LoadSource source;
  if (const int e = source.open(path_.c_str())) return e;
  LoadRequest req{};
  req.forcedCodec = codec_;
  uint32_t flags = kLoadExtensionFirst | kLoadMetadata | (codec_ ? kLoadForcedCodec : 0);
  if (!plan.size.whole()) {
    req.requestedWidth = plan.size.width;
    req.requestedHeight = plan.size.height;
    flags |= kLoadReduced;
  }
  if (plan.region) {
    req.region = plan.part;
    flags |= kLoadRegion;
  }
  auto* loaded = static_cast<ImageRecord*>(LoadFromSource(Codecs(), source, &req, flags));
  ImageHandle image(loaded);
  if (!loaded || req.error) return req.error ? req.error : kErrUnknown;
  // A reader that decoded the whole picture instead of the part gives no
  // region: it is not shown in the part's place.
  if (plan.region && !(req.resultFlags & kReadRegion)) return kErrUnsupported;
  if (exifTurn_ > 1) {
    ImageRecord* turned = ApplyExifOrientationToImage(loaded, 0);
    if (!turned) return kErrNoMemory;
    image.reset(turned);
  }
  for (ImageRecord* page = image.get(); page; page = page->nextPage)
    for (ImageRecord* f = page; f; f = f->nextFrame)
      if (f->transparencyMode == kTransColourKey || f->transparencyMode == kTransMask) BuildDisplayMasks(f, false);
  const HeldPart before = held_;
  const Rect region = plan.region ? plan.part : Rect{0, 0, before.pictureW, before.pictureH};
  ImageRecord* fresh = image.release();
  FreeImage(image_);
  image_ = page_ = frame_ = fresh;
  view_.setImageSize(fresh->header.width, fresh->header.height);
  held_ = MakeHeldPart(before.pictureW, before.pictureH, region, fresh->header.width, fresh->header.height);
  host_.statusChanged();
  return 0;
}

int Document::loadFullPicture() {
  if (!held_.reduced()) return 0;
  if (!WithinLoadPixelBudget(held_.pictureW, held_.pictureH)) return kErrSize;
  return redecode(RedecodePlan{});
}

}  // namespace lmx
