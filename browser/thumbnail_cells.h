// Cell pictures of the browser's image list: the cell with its flat sunken
// edge, the thumbnail drawn into it over the transparency background, the
// two placeholders and the cells of shell icons.  The artwork is drawn
// here; the Qt layer may hand in icons of the desktop's theme instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "browser/image_list.h"
#include "core/image.h"

namespace lmx {

// An icon picture: rows top-down, 0xAARRGGBB.
struct IconPicture {
  int32_t width = 0, height = 0;
  std::vector<uint32_t> argb;
};

// The built-in artwork.
enum class IconArt { Logo, Archive, Folder, File };
// The artwork at one of the sizes an icon resource offers (16, 32, 48).
IconPicture DrawIconArt(IconArt art, int32_t size);
// The size among 16, 32 and 48 nearest to the cell: smallest
// (w - cell w)^2 + (h - cell h)^2.
int32_t NearestIconSize(ThumbnailCell cell);

// 0x00RRGGBB from a stored colour (0x00BBGGRR).
uint32_t RgbOfColourRef(uint32_t colourRef);

// A cell-sized 24-bit picture filled with `rgb`.
ImageHandle NewCell(ThumbnailCell cell, uint32_t rgb);
// A cell with the flat sunken edge: a one-pixel frame in the shadow colour,
// the inside filled with `rgb`.
ImageHandle NewSunkenCell(ThumbnailCell cell, uint32_t rgb);
// Draws `icon` centred in `target`, scaled down (nearest) when it is
// larger, blended by its alpha.
void DrawIconCentred(ImageRecord* target, const IconPicture& icon);

// How transparent parts of a thumbnail are shown ("TransBackMethod").
struct TransparencyBackground {
  bool show = true;      // "ShowTransparency"
  int32_t method = 3;    // 0 checkerboard, 1 colour, 2 pattern, 3 nothing, other black
  uint32_t rgb = 0;      // method 1
  const ImageRecord* pattern = nullptr;  // method 2
};
// Paints the background of `method` into the rectangle of `target`.
void PaintTransparencyBackground(ImageRecord* target, const Rect& rect, const TransparencyBackground& back);
// Draws `thumb` at (x, y) into the 24-bit `target`: over the background and
// with its transparency when `back.show` and the thumbnail has a
// transparency mode, otherwise opaquely.
void DrawThumbnailInCell(ImageRecord* target, const ImageRecord* thumb, int32_t x, int32_t y,
                         const TransparencyBackground& back);

}  // namespace lmx
