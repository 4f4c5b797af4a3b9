// Shared by the PNG reader units: one PNG stream decoded through libpng into
// a record, and the animated-PNG chunk walk built on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "codecs/png.h"
#include "core/file_stream.h"

namespace lmx::pngdetail {

// Largest width or height handed to libpng (its user limits).
constexpr uint32_t kMaxDimension = 1u << 24;
// Largest ancillary chunk libpng may allocate (iCCP, eXIf, text).
constexpr uint32_t kMaxChunkBytes = 32u << 20;
// Budget for all frames of one animation, records and pixels together.
constexpr uint64_t kMaxAnimationBytes = kMaxPixelBytes;

enum class StreamResult {
  kDone,     // the record is complete (trailing chunks may have failed)
  kAborted,  // a callback asked to stop; the record holds the rows so far
  kPartial,  // libpng stopped inside the pixel data; the record holds the
             // rows so far and `error` says why ("Read error", "Invalid data")
  kBroken,   // libpng refused the stream; no record; `error` says why
  kRefused,  // our own limit or allocation failure; `error` says which
};

struct StreamDecode {
  // Input.
  const uint8_t* data = nullptr;
  size_t size = 0;
  FileStream* stream = nullptr;    // read from instead of `data` when set
  // A reduced load (kLoadReduced): a non-interlaced picture is reduced
  // while it is decoded so that it still covers wantWidth x wantHeight.
  bool reduce = false;
  int32_t wantWidth = 0, wantHeight = 0;
  bool signatureConsumed = false;  // the data starts at the first chunk
  LoadRequest* req = nullptr;      // colour-management hooks, status flags
  uint32_t flags = 0;              // header-only and colour-management flags
  bool readEnd = false;            // read the chunks behind the image data
  // Called once the record exists with its attributes, before any row;
  // false stops with kRefused (set `error`).
  std::function<bool(StreamDecode&)> ready;
  // Called after each row of each pass; `final` when the row holds its last
  // pixels.  False stops with kAborted.
  std::function<bool(StreamDecode&, int32_t y, bool final)> row;
  // Output.
  ImageRecord* image = nullptr;  // the caller owns it afterwards
  bool interlaced = false;
  uint32_t fullWidth = 0, fullHeight = 0;  // as the header declares
  int32_t error = 0;
  std::vector<uint8_t> exif;  // the eXIf chunk, when present and non-empty
  // With the metadata flag: the iCCP profile (unless the pixels were
  // converted from it), the XMP packet and the "Comment" text.
  std::vector<uint8_t> icc, xmp, comment;
};

StreamResult DecodeStream(StreamDecode& d);

struct AnimationControl {
  uint32_t frames = 0;
  uint32_t plays = 0;
};

// True when a valid acTL chunk comes before the image data.
bool FindAnimationControl(const uint8_t* data, size_t size, size_t start, AnimationControl* out);

// Whether the animation chunks of a file are sound: kTruncated when they are
// as far as the data goes.
enum class AnimationCheck { kValid, kTruncated, kBroken };
AnimationCheck CheckAnimation(const uint8_t* data, size_t size, size_t start, const AnimationControl& control);

// Reads an animated PNG whose chunks start at `start` (after the signature).
// Sets `stillImage` (and returns null) when no frame control follows or the
// animation chunks are broken (CheckAnimation), so the file is read as a
// still image.
ImageRecord* ReadAnimation(LoadRequest* req, uint32_t flags, size_t start, const AnimationControl& control,
                           bool* stillImage);

}  // namespace lmx::pngdetail
