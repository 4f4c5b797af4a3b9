// ConvertDepth, DitherToLevels and the Change Color Depth operation.
#include <gtest/gtest.h>

#include <vector>

#include "core/image.h"
#include "imaging/depth.h"
#include "imaging/dither.h"
#include "imaging/quantize.h"

namespace lmx {
namespace {

// One registry is shared by every test. The Wu quantizer is added only while the registry is still
// empty, so repeated calls do not register it twice.
QuantizerRegistry* TestQuantizers() {
  static QuantizerRegistry registry{};
  if (!registry.first) Register(&registry, &kWuQuantizer);
  return &registry;
}

uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

// Builds a zero-filled 24-bit image and sets each pixel from colourAt(x, y). The caller frees it.
template <class Fn>
ImageRecord* Make24(int32_t w, int32_t h, Fn colourAt) {
  ImageRecord* r = CreateImage(w, h, 24, nullptr, kCreateZeroFill);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetPixel(r, x, y, colourAt(x, y));
  return r;
}

// Palette entry i is (i, 255 - i, i / 2) with flags 0, except entry 1, which carries flags 0x7F.
// Pixel (x, y) holds index x + y × w, kept to its low byte.
ImageRecord* MakePalette8(int32_t w, int32_t h) {
  ImageRecord* r = CreateImage(w, h, 8, nullptr, kCreateZeroFill);
  PaletteEntry pal[256];
  for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
  pal[1].flags = 0x7F;
  SetPalette(r, pal);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetPixel(r, x, y, uint32_t(x + y * w) & 0xFF);
  return r;
}

// The colour a depth keeps of a 24-bit colour.
uint32_t Keep(uint32_t c, int32_t key) {
  switch (key) {
    case 16: return c & 0xF8F8F8;
    case 565: return c & 0xF8FCF8;
    default: return c & 0xFFFFFF;
  }
}

// Converting to the same depth still makes a new record with equal pixels. It drops the colour-key
// transparency but keeps the mask.
TEST(ConvertDepth, SameDepthIsACopyWithoutTransparency) {
  ImageRecord* src = MakePalette8(7, 5);
  src->transparencyMode = kTransColourKey;
  src->transparentValue = 3;
  SetMaskImage(src, CreateMaskImage(7, 5));
  ImageRecord* out = ConvertDepth(TestQuantizers(), src, 8, nullptr, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_NE(out, src);
  EXPECT_EQ(out->transparencyMode, kTransNone);
  EXPECT_EQ(out->transparentValue, 0u);
  EXPECT_NE(out->mask, nullptr);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) EXPECT_EQ(GetPixel(out, x, y), GetPixel(src, x, y));
  FreeImage(out);
  FreeImage(src);
}

TEST(ConvertDepth, AlphaByteFollowsTheSource) {
  ImageRecord* pal8 = MakePalette8(4, 2);
  ImageRecord* out = ConvertDepth(TestQuantizers(), pal8, 32, nullptr, 0);
  ASSERT_NE(out, nullptr);
  // From a palette source the alpha byte comes from the entry's flags. Entry 2 has colour (2, 253,
  // 1) and flags 0.
  EXPECT_EQ(GetPixel(out, 1, 0) >> 24, 0x7Fu);  // palette entry 1 carries 0x7F
  EXPECT_EQ(GetPixel(out, 2, 0) >> 24, 0u);
  EXPECT_EQ(GetPixel(out, 2, 0) & 0xFFFFFF, Rgb(2, 253, 1));
  FreeImage(out);

  // Raw values: the indices as numbers.
  out = ConvertDepth(TestQuantizers(), pal8, 32, nullptr, kConvertRaw);
  ASSERT_NE(out, nullptr);
  // The raw flag copies indices as numbers: pixel (3, 1) of a 4-wide image holds 3 + 1 × 4 = 7.
  EXPECT_EQ(GetPixel(out, 3, 1), 7u);
  FreeImage(out);
  FreeImage(pal8);

  ImageRecord* rgb = Make24(3, 1, [](int x, int) { return Rgb(x, 2 * x, 3 * x); });
  out = ConvertDepth(TestQuantizers(), rgb, 32, nullptr, 0);
  ASSERT_NE(out, nullptr);
  // A 24-bit source has no alpha, so the 32-bit result is opaque at 0xFF.
  EXPECT_EQ(GetPixel(out, 2, 0), 0xFF000000u | Rgb(2, 4, 6));
  FreeImage(out);
  FreeImage(rgb);
}

// Every pair of deep depths: colours survive as far as the coarser of the two
// keeps them, and the result has exactly the requested depth key (a 5:6:5
// source must not pass its key on to a 5:5:5 result).
TEST(ConvertDepth, DeepDepthPairsKeepColoursAndKey) {
  // Each key converts to every key, itself included. The expected colour is the base colour masked
  // by the source key, then by the target key.
  const int32_t keys[] = {16, 565, 24, 32};
  ImageRecord* base = Make24(37, 11, [](int x, int y) { return Rgb(x * 7 % 256, (y * 23 + x) % 256, (x * y) % 256); });
  for (int32_t s : keys) {
    ImageRecord* from = ConvertDepth(TestQuantizers(), base, s, nullptr, 0);
    ASSERT_NE(from, nullptr);
    ASSERT_EQ(GetDepthKey(from), s);
    for (int32_t t : keys) {
      ImageRecord* to = ConvertDepth(TestQuantizers(), from, t, nullptr, 0);
      ASSERT_NE(to, nullptr);
      EXPECT_EQ(GetDepthKey(to), t) << s << " -> " << t;
      for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 37; ++x)
          ASSERT_EQ(GetColour(to, x, y) & 0xFFFFFF, Keep(Keep(GetColour(base, x, y), s), t))
              << s << " -> " << t << " at " << x << "," << y;
      FreeImage(to);
    }
    FreeImage(from);
  }
  FreeImage(base);
}

// Raising a 4-bit image to 8 bits keeps every index and colour, and to 24 bits it keeps every
// colour. Indices follow (x + 2y) & 15.
TEST(ConvertDepth, IncreaseFromPaletteKeepsPaletteAndIndices) {
  ImageRecord* src = CreateImage(9, 3, 4, nullptr, kCreateZeroFill);
  PaletteEntry pal[16] = {};
  for (int i = 0; i < 16; ++i) pal[i] = {uint8_t(i * 16), uint8_t(i), uint8_t(255 - i), 0};
  SetPalette(src, pal);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) SetPixel(src, x, y, (x + 2 * y) & 15);
  ImageRecord* out8 = ConvertDepth(TestQuantizers(), src, 8, nullptr, 0);
  ImageRecord* out24 = ConvertDepth(TestQuantizers(), src, 24, nullptr, 0);
  ASSERT_NE(out8, nullptr);
  ASSERT_NE(out24, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 9; ++x) {
      EXPECT_EQ(GetPixel(out8, x, y), GetPixel(src, x, y));
      EXPECT_EQ(GetColour(out8, x, y), GetColour(src, x, y));
      EXPECT_EQ(GetColour(out24, x, y) & 0xFFFFFF, GetColour(src, x, y) & 0xFFFFFF);
    }
  FreeImage(out8);
  FreeImage(out24);
  FreeImage(src);
}

