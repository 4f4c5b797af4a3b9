// The depth-negotiating writer.
//
// Depths are tried in the order 1, 4, 8, 16, 565, 24, 32: first from the
// depth of the image's deepest frame upwards, then below it downwards.  Each
// depth is put to the codec writer as a test call on a blank conversion
// (records of that depth without converted pixels); the first depth the
// writer accepts is the one written.  Writing below that depth may be
// confirmed by the caller.
#include "imaging/negotiate.h"

#include <cstring>
#include <memory>

#include "core/output_buffer.h"
#include "imaging/depth.h"

namespace lmx {
namespace {

constexpr int32_t kDepthOrder[] = {1, 4, 8, 16, 565, 24, 32};
constexpr int kDepthCount = sizeof kDepthOrder / sizeof kDepthOrder[0];
constexpr uint32_t kSaveFirstPage = 0x20;

// Converts every page of the image (the first only with `firstPage`); null
// when a page cannot be converted.
ImageRecord* ConvertPages(QuantizerRegistry* quantizers, ImageRecord* image, int32_t depthKey, uint32_t convertFlags,
                          bool firstPage) {
  ImageRecord* result = nullptr;
  ImageRecord* lastPage = nullptr;
  for (ImageRecord* page = image; page; page = firstPage ? nullptr : page->nextPage) {
    ImageRecord* converted = ConvertDepth(quantizers, page, depthKey, nullptr, convertFlags);
    if (!converted) {
      FreeImage(result);
      return nullptr;
    }
    if (lastPage) LinkPageAfter(converted, lastPage); else result = converted;
    lastPage = converted;
  }
  return result;
}

// Frees a conversion when it goes out of scope (writers may throw); never
// the caller's image.
struct Conversion {
  ImageRecord* image = nullptr;
  ImageRecord* owned = nullptr;
  Conversion(ImageRecord* original, ImageRecord* converted)
      : image(converted), owned(converted == original ? nullptr : converted) {}
  ~Conversion() { FreeImage(owned); }
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;
};

// The frame with the most bits per pixel among those that are written:
// every frame of every page, or only the first page (`firstPage`), or only
// the first frame of each (`firstFrame`).  The first of equals wins.
const ImageRecord* DeepestFrame(const ImageRecord* image, bool firstFrame, bool firstPage) {
  const ImageRecord* deepest = image;
  for (const ImageRecord* page = image; page; page = firstPage ? nullptr : page->nextPage)
    for (const ImageRecord* f = page; f; f = firstFrame ? nullptr : f->nextFrame)
      if (f->header.bitCount > deepest->header.bitCount) deepest = f;
  return deepest;
}

// The number of frames written, counted as DeepestFrame walks them.
int FramesOf(const ImageRecord* image, bool firstFrame, bool firstPage) {
  int n = 0;
  for (const ImageRecord* page = image; page; page = firstPage ? nullptr : page->nextPage)
    n += firstFrame ? 1 : CountFrames(page);
  return n;
}

}  // namespace

int PrepareDepthNegotiation(SaveRequest* request, const ConfirmPair* confirm) {
  if (!request) return 0;
  request->wrapperWriter = DepthNegotiatingWriter;
  request->quantizers = Quantizers();
  request->confirm = confirm ? confirm->confirm : nullptr;
  request->confirmWord = confirm ? confirm->word : 0;
  return 1;
}

int DepthNegotiatingWriter(CodecRegistry* registry, ImageRecord* image, SaveRequest* request, uint32_t flags) {
  if (!request) return 0;
  const CodecWriteFn writer = request->codecWriter;
  if (!writer) {
    request->error = kErrUnsupported;
    return 0;
  }
  if (!image) {
    request->error = kErrInvalidData;
    return 0;
  }
  const bool test = flags & kSaveTest;
  const bool firstPage = flags & kSaveFirstPage;
  const bool firstFrame = flags & kSaveFirstFrame;
  // The walk starts at the deepest frame that will be written, not at the
  // first frame: frames of an animation may be deeper than the first (a
  // GIF frame with its own colour table is composed in true colour), and
  // starting lower would squeeze them into the first frame's depth without
  // a word.
  const int32_t key = GetDepthKey(image);
  const int32_t deepestKey = GetDepthKey(DeepestFrame(image, firstFrame, firstPage));
  int own = -1, start = -1;
  for (int i = 0; i < kDepthCount; ++i) {
    if (kDepthOrder[i] == key) own = i;
    if (kDepthOrder[i] == deepestKey) start = i;
  }
  if (own < 0 || start < 0) {
    request->error = kErrColour;
    return 0;
  }
  if (own > start) start = own;
  QuantizerRegistry* const quantizers = request->quantizers ? request->quantizers : Quantizers();
  // At its own depth the image itself goes to the writer, when no frame
  // is deeper than the first.
  const bool noDeeperFrame = deepestKey == key;
  const int expectedFrames = FramesOf(image, firstFrame, firstPage);

  // The refusal at the image's own depth, reported when no depth is accepted.
  bool refused = false;
  int32_t refusal = kErrNone;
  char refusalMessage[sizeof request->message] = {};

  for (int step = 0; step < kDepthCount; ++step) {
    // Upwards from the image's depth to 32, then downwards below it.
    const int at = step < kDepthCount - start ? start + step : kDepthCount - 1 - step;
    const int32_t depth = kDepthOrder[at];
    const bool downwards = at < start;
    const bool itself = depth == key && noDeeperFrame;

    Conversion candidate(image, itself ? image : ConvertPages(quantizers, image, depth, kConvertFast, firstPage));
    if (!candidate.image) continue;
    SaveRequest probe = *request;
    probe.output = nullptr;
    const int accepted = writer(registry, candidate.image, &probe, flags | kSaveTest);
    // A test call produces nothing; drop whatever a writer made anyway.
    FreeOutputBuffer(probe.output);
    probe.output = nullptr;
    if (!accepted) {
      if (!refused) {
        refused = true;
        refusal = probe.error;
        std::memcpy(refusalMessage, probe.message, sizeof refusalMessage);
      }
      continue;
    }
    if (test) {
      request->statusFlags = probe.statusFlags;
      return accepted;
    }
    if (downwards && request->confirm) {
      ProgressRecord record{candidate.image, request->confirmWord, 0, 0, 0};
      const int answer = request->confirm(&record);
      if (answer != kConfirmGoOn) {
        request->error = answer == kConfirmCancel ? kErrAborted : kErrColour;
        return 0;
      }
    }
    FreeImage(candidate.owned);
    candidate.owned = candidate.image = nullptr;

    Conversion target(image, itself ? image
                                    : ConvertPages(quantizers, image, depth,
                                                   (flags & kSaveFirstFrame) ? kConvertFirstFrame : 0, firstPage));
    // A frame the conversion could not make would vanish from the file.
    if (!target.image || FramesOf(target.image, firstFrame, firstPage) != expectedFrames) {
      request->error = kErrNoMemory;
      return 0;
    }
    const int result = writer(registry, target.image, request, flags);
    if (result) request->statusFlags = probe.statusFlags;
    return result;
  }

  if (refused && refusal != kErrNone && request->error == kErrNone) {
    request->error = refusal;
    std::memcpy(request->message, refusalMessage, sizeof refusalMessage);
  }
  return 0;
}

}  // namespace lmx
