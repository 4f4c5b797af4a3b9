/*
 * Draws the built-in icons as square ARGB pictures by filling shapes with supersampling. It also
 * picks the icon size nearest a cell, makes plain or bordered cell images, and composites icons
 * and thumbnails onto target images. `Blend` is the shared per-channel mix, and each shape is a
 * predicate over coordinates 0..1 of the icon square.
 */
#include "browser/thumbnail_cells.h"

#include <algorithm>
#include <cmath>

namespace lmx {

namespace {

// The grey used for the one-pixel border of `NewSunkenCell`.
constexpr uint32_t kShadow = 0xA0A0A0;

// A rounded per-channel mix: alpha 255 gives `over` and 0 gives `under`. For example, a = 0, b =
// 255 and alpha 128 give (32640 + 127) / 255 = 128.
uint32_t Blend(uint32_t under, uint32_t over, uint32_t alpha) {
  auto ch = [&](int shift) {
    const uint32_t a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
    return ((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
  };
  return ch(16) | ch(8) | ch(0);
}

// Fills the shape `inside(x, y)` (coordinates in 0..1 of the icon square)
// with `argb`, with 4 x 4 supersampling for soft edges.
template <class Inside>
void FillShape(IconPicture& icon, uint32_t argb, Inside inside) {
  // Width serves for both axes; `DrawIconArt` always makes the picture square.
  const int32_t s = icon.width;
  for (int32_t y = 0; y < s; ++y)
    for (int32_t x = 0; x < s; ++x) {
      int hits = 0;
      for (int sy = 0; sy < 4; ++sy)
        for (int sx = 0; sx < 4; ++sx)
          if (inside((x + (sx + 0.5) / 4.0) / s, (y + (sy + 0.5) / 4.0) / s)) ++hits;
      if (!hits) continue;
      uint32_t& px = icon.argb[static_cast<size_t>(y) * s + x];
      // Coverage scales the source alpha: 8 hits of 16 with alpha 255 give 127.
      const uint32_t a = ((argb >> 24) & 0xFF) * hits / 16;
      const uint32_t oldA = px >> 24;
      // Source-over alpha: the new alpha plus the part of the old one it leaves showing.
      const uint32_t outA = a + oldA * (255 - a) / 255;
      // The colour weight is a * 255 / outA. On a transparent pixel outA equals a, so the weight
      // is 255 and the colour is the source colour.
      const uint32_t rgb = outA ? Blend(px & 0xFFFFFF, argb & 0xFFFFFF, outA ? a * 255 / outA : 0) : 0;
      px = (outA << 24) | rgb;
    }
}

// Half-open on both axes, so touching rectangles share no samples.
bool InRect(double x, double y, double l, double t, double r, double b) { return x >= l && x < r && y >= t && y < b; }

// The tab is drawn, then a dark rectangle, then the inset body; each later fill covers the earlier
// ones, leaving a dark outline.
void DrawFolder(IconPicture& icon, uint32_t body, uint32_t tab) {
  FillShape(icon, tab, [](double x, double y) { return InRect(x, y, 0.08, 0.18, 0.45, 0.32); });
  FillShape(icon, 0xFF8A6A10, [](double x, double y) { return InRect(x, y, 0.06, 0.26, 0.94, 0.86); });
  FillShape(icon, body, [](double x, double y) { return InRect(x, y, 0.09, 0.30, 0.91, 0.83); });
}

}  // namespace

IconPicture DrawIconArt(IconArt art, int32_t size) {
  IconPicture icon;
  // Sizes are clamped to 1..256, and every pixel starts fully transparent.
  size = std::clamp(size, 1, 256);
  icon.width = icon.height = size;
  icon.argb.assign(static_cast<size_t>(size) * size, 0);
  switch (art) {
    case IconArt::Logo:  // a framed picture: sky, sun and a hill
      FillShape(icon, 0xFF404A5A, [](double x, double y) { return InRect(x, y, 0.06, 0.14, 0.94, 0.86); });
      FillShape(icon, 0xFF8CC8F0, [](double x, double y) { return InRect(x, y, 0.12, 0.20, 0.88, 0.80); });
      FillShape(icon, 0xFFF5C542, [](double x, double y) { return std::hypot(x - 0.68, y - 0.36) < 0.09; });
      FillShape(icon, 0xFF3F9B4A, [](double x, double y) {
        // A triangle whose peak rises 0.45 above the bottom at x 0.38, clipped to the sky
        // rectangle.
        return InRect(x, y, 0.12, 0.20, 0.88, 0.80) && y > 0.80 - 0.45 * std::max(0.0, 1 - std::fabs(x - 0.38) / 0.34);
      });
      break;
    case IconArt::Archive:  // a folder with a zipper
      DrawFolder(icon, 0xFFE8C15A, 0xFFD9A93A);
      FillShape(icon, 0xFF505050, [](double x, double y) {
        // Bands 1/24 of the icon high, alternating, form the zipper teeth.
        return InRect(x, y, 0.46, 0.30, 0.54, 0.83) && static_cast<int>(y * 24) % 2 == 0;
      });
      break;
    case IconArt::Folder:
      DrawFolder(icon, 0xFFF2CE6B, 0xFFE0B450);
      break;
    case IconArt::File:  // a page with a folded corner
      FillShape(icon, 0xFF707070, [](double x, double y) {
        // The diagonal cuts off the top-right corner; the triangle drawn below fills it as the
        // fold.
        return InRect(x, y, 0.18, 0.06, 0.82, 0.94) && !(x > 0.60 && y < 0.06 + (x - 0.60));
      });
      FillShape(icon, 0xFFFFFFFF, [](double x, double y) {
        return InRect(x, y, 0.21, 0.09, 0.79, 0.91) && !(x > 0.58 && y < 0.09 + (x - 0.58));
      });
      FillShape(icon, 0xFFC8C8C8, [](double x, double y) {
        return x > 0.58 && x < 0.79 && y > 0.09 && y - 0.09 < x - 0.58 && y < 0.30;
      });
      break;
  }
  return icon;
}

// Picks among 16, 32 and 48 by squared distance in both dimensions; ties keep the smaller size.
// For example, a 40 x 40 cell scores 128 for both 32 and 48 and gets 32.
int32_t NearestIconSize(ThumbnailCell cell) {
  int32_t best = 16;
  int64_t bestScore = -1;
  for (int32_t s : {16, 32, 48}) {
    const int64_t dw = s - cell.width, dh = s - cell.height;
    const int64_t score = dw * dw + dh * dh;  // every picture has the screen's depth
    if (bestScore < 0 || score < bestScore) best = s, bestScore = score;
  }
  return best;
}

// Swaps the lowest and third bytes and drops the top one, so 0x00112233 becomes 0x332211.
uint32_t RgbOfColourRef(uint32_t c) { return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

ImageHandle NewCell(ThumbnailCell cell, uint32_t rgb) {
  int32_t error = 0;
  // A 24-bit image filled pixel by pixel. An empty handle is returned when creation fails.
  ImageHandle image(CreateImage(cell.width, cell.height, 24, &error, 0));
  if (!image) return image;
  for (int32_t y = 0; y < cell.height; ++y)
    for (int32_t x = 0; x < cell.width; ++x) SetPixel(image.get(), x, y, rgb);
  return image;
}

ImageHandle NewSunkenCell(ThumbnailCell cell, uint32_t rgb) {
  ImageHandle image = NewCell(cell, rgb);
  if (!image) return image;
  // Shades the top and bottom rows, then the left and right columns.
  for (int32_t x = 0; x < cell.width; ++x) {
    SetPixel(image.get(), x, 0, kShadow);
    SetPixel(image.get(), x, cell.height - 1, kShadow);
  }
  for (int32_t y = 0; y < cell.height; ++y) {
    SetPixel(image.get(), 0, y, kShadow);
    SetPixel(image.get(), cell.width - 1, y, kShadow);
  }
  return image;
}

void DrawIconCentred(ImageRecord* target, const IconPicture& icon) {
  // Icons whose pixel buffer holds fewer than width x height values are ignored.
  if (!target || icon.width <= 0 || icon.height <= 0 ||
      icon.argb.size() < static_cast<size_t>(icon.width) * static_cast<size_t>(icon.height))
    return;
  const int32_t tw = ImageWidth(target), th = ImageHeight(target);
  int32_t w = icon.width, h = icon.height;
  if (w > tw || h > th) {  // scaled down to the cell, keeping the aspect
    // Compares the aspect ratios. For example, a 48 x 48 icon in a 32 x 20 cell has 1536 not below
    // 960, so it becomes 20 x 20.
    if (int64_t(tw) * h < int64_t(th) * w) {
      h = std::max<int32_t>(1, static_cast<int32_t>(int64_t(tw) * h / w));
      w = tw;
    } else {
      w = std::max<int32_t>(1, static_cast<int32_t>(int64_t(th) * w / h));
      h = th;
    }
  }
  // Centred by integer division, so an odd spare pixel goes to the right or bottom.
  const int32_t x0 = (tw - w) / 2, y0 = (th - h) / 2;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      // Nearest-neighbour sampling of the original icon.
      const uint32_t px = icon.argb[static_cast<size_t>(int64_t(y) * icon.height / h) * icon.width +
                                   static_cast<size_t>(int64_t(x) * icon.width / w)];
      const uint32_t a = px >> 24;
      // Fully transparent pixels leave the target unchanged; the others are blended over it.
      if (!a) continue;
      const uint32_t under = GetColour(target, x0 + x, y0 + y) & 0xFFFFFF;
      SetPixel(target, x0 + x, y0 + y, Blend(under, px & 0xFFFFFF, a));
    }
}

void PaintTransparencyBackground(ImageRecord* target, const Rect& rect, const TransparencyBackground& back) {
  // Method 3 paints nothing. Method 0 paints 8-pixel checks measured from the rectangle's corner,
  // 1 a single colour, and 2 a tiled pattern. Any other method, or a missing pattern, paints
  // black.
  if (back.method == 3) return;
  const int32_t tw = ImageWidth(target), th = ImageHeight(target);
  const ImageRecord* pattern = back.pattern;
  // The rectangle is clipped to the target.
  for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, th); ++y)
    for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, tw); ++x) {
      const int32_t rx = x - rect.left, ry = y - rect.top;
      uint32_t rgb = 0;
      switch (back.method) {
        case 0:
          rgb = ((rx / 8 + ry / 8) % 2) ? 0xC0C0C0 : 0xFFFFFF;
          break;
        case 1:
          rgb = back.rgb;
          break;
        case 2:
          if (pattern && pattern->pixels && ImageWidth(pattern) > 0 && ImageHeight(pattern) > 0)
            rgb = GetColour(pattern, rx % ImageWidth(pattern), ry % ImageHeight(pattern)) & 0xFFFFFF;
          break;
        default:
          break;
      }
      SetPixel(target, x, y, rgb);
    }
}