// A reduction that cannot be quantized is not converted at all (a raw copy
// would turn colours into unrelated palette indices); increases need no
// quantizer.
TEST(ConvertDepth, ReductionWithoutQuantizerMakesNothing) {
  QuantizerRegistry empty{};
  ImageRecord* rgb = Make24(4, 4, [](int x, int y) { return Rgb(60 * x, 60 * y, 90); });
  ImageRecord* pal8 = MakePalette8(4, 4);
  // Both calls reduce the colour count and need a quantizer, which the empty registry lacks.
  // Raising the depth and fast mode both succeed without one.
  EXPECT_EQ(ConvertDepth(&empty, rgb, 8, nullptr, 0), nullptr);
  EXPECT_EQ(ConvertDepth(&empty, pal8, 4, nullptr, 0), nullptr);
  ImageRecord* up = ConvertDepth(&empty, pal8, 24, nullptr, 0);
  EXPECT_NE(up, nullptr);
  ImageRecord* fast = ConvertDepth(&empty, rgb, 8, nullptr, kConvertFast);
  EXPECT_NE(fast, nullptr);
  FreeImage(up);
  FreeImage(fast);
  FreeImage(rgb);
  FreeImage(pal8);
}

// Fast mode ignores the source pixels. It returns a record of the target key and the source size
// with every pixel zero.
TEST(ConvertDepth, FastModeMakesBlankRecordsOfTheTargetDepth) {
  ImageRecord* src = Make24(6, 6, [](int x, int y) { return Rgb(40 * x, 40 * y, 200); });
  for (int32_t t : {1, 4, 8, 16, 565, 24, 32}) {
    ImageRecord* out = ConvertDepth(TestQuantizers(), src, t, nullptr, kConvertFast);
    ASSERT_NE(out, nullptr) << t;
    EXPECT_EQ(GetDepthKey(out), t);
    EXPECT_EQ(out->header.width, 6);
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_EQ(GetPixel(out, x, y) & 0xFFFFFF, 0u) << t;
    FreeImage(out);
  }
  FreeImage(src);
}

