/*
 * Draws image records onto Surfaces of 16, 24 and 32 bits and reads the device colours back to
 * check each path: plain palette conversion, colour keys through display masks, mask images, alpha
 * compositing, nearest-neighbour stretching and device bitmaps. Each test builds a record with
 * CreateImage, sets pixels, palette and transparency, optionally calls BuildDisplayMasks, then
 * calls a draw function. Img wraps a record so it is freed when the test scope ends.
 */
#include "core/draw.h"

#include <gtest/gtest.h>

namespace lmx {
namespace {

// Scope guard that calls FreeImage on the held record, so an ASSERT that returns early still
// releases it.
struct Img {
  ImageRecord* r;
  explicit Img(ImageRecord* rec) : r(rec) {}
  ~Img() { FreeImage(r); }
};

TEST(Draw, PlainCopyConvertsToTheDeviceFormat) {
  for (int bits : {16, 24, 32}) {
    Surface s;
    ASSERT_TRUE(InitSurface(s, 4, 4, bits));
    Img r(CreateImage(2, 2, 8, nullptr, kCreateZeroFill));
    PaletteEntry pal[256] = {};
    // The first three members land in the high, middle and low bytes of the drawn colour, as the
    // expected 0xFF8040 shows.
    pal[1] = {0xFF, 0x80, 0x40, 0};
    SetPalette(r.r, pal);
    SetPixel(r.r, 1, 0, 1);
    // Image pixel (1,0) drawn at offset (1,1) lands at device (2,1); image row 0 maps to the top
    // device row.
    ASSERT_TRUE(DrawImage(r.r, s, 1, 1, 0, 0, 0, 0));
    // A 5:6:5 device drops low bits: 0xFF keeps 5 bits and reads back 0xF8, while 0x80 and 0x40
    // survive exactly.
    const uint32_t expect = bits == 16 ? 0xF88040u : 0xFF8040u;
    EXPECT_EQ(SurfaceGetColour(s, 2, 1), expect) << bits;
    // Device (1,1) receives image pixel (0,0), index 0 of an all-zero palette, so it reads black.
    EXPECT_EQ(SurfaceGetColour(s, 1, 1), 0u);
    if (bits == 16) {
      // Packing 0xFF8040: 0xFF>>3 = 31 gives 0xF800, 0x80>>2 = 32 gives 0x0400 and 0x40>>3 = 8
      // gives 0x08, which sum to 0xFC08.
      EXPECT_EQ(SurfaceGetRaw(s, 2, 1), 0xFC08u);
    }
  }
}

TEST(Draw, ColourKeyUsesAndOrMasks) {
  Surface s;
  ASSERT_TRUE(InitSurface(s, 3, 1, 24));
  // The background must show through wherever the key hides a pixel.
  SurfaceFill(s, 0x102030);
  Img r(CreateImage(3, 1, 8, nullptr, kCreateZeroFill));
  PaletteEntry pal[256] = {};
  pal[0] = {0xAA, 0xBB, 0xCC, 0};
  pal[5] = {1, 2, 3, 0};
  pal[6] = {9, 9, 9, 0};
  SetPalette(r.r, pal);
  SetPixel(r.r, 0, 0, 5);  // the key: transparent
  SetPixel(r.r, 1, 0, 0);  // index 0 must still show its own colour
  SetPixel(r.r, 2, 0, 6);
  SetTransparencyMode(r.r, kTransColourKey);
  SetTransparentValue(r.r, 5);
  // The key takes effect through the masks built here, before DrawImage runs.
  ASSERT_TRUE(BuildDisplayMasks(r.r, false));
  ASSERT_TRUE(DrawImage(r.r, s, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(SurfaceGetColour(s, 0, 0), 0x102030u);
  EXPECT_EQ(SurfaceGetColour(s, 1, 0), 0xAABBCCu);
  EXPECT_EQ(SurfaceGetColour(s, 2, 0), 0x090909u);
  // Without force, modes other than 1 and 2 build nothing.
  SetTransparencyMode(r.r, kTransNone);
  EXPECT_FALSE(BuildDisplayMasks(r.r, false));
}

TEST(Draw, MaskTransparencyOnDeepRecord) {
  Surface s;
  ASSERT_TRUE(InitSurface(s, 2, 1, 32));
  // A blue background that shows through the masked pixel.
  SurfaceFill(s, 0x0000FF);
  Img r(CreateImage(2, 1, 24, nullptr, kCreateZeroFill));
  FillImage(r.r, 0x00FF00);
  ImageRecord* m = CreateMaskImage(2, 1);
  // A mask value of 1 hides image pixel (0,0); pixel (1,0) stays 0 and draws green.
  SetPixel(m, 0, 0, 1);
  SetMaskImage(r.r, m);
  SetTransparencyMode(r.r, kTransMask);
  ASSERT_TRUE(BuildDisplayMasks(r.r, false));
  DrawImage(r.r, s, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(SurfaceGetColour(s, 0, 0), 0x0000FFu);
  EXPECT_EQ(SurfaceGetColour(s, 1, 0), 0x00FF00u);
}

TEST(Draw, AlphaCompositeArithmetic) {
  struct Case {
    int deviceBits;
    uint32_t under, pixel;
    uint32_t expect;
  } cases[] = {
      // A = 128 * 256 / 255 = 128: (200*128 + 100*128) >> 8 = 150
      {24, 0x646464, 0x80C8C8C8, 0x969696},
      {32, 0x000000, 0xFFFFFFFF, 0xFFFFFF},  // opaque copies
      {32, 0x123456, 0x00FFFFFF, 0x123456},  // transparent leaves
      // 5:6:5 device: under widens to (0xF8, 0xFC, 0xF8), the result packs back.
      {16, 0xFFFFFF, 0x80000000, 0x787C78},
  };
  for (const Case& c : cases) {
    Surface s;
    ASSERT_TRUE(InitSurface(s, 1, 1, c.deviceBits));
    SurfaceFill(s, c.under);
    Img r(CreateImage(1, 1, 32, nullptr, kCreateZeroFill));
    SetPixel(r.r, 0, 0, c.pixel);
    SetTransparencyMode(r.r, kTransAlpha);
    DrawImage(r.r, s, 0, 0, 0, 0, 0, 0);
    // In the 16-bit case 0xF8*128>>8 = 124, which repacks to 5 bits and reads back 0x78;
    // 0xFC*128>>8 = 126 reads back 0x7C.
    EXPECT_EQ(SurfaceGetColour(s, 0, 0), c.expect) << std::hex << c.pixel << " on " << c.deviceBits;
  }
  // Paletted records take opacity from the index alpha table; a constant
  // opacity overrides it.
  Surface s;
  ASSERT_TRUE(InitSurface(s, 2, 1, 24));
  Img r(CreateImage(2, 1, 8, nullptr, kCreateZeroFill));
  PaletteEntry pal[256] = {};
  pal[1] = {255, 255, 255, 0};
  SetPalette(r.r, pal);
  SetPixel(r.r, 0, 0, 1);
  SetPixel(r.r, 1, 0, 1);
  // Index 1 is fully opaque in the per-index alpha table.
  r.r->indexAlpha[1] = 255;
  const Rect all{0, 0, 2, 1};
  // With -1 the per-index table decides opacity, so the white pixel covers the device.
  EXPECT_EQ(AlphaComposite(r.r, s, all, all, -1), 1);
  EXPECT_EQ(SurfaceGetColour(s, 0, 0), 0xFFFFFFu);
  SurfaceFill(s, 0);
  // A constant opacity of 0 makes both pixels transparent, so the black fill stays.
  EXPECT_EQ(AlphaComposite(r.r, s, all, all, 0), 1);
  EXPECT_EQ(SurfaceGetColour(s, 1, 0), 0u);
}

TEST(Draw, StretchMapsRowsAndColumnsByNearestNeighbour) {
  Img r(CreateImage(2, 1, 24, nullptr, kCreateZeroFill));
  SetPixel(r.r, 0, 0, 0x0000FF);
  SetPixel(r.r, 1, 0, 0xFF0000);
  Surface s;
  ASSERT_TRUE(InitSurface(s, 5, 2, 32));
  // Two source columns stretch over four device columns, so each one covers two columns; the one
  // row covers both rows. Column 4 lies outside the rectangle and stays 0.
  const Rect dst{0, 0, 4, 2};
  ASSERT_TRUE(StretchDrawImage(r.r, s, nullptr, &dst));
  EXPECT_EQ(SurfaceGetColour(s, 0, 1), 0x0000FFu);
  EXPECT_EQ(SurfaceGetColour(s, 1, 0), 0x0000FFu);
  EXPECT_EQ(SurfaceGetColour(s, 2, 0), 0xFF0000u);
  EXPECT_EQ(SurfaceGetColour(s, 3, 1), 0xFF0000u);
  EXPECT_EQ(SurfaceGetColour(s, 4, 0), 0u);
  // Drawing partly off the device is clipped.
  EXPECT_TRUE(DrawImage(r.r, s, 4, 1, 0, 0, 0, 0));
  EXPECT_EQ(SurfaceGetColour(s, 4, 1), 0x0000FFu);
}

TEST(Draw, DeviceBitmapRoundTrip) {
  Img r(CreateImage(3, 2, 565, nullptr, kCreateZeroFill));
  // SetColour converts 0xF80000 into the 5:6:5 pixel; pure 5-bit red reads back unchanged.
  SetColour(r.r, 2, 1, 0xF80000);
  DeviceBitmap* b = DeviceBitmapFromImage(r.r);
  ASSERT_NE(b, nullptr);
  Img back(ImageFromDeviceBitmap(b));
  ASSERT_NE(back.r, nullptr);
  // The top byte is masked off so only the colour is compared.
  EXPECT_EQ(GetPixel(back.r, 2, 1) & 0xFFFFFF, 0xF80000u);
  Surface s;
  ASSERT_TRUE(InitSurface(s, 4, 4, 24));
  // Pixel (2,1) drawn at offset (1,1) lands at device (3,2).
  DrawDeviceBitmap(s, b, 1, 1);
  EXPECT_EQ(SurfaceGetColour(s, 3, 2), 0xF80000u);
  // The record owns a cache it is given.
  r.r->deviceCache = b;
}

}  // namespace
}  // namespace lmx