void DrawThumbnailInCell(ImageRecord* target, const ImageRecord* thumb, int32_t x0, int32_t y0,
                         const TransparencyBackground& back) {
  if (!target || !thumb || !thumb->pixels) return;
  const int32_t w = ImageWidth(thumb), h = ImageHeight(thumb);
  const int32_t tw = ImageWidth(target), th = ImageHeight(target);
  const int32_t mode = GetTransparencyMode(thumb);
  // The background is painted only when it is enabled and the thumbnail has a transparency mode.
  const bool transparent = back.show && mode != kTransNone;
  if (transparent) PaintTransparencyBackground(target, Rect{x0, y0, x0 + w, y0 + h}, back);
  const ImageRecord* mask = GetMaskImage(thumb);
  const int bits = ImageBitsPerPixel(thumb);
  for (int32_t y = 0; y < h; ++y) {
    // Rows and columns outside the target are skipped pixel by pixel, so a thumbnail may hang over
    // any edge.
    if (y0 + y < 0 || y0 + y >= th) continue;
    for (int32_t x = 0; x < w; ++x) {
      if (x0 + x < 0 || x0 + x >= tw) continue;
      const uint32_t rgb = GetColour(thumb, x, y) & 0xFFFFFF;
      uint32_t alpha = 255;
      if (transparent) {
        const uint32_t v = GetPixel(thumb, x, y);
        switch (mode) {
          case kTransColourKey:
            // Indexed images compare the raw pixel with the low byte of the key. Other images
            // compare the colour with its low 24 bits.
            alpha = (bits <= 8 ? v == (thumb->transparentValue & 0xFF) : rgb == (thumb->transparentValue & 0xFFFFFF))
                        ? 0 : 255;
            break;
          case kTransMask:
            // A mask pixel of 1 marks transparency; pixels outside the mask stay opaque.
            alpha = (mask && mask->pixels && x < ImageWidth(mask) && y < ImageHeight(mask) && GetPixel(mask, x, y) == 1)
                        ? 0 : 255;
            break;
          case kTransAlpha:
            // Alpha comes from the index table for 8 bits or fewer, from the top byte of a 32-bit
            // pixel, and otherwise the pixel is opaque.
            alpha = bits <= 8 ? thumb->indexAlpha[v & 0xFF] : (bits == 32 ? v >> 24 : 255);
            break;
          default:
            break;
        }
      }
      // Opaque pixels are written directly, zero alpha leaves the painted background, and anything
      // between is blended.
      if (alpha == 255) {
        SetPixel(target, x0 + x, y0 + y, rgb);
      } else if (alpha) {
        SetPixel(target, x0 + x, y0 + y, Blend(GetColour(target, x0 + x, y0 + y) & 0xFFFFFF, rgb, alpha));
      }
    }
  }
}

}  // namespace lmx