// A header-only source still converts, giving a record with the 8-bit key. A null source and the
// unknown key 12 both yield null.
TEST(ConvertDepth, HeaderOnlyFramesConvertWithoutPixels) {
  ImageRecord* src = CreateImage(5, 5, 24, nullptr, kCreateHeaderOnly);
  ImageRecord* out = ConvertDepth(TestQuantizers(), src, 8, nullptr, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(GetDepthKey(out), 8);
  FreeImage(out);
  FreeImage(src);
  EXPECT_EQ(ConvertDepth(TestQuantizers(), nullptr, 8, nullptr, 0), nullptr);
  ImageRecord* ok = Make24(2, 2, [](int, int) { return 0u; });
  EXPECT_EQ(ConvertDepth(TestQuantizers(), ok, 12, nullptr, 0), nullptr);
  FreeImage(ok);
}

// Builds a chain of three 4 × 3 frames. Frame i has red 80 × i and delay 100 + i, and each frame
// is linked after the current last frame. TearDown frees the chain through its first frame.
struct ChainFixture : ::testing::Test {
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      ImageRecord* f = Make24(4, 3, [i](int x, int) { return Rgb(80 * i, 10 * x, 0); });
      f->frameDelay = 100 + i;
      if (first) LinkFrameAfter(f, LastFrame(first)); else first = f;
    }
  }
  void TearDown() override { FreeImage(first); }
  ImageRecord* first = nullptr;
};

TEST_F(ChainFixture, EveryFrameOrOnlyTheFirst) {
  // Each frame holds only four colours, so the 8-bit result keeps each frame's red exactly, along
  // with its delay.
  ImageRecord* all = ConvertDepth(TestQuantizers(), first, 8, nullptr, 0);
  ASSERT_NE(all, nullptr);
  ASSERT_EQ(CountFrames(all), 3);
  for (int i = 0; i < 3; ++i) {
    const ImageRecord* f = FrameAt(all, i);
    EXPECT_EQ(GetDepthKey(f), 8);
    EXPECT_EQ(f->frameDelay, uint32_t(100 + i));
    EXPECT_EQ((GetColour(f, 0, 0) >> 16) & 0xFF, uint32_t(80 * i));
  }
  FreeImage(all);
  // kConvertFirstFrame converts only the head of the chain.
  ImageRecord* one = ConvertDepth(TestQuantizers(), first, 8, nullptr, kConvertFirstFrame);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(CountFrames(one), 1);
  FreeImage(one);
}

TEST_F(ChainFixture, ProgressCanStopTheConversion) {
  struct Seen {
    std::vector<ProgressRecord> records;
    int stopAt;
  } seen{{}, 2};
  // The callback finds its state through r->word and returns 1 to go on or 0 to stop. With stopAt
  // 2 the first call sees size 1 and continues. The second sees size 2 and stops, after which no
  // further frame is converted.
  ConversionParams params{[](ProgressRecord* r) {
                            auto* s = reinterpret_cast<Seen*>(r->word);
                            s->records.push_back(*r);
                            return int(s->records.size()) < s->stopAt ? 1 : 0;
                          },
                          reinterpret_cast<uintptr_t>(&seen), kQuantPending};
  ImageRecord* out = ConvertDepth(TestQuantizers(), first, 32, &params, kConvertProgress);
  ASSERT_NE(out, nullptr);
  // ConvertDepth keeps the frames finished before the stop and marks the status aborted. Each
  // record names the converted frame it reports on.
  EXPECT_EQ(CountFrames(out), 2);
  EXPECT_EQ(params.status, kQuantAborted);
  ASSERT_EQ(seen.records.size(), 2u);
  EXPECT_EQ(seen.records[0].image, out);
  EXPECT_EQ(seen.records[1].image, NextFrame(out));
  EXPECT_EQ(seen.records[1].position, 1u);
  EXPECT_EQ(seen.records[1].maximum, 2u);
  FreeImage(out);

  // Without the progress flag the function is not called.
  seen.records.clear();
  // Without kConvertProgress the params are passed but the callback is never called, and all three
  // frames are made.
  out = ConvertDepth(TestQuantizers(), first, 32, &params, 0);
  EXPECT_EQ(CountFrames(out), 3);
  EXPECT_TRUE(seen.records.empty());
  FreeImage(out);
}

