// The slide show's picture loader.
#include "app/slideshow/slide_loader.h"

#include <memory>

#include "core/image.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "metadata/exif_orientation.h"
#include "metadata/exif_format.h"

namespace lmx {
namespace {

// Frees the image on every return path of LoadSlide; when the image is replaced by its turned
// copy, the old one is freed first and the pointer is swapped.
struct ImageOwner {
  ImageRecord* image = nullptr;
  ~ImageOwner() { FreeImage(image); }
};

// The progress word carries the address of the abort flag; the function returns 0 once the flag is
// set and 1 otherwise, including when there is no record or no flag.
int AbortProgress(ProgressRecord* p) {
  const auto* abort = reinterpret_cast<const std::atomic<bool>*>(p ? p->word : 0);
  return abort && abort->load() ? 0 : 1;
}

}  // namespace

SlideLoadResult LoadSlide(const SlideLoadJob& job, const std::atomic<bool>* abort) {
  SlideLoadResult result;
  result.ticket = job.ticket;
  LoadRequest req{};
  // The progress callback is installed only when an abort flag is given; otherwise the load cannot
  // be stopped partway.
  uint32_t flags = kLoadMetadata | kLoadExtensionFirst;
  if (abort) {
    req.progress = AbortProgress;
    req.progressWord = reinterpret_cast<uintptr_t>(abort);
    flags |= kLoadProgress;
  }
  ImageOwner loaded;
  // Embedded bytes take priority over the name; the name is still passed as fileName alongside the
  // bytes.
  if (!job.bytes.empty()) {
    req.source = job.bytes.data();
    req.sourceSize = static_cast<uint32_t>(job.bytes.size());
    req.fileName = job.name.c_str();
    loaded.image = static_cast<ImageRecord*>(LoadFromBlock(Codecs(), &req, flags));
  } else if (!job.name.empty()) {
    LoadSource source;
    const int error = source.open(job.name.c_str());
    if (error) {
      result.error = error;
      return result;
    }
    loaded.image = static_cast<ImageRecord*>(LoadFromSource(Codecs(), source, &req, flags));
  } else {
    result.error = kErrFileNotFound;
    return result;
  }
  if (!loaded.image) {
    // When the load fails without setting req.error, kErrUnknown is reported so the result never
    // shows a failure as 0.
    result.error = req.error ? req.error : kErrUnknown;
    return result;
  }
  // Orientation 1 means no turn is needed; if the turned copy cannot be made, the unturned image
  // is used.
  if (job.exifTurn && GetExifOrientation(loaded.image) > 1) {
    if (ImageRecord* turned = ApplyExifOrientationToImage(loaded.image, 0)) {
      FreeImage(loaded.image);
      loaded.image = turned;
    }
  }
  if (!PictureFromImage(loaded.image, result.full)) {
    result.error = kErrNoMemory;
    return result;
  }
  const Rect r = FitPictureRect(result.full.width, result.full.height, job.area);
  result.slide.rect = r;
  if (!ScalePicture(result.full, r.right - r.left, r.bottom - r.top, result.slide.picture)) {
    // An empty area: the picture is placed when the window has a size.
    result.slide.rect = Rect{0, 0, 0, 0};
  }
  return result;
}

SlideLoader::SlideLoader(PostFn post, std::function<void(SlideLoadResult&)> done)
    : post_(std::move(post)), done_(std::move(done)), alive_(std::make_shared<std::atomic<bool>>(true)) {
  worker_ = std::thread([this] { run(); });
}

// alive_ is cleared first so that tasks already posted do not call done_ after this object is
// gone. stop_ is set and next_ cleared under the lock so the worker cannot take a new job; stop_
// is also the abort flag of a load in progress, so join does not wait for the whole load to
// finish.
SlideLoader::~SlideLoader() {
  alive_->store(false);
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_.store(true);
    next_.reset();
  }
  wake_.notify_all();
  worker_.join();
}

// Only one pending job is kept: a newer request overwrites one the worker has not taken yet.
void SlideLoader::request(SlideLoadJob job) {
  {
    std::lock_guard<std::mutex> g(lock_);
    next_ = std::move(job);
  }
  wake_.notify_all();
}

void SlideLoader::run() {
  for (;;) {
    SlideLoadJob job;
    {
      std::unique_lock<std::mutex> g(lock_);
      wake_.wait(g, [this] { return stop_.load() || next_.has_value(); });
      if (stop_.load()) return;
      job = std::move(*next_);
      next_.reset();
    }
    auto result = std::make_shared<SlideLoadResult>(LoadSlide(job, &stop_));
    // A load ended by stop_ is discarded instead of posted.
    if (stop_.load()) return;
    // The window may be gone by the time the task runs: `alive` says so.
    std::shared_ptr<std::atomic<bool>> alive = alive_;
    auto* done = &done_;
    post_([alive, done, result] {
      if (alive->load()) (*done)(*result);
    });
  }
}

}  // namespace lmx
