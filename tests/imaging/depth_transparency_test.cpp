// ConvertTransparency: mask image <-> colour key.
#include <gtest/gtest.h>

#include "core/image.h"
#include "imaging/quantize.h"
#include "imaging/transparency_convert.h"

namespace lmx {
namespace {

QuantizerRegistry* TestQuantizers() {
  static QuantizerRegistry registry{};
  if (!registry.first) Register(&registry, &kWuQuantizer);
  return &registry;
}

uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

// A record of `key` whose pixel (x, y) holds value(x, y), with a mask that
// hides the pixels where x == y.
template <class Fn>
ImageRecord* MakeMasked(int32_t w, int32_t h, int32_t key, Fn value) {
  ImageRecord* r = CreateImage(w, h, key, nullptr, kCreateZeroFill);
  if (key <= 8) {
    PaletteEntry pal[256];
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(i * 7), uint8_t(255 - i), 0};
    SetPalette(r, pal);
  }
  ImageRecord* mask = CreateMaskImage(w, h);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      SetPixel(r, x, y, value(x, y));
      SetPixel(mask, x, y, x == y ? 1 : 0);
    }
  SetMaskImage(r, mask);
  r->transparencyMode = kTransMask;
  return r;
}

TEST(ConvertTransparency, MaskToKeyUsesTheSmallestFreeValue) {
  ImageRecord* src = MakeMasked(12, 10, 8, [](int x, int y) { return uint32_t((x + y) % 10); });
  src->frameDelay = 70;
  ImageRecord* out = ConvertTransparency(TestQuantizers(), src, kTransColourKey);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->transparencyMode, kTransColourKey);
  EXPECT_EQ(out->transparentValue, 10u);
  EXPECT_EQ(out->frameDelay, 70u);
  EXPECT_EQ(GetColour(out, 3, 0), GetColour(src, 3, 0));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 12; ++x) EXPECT_EQ(GetPixel(out, x, y), x == y ? 10u : uint32_t((x + y) % 10));
  FreeImage(out);
  FreeImage(src);
}

TEST(ConvertTransparency, FullPaletteIsReducedByOneColourOrWidened) {
  ImageRecord* src = MakeMasked(16, 16, 8, [](int x, int y) { return uint32_t(x + 16 * y); });
  ImageRecord* out = ConvertTransparency(TestQuantizers(), src, kTransColourKey);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->header.bitCount, 8);
  EXPECT_EQ(out->transparentValue, 255u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(GetPixel(out, x, y) == 255u, x == y) << x << "," << y;
  FreeImage(out);
  FreeImage(src);

  // 1- and 4-bit records using every value widen to 8 bits and keep all
  // their colours; the key is the first index past their palette.
  for (int bits : {1, 4}) {
    const uint32_t values = 1u << bits;
    src = MakeMasked(20, 20, bits, [&](int x, int y) { return uint32_t(x + y) % values; });
    out = ConvertTransparency(TestQuantizers(), src, kTransColourKey);
    ASSERT_NE(out, nullptr) << bits;
    EXPECT_EQ(out->header.bitCount, 8) << bits;
    EXPECT_EQ(out->transparentValue, values) << bits;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        if (x == y) {
          EXPECT_EQ(GetPixel(out, x, y), values) << bits;
        } else {
          EXPECT_EQ(GetPixel(out, x, y), GetPixel(src, x, y)) << bits << ": " << x << "," << y;
          EXPECT_EQ(GetColour(out, x, y), GetColour(src, x, y)) << bits << ": " << x << "," << y;
        }
      }
    FreeImage(out);
    FreeImage(src);
  }
}