TEST(DitherToLevels, LevelTableWithTwoLevels) {
  // With two levels, inputs up to 127 drop to 0, 128 through 254 give 127, and only 255 stays 255.
  // A single pixel has no neighbour to take the error.
  const int values[][2] = {{127, 0}, {128, 127}, {254, 127}, {255, 255}, {0, 0}};
  for (const auto& v : values) {
    ImageRecord* r = Make24(1, 1, [&](int, int) { return Rgb(v[0], v[0], v[0]); });
    ASSERT_NE(DitherToLevels(r, 2), 0);
    EXPECT_EQ(GetPixel(r, 0, 0) & 0xFFFFFF, Rgb(v[1], v[1], v[1])) << v[0];
    FreeImage(r);
  }
}

TEST(DitherToLevels, ErrorSpreadsToTheRightAndBelow) {
  // 2 x 2 of grey 100 with two levels, worked through by hand:
  // (0,0) 100 -> 0, error 100: right 143, below 131, below-right 106;
  // (1,0) 143 -> 127, error 16: below-left 134, below 111;
  // (0,1) 134 -> 127, error 7: right 114;  (1,1) 114 -> 0.
  ImageRecord* r = Make24(2, 2, [](int, int) { return Rgb(100, 100, 100); });
  // The traced numbers follow the weights 7/16 right, 3/16 below-left, 5/16 below and 1/16
  // below-right, each truncated. For example, 100 × 7 / 16 = 43.75 gives 43.
  ASSERT_NE(DitherToLevels(r, 2), 0);
  EXPECT_EQ(GetPixel(r, 0, 0) & 0xFF, 0u);
  EXPECT_EQ(GetPixel(r, 1, 0) & 0xFF, 127u);
  EXPECT_EQ(GetPixel(r, 0, 1) & 0xFF, 127u);
  EXPECT_EQ(GetPixel(r, 1, 1) & 0xFF, 0u);
  FreeImage(r);
}

// Only direct-colour images are dithered. An 8-bit palette image, zero levels and a null image
// each return 0.
TEST(DitherToLevels, RefusesWhatItCannotDo) {
  ImageRecord* r8 = MakePalette8(2, 2);
  EXPECT_EQ(DitherToLevels(r8, 2), 0);
  FreeImage(r8);
  ImageRecord* r = Make24(2, 2, [](int, int) { return 0u; });
  EXPECT_EQ(DitherToLevels(r, 0), 0);
  EXPECT_EQ(DitherToLevels(nullptr, 2), 0);
  EXPECT_NE(DitherToLevels(r, 1 << 30), 0);  // huge level counts do not overflow
  FreeImage(r);
}

TEST(ChangeColorDepth, OneBitResultIsBlackAndWhite) {
  // Light grey and dark grey halves: whatever order the quantizer gives, the
  // darker entry becomes black and the lighter white.
  for (int dither : {0, 1}) {
    ImageRecord* src = Make24(8, 4, [](int x, int) { return x < 4 ? Rgb(200, 200, 200) : Rgb(10, 10, 10); });
    ImageRecord* out = ChangeColorDepth(TestQuantizers(), src, 1, dither, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(GetDepthKey(out), 1);
    PaletteEntry pal[2];
    ASSERT_EQ(GetPalette(out, pal), 2);
    // The two packed colours summing to 0xFFFFFF, together with the pixel checks below, show one
    // entry is black and the other white. With dithering only the dark half is checked pixel by
    // pixel.
    EXPECT_EQ(Rgb(pal[0].red, pal[0].green, pal[0].blue) + Rgb(pal[1].red, pal[1].green, pal[1].blue), 0xFFFFFFu);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x)
        if (!dither || x >= 4) {
          EXPECT_EQ(GetColour(out, x, y) & 0xFFFFFF, x < 4 ? 0xFFFFFFu : 0u) << dither << " " << x << "," << y;
        }
    FreeImage(out);
    FreeImage(src);
  }
}

