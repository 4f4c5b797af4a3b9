// Geometric transforms: flips, quarter turns, free rotation and crop, on one
// record or on every frame of a page.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "imaging/transform_status.h"

namespace lmx {

// Transform flag: turn only the given frame, not the rest of its chain.
constexpr uint32_t kTransformThisFrame = 0x1;

// In place, mask image included.  Return 1, or 0 for a record without pixels.
int FlipVertical(ImageRecord* record);
int FlipHorizontal(ImageRecord* record);
// The flip commands: every frame of the page starting at `page`.
int FlipPageVertical(ImageRecord* page);
int FlipPageHorizontal(ImageRecord* page);

// New frame chain turned by a quarter (or half) turn; raw values, palette
// and mask image follow.  `status` (optional) gets kStatusNoMemory or
// kStatusSize when a record cannot be made (the work ends with what was
// made), else kStatusOk.
ImageRecord* RotateLeft(ImageRecord* frame, int32_t* status, uint32_t flags);
ImageRecord* RotateRight(ImageRecord* frame, int32_t* status, uint32_t flags);
ImageRecord* Rotate180(ImageRecord* frame, int32_t* status, uint32_t flags);

// {background raw value, status}.
struct RotateFreeParams {
  uint32_t background;
  int32_t status;
};
// Rotation by whole degrees (positive: counter-clockwise), nearest
// neighbour, uncovered pixels filled with the background value.
ImageRecord* RotateFree(ImageRecord* frame, int32_t angle, RotateFreeParams* params, uint32_t flags);

// The rotate commands on every frame of the page, all properties (origin
// included) copied from the source frames.  Turn type 0 left, 1 right, 2 half.
enum TurnType : int32_t { kTurnLeft = 0, kTurnRight = 1, kTurn180 = 2 };
ImageRecord* RotatePage(ImageRecord* page, int32_t turnType, int32_t* status);

// The "Rotate Free" command's parameters: direction 0 left (default) or 1
// right (negates the angle), angle in degrees, background raw value (a
// palette index for indexed images).
struct RotateFreeArgs {
  int32_t direction;
  int32_t angle;
  uint32_t background;
};
ImageRecord* RotatePageFree(ImageRecord* page, const RotateFreeArgs* args, int32_t* status);

// Copy of the inclusive selection {left, top, right, bottom} clamped to the
// record, with properties and mask image; null when nothing remains.  Serves
// cropping, copying the selection and saving the selection.
ImageRecord* CopySelection(const ImageRecord* record, const Rect* selection, int32_t* status);
// The Crop command: the selection copied out of every frame of the page into
// a new frame chain.  The page itself is left as it is (the caller replaces
// it and frees or keeps it).
ImageRecord* CropPage(ImageRecord* page, const Rect* selection, int32_t* status);

}  // namespace lmx
