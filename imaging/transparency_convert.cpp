// Colour key <-> mask image.
//
// The colour key of a record of more than 8 bits is a colour with its alpha
// dropped (0x00RRGGBB), so the free value for the key is looked for among
// colours: a raw 24-bit value carries 0xFF on top and would otherwise make
// black look unused.
#include "imaging/transparency_convert.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/draw.h"
#include "imaging/depth_rows.h"
#include "imaging/quantize.h"
#include "imaging/transparency.h"

namespace lmx {
namespace {

ImageRecord* ToColourKey(QuantizerRegistry* quantizers, ImageRecord* record) {
  const ImageRecord* mask = record->mask;
  const int32_t key = GetDepthKey(record);
  if (!mask || !record->pixels || !IsValidDepthKey(key)) return nullptr;
  const int bits = record->header.bitCount;

  ImageRecord* source = record;
  ImageRecord* quantized = nullptr;
  uint32_t freeValue = 0;
  int32_t resultKey = key;
  if (!FindUnusedValue(record, &freeValue)) {
    // Every value is in use.  A 1- or 4-bit picture widens to 8 bits, where
    // the first index past its palette is free (taking one of its 2 or 16
    // colours away would change the picture); an 8-bit one is reduced by
    // one colour; a deeper one would need more than 256 colours, which no
    // quantizer makes.
    if (bits > 8) return nullptr;
    if (bits < 8) {
      resultKey = 8;
      freeValue = 1u << bits;
    } else {
      PaletteEntry palette[256];
      QuantizeParams q{nullptr, (1 << bits) - 1, palette, nullptr, kQuantPending};
      if (!Quantize(quantizers, record, &q, 0) || !q.result) return nullptr;
      quantized = q.result;
      source = quantized;
      freeValue = (1u << bits) - 1;
    }
  }

  ImageRecord* result = CreateImage(record->header.width, record->header.height, resultKey, nullptr, kCreateZeroFill);
  std::unique_ptr<uint32_t[]> row(new (std::nothrow) uint32_t[static_cast<size_t>(record->header.width)]);
  if (!result || !row) {
    FreeImage(result);
    FreeImage(quantized);
    return nullptr;
  }
  CopyImageProperties(result, record);
  PaletteEntry palette[256] = {};
  if (FramePalette(source, palette)) SetPalette(result, palette);

  const int32_t sourceKey = GetDepthKey(source);
  const int32_t mw = mask->header.width, mh = mask->header.height;
  for (int32_t y = 0; y < record->header.height; ++y) {
    ReadRow(source, sourceKey, y, row.get(), false);
    if (mask->pixels && y < mh)
      for (int32_t x = 0; x < record->header.width && x < mw; ++x)
        if (GetPixel(mask, x, y)) row[x] = freeValue;
    WriteRow(result, resultKey, y, row.get(), false);
  }
  // A 16-bit key is the colour of the free value.
  uint32_t keyValue = freeValue;
  if (bits == 16)
    keyValue = (uint32_t(RedOf(freeValue, key)) << 16) | (uint32_t(GreenOf(freeValue, key)) << 8) |
               uint32_t(BlueOf(freeValue, key));
  result->transparentValue = keyValue;
  result->transparencyMode = kTransColourKey;
  FreeImage(quantized);
  return result;
}

// An alpha picture keeps its colours; pixels less than half opaque become
// the mask's see-through pixels.
ImageRecord* AlphaToMask(ImageRecord* record) {
  const int32_t w = record->header.width, h = record->header.height;
  ImageHandle colour(CreateImage(w, h, 24, nullptr, kCreateZeroFill));
  ImageHandle mask(CreateMaskImage(w, h));
  if (!colour || !mask) return nullptr;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t v = GetPixel(record, x, y);
      const bool transparent = (v >> 24) < 128;
      SetPixel(colour.get(), x, y, transparent ? 0 : (v & 0xFFFFFF));
      SetPixel(mask.get(), x, y, transparent ? 1 : 0);
    }
  CopyImageProperties(colour.get(), record);
  SetMaskImage(colour.get(), mask.release());
  colour->transparencyMode = kTransMask;
  return colour.release();
}

ImageRecord* ToMask(ImageRecord* record) {
  if (record->transparencyMode == kTransAlpha && record->header.bitCount == 32 && record->pixels)
    return AlphaToMask(record);
  // The display-mask builder fills the record's display-mask slots; let it
  // work on a shallow view of the record so the record's own cached parts
  // stay as they are.  The view is never freed: it owns nothing.
  ImageRecord view = *record;
  view.displayMasks[0] = view.displayMasks[1] = nullptr;
  if (!BuildDisplayMasks(&view, true)) return nullptr;
  ImageRecord* colour = view.displayMasks[0];
  SetMaskImage(colour, view.displayMasks[1]);
  CopyImageProperties(colour, record);
  colour->transparencyMode = kTransMask;
  return colour;
}

}  // namespace

ImageRecord* ConvertTransparency(QuantizerRegistry* quantizers, ImageRecord* record, int32_t target) {
  if (!record || record->transparencyMode == target) return nullptr;
  if (target == kTransColourKey) return ToColourKey(quantizers, record);
  if (target == kTransMask) return ToMask(record);
  return nullptr;
}

}  // namespace lmx