TEST(ChangeColorDepth, LighterEntryBecomesWhiteWhateverItsPlace) {
  // The 1-bit source has its light grey at entry 0 and dark grey at entry 1. The result's palette
  // is ordered by lightness, and each pixel keeps its index.
  ImageRecord* src = CreateImage(3, 1, 1, nullptr, kCreateZeroFill);
  PaletteEntry pal[2] = {{200, 200, 200, 0}, {10, 10, 10, 0}};
  SetPalette(src, pal);
  SetPixel(src, 1, 0, 1);
  ImageRecord* out = ChangeColorDepth(TestQuantizers(), src, 1, 0, nullptr);
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(GetPalette(out, pal), 2);
  EXPECT_EQ(Rgb(pal[0].red, pal[0].green, pal[0].blue), 0xFFFFFFu);
  EXPECT_EQ(Rgb(pal[1].red, pal[1].green, pal[1].blue), 0u);
  EXPECT_EQ(GetPixel(out, 1, 0), 1u);
  FreeImage(out);
  // A tie makes entry 0 black.
  pal[0] = pal[1] = {50, 50, 50, 0};
  SetPalette(src, pal);
  out = ChangeColorDepth(TestQuantizers(), src, 1, 0, nullptr);
  ASSERT_EQ(GetPalette(out, pal), 2);
  EXPECT_EQ(Rgb(pal[0].red, pal[0].green, pal[0].blue), 0u);
  FreeImage(out);
  FreeImage(src);
}

// A two-frame 64 × 64 gradient goes to 4 bits with and without dithering. Both results keep two
// frames. On the first frame the two differ in more than 64 of the 4096 pixels.
TEST(ChangeColorDepth, DitheringChangesTheResultOnAGradient) {
  auto gradient = [](int x, int y) { return Rgb(x * 4, y * 4, (x + y) * 2); };
  ImageRecord* src = Make24(64, 64, gradient);
  ImageRecord* second = Make24(64, 64, gradient);
  LinkFrameAfter(second, src);
  ImageRecord* plain = ChangeColorDepth(TestQuantizers(), src, 4, 0, nullptr);
  ImageRecord* dithered = ChangeColorDepth(TestQuantizers(), src, 4, 1, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(dithered, nullptr);
  EXPECT_EQ(CountFrames(plain), 2);
  EXPECT_EQ(CountFrames(dithered), 2);
  EXPECT_EQ(GetDepthKey(dithered), 4);
  int differ = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) differ += GetPixel(plain, x, y) != GetPixel(dithered, x, y);
  EXPECT_GT(differ, 64);
  // The source is left as it was.
  EXPECT_EQ(GetPixel(src, 10, 10) & 0xFFFFFF, gradient(10, 10));
  FreeImage(plain);
  FreeImage(dithered);
  FreeImage(src);
}

TEST(ChangeColorDepth, AbortLeavesNothing) {
  ImageRecord* src = Make24(4, 4, [](int x, int) { return Rgb(x * 60, 0, 0); });
  LinkFrameAfter(Make24(4, 4, [](int, int) { return 0u; }), src);
  int calls = 0;
  // This callback always returns 0. Unlike ConvertDepth, ChangeColorDepth returns no partial chain
  // after the stop, and the callback runs only once.
  ConversionParams params{[](ProgressRecord* r) {
                            ++*reinterpret_cast<int*>(r->word);
                            return 0;
                          },
                          reinterpret_cast<uintptr_t>(&calls), kQuantPending};
  EXPECT_EQ(ChangeColorDepth(TestQuantizers(), src, 8, 0, &params), nullptr);
  EXPECT_EQ(params.status, kQuantAborted);
  EXPECT_EQ(calls, 1);
  // A depth of 3 is not supported and yields null.
  EXPECT_EQ(ChangeColorDepth(TestQuantizers(), src, 3, 0, nullptr), nullptr);
  FreeImage(src);
}

}  // namespace
}  // namespace lmx
