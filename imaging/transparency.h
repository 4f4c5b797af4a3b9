// Transparency methods: putting a colour key, a 1-bit mask or an 8-bit alpha
// mask on frames, the mask a frame offers for editing, and the index that
// paints masked pixels.  The conversion between colour key and mask that
// the writers use is in transparency_convert.h.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace lmx {

enum TransparencyMethod : int32_t {
  kMethodNone = 0,
  kMethodColour = 1,
  kMethodMask = 2,
  kMethodAlpha = 3,
};

// Bit 31 of a value: the value is a colour (0x00RRGGBB), not a palette
// index.
constexpr uint32_t kValueIsColour = 0x80000000u;

// What Set Transparency puts on frames.  `mask` (not owned) is a 1-bit
// record for kMethodMask (bit 1 = transparent) and an 8-bit record for
// kMethodAlpha (each byte is the alpha: 0 transparent, 255 opaque).
struct TransparencyParams {
  int32_t method = kMethodNone;
  uint32_t value = 0;
  const ImageRecord* mask = nullptr;
};

// Flags of the Set Transparency argument block (only kApplyNoDialog
// matters to ApplyTransparencyMethod: it leaves the display masks alone).
constexpr uint32_t kApplyCommandLine = 0x1;
constexpr uint32_t kApplyNoDialog = 0x2;
constexpr uint32_t kApplyItemsGiven = 0x4;
constexpr uint32_t kApplyParamsGiven = 0x8;
constexpr uint32_t kApplyChooseOnly = 0x10;
constexpr uint32_t kApplyProgress = 0x20;
constexpr uint32_t kApplyFirstFrame = 0x40;

// Frees the record's device bitmap cache, display masks and mask image and
// clears their fields (mode and value stay).  False for null.
bool ClearTransparency(ImageRecord* record);

// The smallest raw value no pixel of the record uses (for records above 8
// bits compared as colours, 24 bits); false when every value of the depth
// is taken.
bool FindUnusedValue(const ImageRecord* record, uint32_t* value);

// The palette index that paints masked pixels: 0 above 8 bits; else the
// colour key of a colour-keyed record, or an unused index, whose palette
// entry is made black.  0 when there is neither.
uint32_t KeyIndexForMask(ImageRecord* record);

// Puts the method on one record (not its chain).  Returns the record, a
// new 32-bit record that replaces it (alpha method on a record of another
// depth; the caller links it in its place and frees the old one), or null
// when the method cannot be applied: the record keeps its pixels, mode and
// value but has lost its mask image and display masks.
//
// A colour (kValueIsColour) on a palette record keys the palette entry of
// that colour; pixels of other entries with the same colour are moved onto
// it so that every pixel of the colour turns transparent.  No entry of the
// colour: null.  A mask of another size than the record is resampled with
// nearest-neighbour stepping.
ImageRecord* ApplyTransparencyMethod(ImageRecord* record, const TransparencyParams& params, uint32_t flags);

// Applies the method to every frame of every page (only the first frame of
// each page with kApplyFirstFrame); replacement records take their frames'
// places.  `*image` follows when its first record is replaced.  Returns the
// number of frames that failed.  `progress` (optional) is called after each
// frame with the frame number and the page's frame count.
using TransparencyProgress = void (*)(void* user, int frame, int count);
int ApplyTransparencyToImage(ImageRecord** image, const TransparencyParams& params, uint32_t flags,
                             TransparencyProgress progress = nullptr, void* user = nullptr);

// A colour key on a 32-bit record in alpha mode: the opaque pixels of the
// colour get alpha 0, the others keep theirs, and the record stays in alpha
// mode.
// False (nothing changed) for other records.
bool KeyIntoAlpha(ImageRecord* record, uint32_t colour);

// The mask a record offers for editing (new record, owned by the caller):
// for alpha on a 32-bit record an 8-bit gray record of the alpha bytes,
// otherwise a copy of the 1-bit mask of its display masks (from the mask
// image, else from the colour key, else all 0).
ImageRecord* MaskForEditing(const ImageRecord* record);

// Puts `made` (a single record) in the place of `old` in its frame and page
// chains and frees `old`.
void ReplaceFrameRecord(ImageRecord* old, ImageRecord* made);

}  // namespace lmx