// Above 8 bits the key is a colour: black in use must not be chosen even
// though the raw 24-bit values carry 0xFF on top.
TEST(ConvertTransparency, DeepKeyIsAColourNoPixelHas) {
  ImageRecord* src = MakeMasked(6, 6, 24, [](int x, int) { return x < 3 ? Rgb(0, 0, 0) : Rgb(0, 0, 1); });
  ImageRecord* out = ConvertTransparency(TestQuantizers(), src, kTransColourKey);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->transparentValue, 2u);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(GetColour(out, x, y) & 0xFFFFFF, x == y ? 2u : (x < 3 ? 0u : 1u));
  FreeImage(out);
  FreeImage(src);

  // 16 bits: the key is the colour of the free raw value.
  src = MakeMasked(4, 4, 565, [](int, int) { return 0u; });
  out = ConvertTransparency(TestQuantizers(), src, kTransColourKey);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(GetDepthKey(out), 565);
  EXPECT_EQ(GetPixel(out, 2, 2), 1u);
  EXPECT_EQ(out->transparentValue, GetColour(out, 2, 2) & 0xFFFFFF);
  EXPECT_EQ(out->transparentValue, 8u);
  FreeImage(out);
  FreeImage(src);
}

// Every 5:5:5 value in use: a key would need a 32768-colour quantization,
// which no quantizer makes, so there is no result.
TEST(ConvertTransparency, DeepRecordWithEveryValueUsedHasNoKey) {
  ImageRecord* src = MakeMasked(256, 128, 16, [](int x, int y) { return uint32_t(x + 256 * y); });
  EXPECT_EQ(ConvertTransparency(TestQuantizers(), src, kTransColourKey), nullptr);
  FreeImage(src);
}

TEST(ConvertTransparency, KeyToMask) {
  ImageRecord* src = CreateImage(5, 4, 8, nullptr, kCreateZeroFill);
  PaletteEntry pal[256] = {};
  for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), 0, 0, 0};
  SetPalette(src, pal);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) SetPixel(src, x, y, uint32_t(x + 1));
  src->transparencyMode = kTransColourKey;
  src->transparentValue = 3;
  ImageRecord* out = ConvertTransparency(TestQuantizers(), src, kTransMask);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->transparencyMode, kTransMask);
  ASSERT_NE(out->mask, nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(GetPixel(out->mask, x, y), x == 2 ? 1u : 0u);
      if (x != 2) {
        EXPECT_EQ(GetColour(out, x, y) & 0xFFFFFF, Rgb(x + 1, 0, 0));
      }
    }
  // The source's own display parts are untouched.
  EXPECT_EQ(src->displayMasks[0], nullptr);
  FreeImage(out);
  FreeImage(src);
}

// Alpha to a mask: pixels less than half opaque are see-through, the
// colours stay.
TEST(ConvertTransparency, AlphaToMask) {
  ImageRecord* src = CreateImage(4, 2, 32, nullptr, kCreateZeroFill);
  const uint8_t alphas[4] = {0, 127, 128, 255};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) SetPixel(src, x, y, uint32_t(alphas[x]) << 24 | 0x102030u);
  src->transparencyMode = kTransAlpha;
  ImageRecord* out = ConvertTransparency(TestQuantizers(), src, kTransMask);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->transparencyMode, kTransMask);
  EXPECT_EQ(out->header.bitCount, 24);
  ASSERT_NE(out->mask, nullptr);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      EXPECT_EQ(GetPixel(out->mask, x, y), x < 2 ? 1u : 0u) << x;
      if (x >= 2) EXPECT_EQ(GetPixel(out, x, y) & 0xFFFFFF, 0x102030u) << x;
    }
  FreeImage(out);
  FreeImage(src);
}

TEST(ConvertTransparency, NothingToDo) {
  ImageRecord* masked = MakeMasked(3, 3, 8, [](int, int) { return 0u; });
  EXPECT_EQ(ConvertTransparency(TestQuantizers(), masked, kTransMask), nullptr);
  EXPECT_EQ(ConvertTransparency(TestQuantizers(), masked, kTransAlpha), nullptr);
  EXPECT_EQ(ConvertTransparency(TestQuantizers(), masked, 7), nullptr);
  EXPECT_EQ(ConvertTransparency(TestQuantizers(), nullptr, kTransColourKey), nullptr);
  SetMaskImage(masked, nullptr);
  EXPECT_EQ(ConvertTransparency(TestQuantizers(), masked, kTransColourKey), nullptr);
  FreeImage(masked);
}

}  // namespace
}  // namespace lmx
