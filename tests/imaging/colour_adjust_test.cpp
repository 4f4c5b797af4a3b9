// Colour corrections, presets, grayscale, negative and channel exchanges.
#include "support/memory_profile.h"
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <memory>
#include <string>

#include "core/image.h"
#include "core/profile.h"
#include "imaging/colour_adjust.h"

namespace lmx {
namespace {

// ImagePtr frees the record through FreeImage when it goes out of scope. This keeps early ASSERT
// returns from leaking images.
struct ImageDeleter {
  void operator()(ImageRecord* r) const { FreeImage(r); }
};
using ImagePtr = std::unique_ptr<ImageRecord, ImageDeleter>;

// Creates a zero-filled 1 × 1 image of the given depth key (565 marks 5:6:5) and stores a raw
// pixel value.
ImagePtr OnePixel(int key, uint32_t value) {
  ImagePtr r(CreateImage(1, 1, key, nullptr, kCreateZeroFill));
  SetPixel(r.get(), 0, 0, value);
  return r;
}

using test::MemoryProfile;

TEST(ColourTables, BrightnessContrastAndGamma) {
  uint8_t t[256];
  BrightnessContrastTable(0, 0, t);
  for (int v = 0; v < 256; ++v) ASSERT_EQ(t[v], v);
  // At contrast -100 the table is flat at 128 + brightness, clamped. So -300 gives 0, -50 gives 78
  // and 200 gives 255.
  for (int b : {-300, -50, 0, 40, 200}) {
    BrightnessContrastTable(b, -100, t);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(t[v], std::clamp(128 + b, 0, 255)) << b;
  }
  BrightnessContrastTable(10, 50, t);
  EXPECT_EQ(t[0], 0);      // 128 + 10 - 192 + 0.5 truncates toward zero, then clamps
  EXPECT_EQ(t[200], 246);  // 128 + 10 + 1.5 * 72 + 0.5 = 246.5
  EXPECT_EQ(t[140], 156);  // 128 + 10 + 1.5 * 12 + 0.5 = 156.5

  // Gamma 1 is the identity. Non-positive gamma is refused with false.
  ASSERT_TRUE(GammaTable(1.0, t));
  for (int v = 0; v < 256; ++v) ASSERT_EQ(t[v], v);
  ASSERT_TRUE(GammaTable(2.0, t));
  // 255 × sqrt(64 / 255) = 127.75, truncated to 127.
  EXPECT_EQ(t[64], 127);
  EXPECT_EQ(t[255], 255);
  EXPECT_EQ(t[0], 0);
  EXPECT_FALSE(GammaTable(0.0, t));
  EXPECT_FALSE(GammaTable(-1.0, t));
}

// On 32-bit pixels the table maps red, green and blue and keeps alpha 0x80: 0x10 becomes 0xEF,
// 0x20 becomes 0xDF and 0x30 becomes 0xCF.
TEST(ColourTables, DepthsOfApplyChannelTableAndOffsets) {
  uint8_t invert[256];
  for (int i = 0; i < 256; ++i) invert[i] = uint8_t(255 - i);

  ImagePtr tc = OnePixel(32, 0x80102030);
  EXPECT_EQ(ApplyChannelTable(tc.get(), invert), 1);
  EXPECT_EQ(GetPixel(tc.get(), 0, 0), 0x80EFDFCFu);

  ImagePtr hi = OnePixel(565, 0x1234);
  // 5:6:5 images are not handled. Both calls return 0 and the pixel is unchanged.
  EXPECT_EQ(ApplyChannelTable(hi.get(), invert), 0);
  EXPECT_EQ(OffsetRGB(hi.get(), 10, 10, 10), 0);
  EXPECT_EQ(GetPixel(hi.get(), 0, 0), 0x1234u);

  ImagePtr indexed = OnePixel(4, 3);
  PaletteEntry pal[16] = {};
  pal[3] = {250, 100, 5, 0};
  SetPalette(indexed.get(), pal);
  // On a 4-bit image the offsets change palette entry 3, not the index. 250 + 10 clamps to 255,
  // 100 - 20 gives 80 (0x50), and 5 - 10 clamps to 0.
  EXPECT_EQ(OffsetRGB(indexed.get(), 10, -20, -10), 1);
  EXPECT_EQ(GetColour(indexed.get(), 0, 0) & 0xFFFFFF, 0xFF5000u);
  EXPECT_EQ(GetPixel(indexed.get(), 0, 0), 3u);

  ImagePtr rgb = OnePixel(24, 0x10F080);
  EXPECT_EQ(OffsetRGB(rgb.get(), -20, 20, 0), 1);
  // 0x10 - 20 clamps to 0, 0xF0 + 20 clamps to 0xFF, and blue 0x80 is left as is.
  EXPECT_EQ(GetPixel(rgb.get(), 0, 0) & 0xFFFFFF, 0x00FF80u);
}

TEST(ColourCommands, GrayscaleNegateAndSwaps) {
  ImagePtr red = OnePixel(24, 0xFF0000);
  ImagePtr gray(MakeGrayscale(red.get()));
  ASSERT_TRUE(gray);
  EXPECT_EQ(gray->header.bitCount, 8);
  // Pure red becomes an 8-bit index of 76, and the grey palette maps that index to 0x4C4C4C (0x4C
  // is 76).
  EXPECT_EQ(GetPixel(gray.get(), 0, 0), 76u);
  EXPECT_EQ(GetColour(gray.get(), 0, 0) & 0xFFFFFF, 0x4C4C4Cu);

  // 24-bit rows of 3 pixels are 9 bytes: two whole words and one more byte.
  ImagePtr row(CreateImage(3, 2, 24, nullptr, kCreateZeroFill));
  SetPixel(row.get(), 2, 1, 0x010203);
  // Zero pixels invert to white, and the set pixel 0x010203 becomes 0xFEFDFC.
  EXPECT_EQ(Negate(row.get()), 1);
  EXPECT_EQ(GetPixel(row.get(), 2, 1) & 0xFFFFFF, 0xFEFDFCu);
  EXPECT_EQ(GetPixel(row.get(), 0, 0) & 0xFFFFFF, 0xFFFFFFu);
  ImagePtr px32 = OnePixel(32, 0x80102030);
  Negate(px32.get());
  // The alpha byte 0x80 survives Negate on 32-bit pixels.
  EXPECT_EQ(GetPixel(px32.get(), 0, 0), 0x80EFDFCFu);
  ImagePtr noPalette = OnePixel(8, 7);
  Negate(noPalette.get());
  EXPECT_EQ(GetColour(noPalette.get(), 0, 0) & 0xFFFFFF, 0xFFFFFFu);

  // New (R, G, B) from old (1, 2, 3) for types 0..4.
  const uint32_t expected[5] = {0x030201, 0x010302, 0x020103, 0x030102, 0x020301};
  for (int type = 0; type < 5; ++type) {
    ImagePtr a = OnePixel(24, 0x010203);
    ImagePtr b = OnePixel(32, 0x7F010203);
    ImagePtr c = OnePixel(8, 0);
    PaletteEntry pal[256] = {};
    pal[0] = {1, 2, 3, 9};
    SetPalette(c.get(), pal);
    for (ImageRecord* r : {a.get(), b.get(), c.get()}) EXPECT_EQ(SwapChannels(r, type), 1);
    EXPECT_EQ(GetPixel(a.get(), 0, 0) & 0xFFFFFF, expected[type]) << type;
    EXPECT_EQ(GetPixel(b.get(), 0, 0), 0x7F000000u | expected[type]) << type;
    EXPECT_EQ(GetColour(c.get(), 0, 0), 0x09000000u | expected[type]) << type;
  }
  // Type 5 is outside the range and returns 0.
  EXPECT_EQ(SwapChannels(OnePixel(24, 0).get(), 5), 0);
}

TEST(ColourCommands, SixteenBitSwaps) {
  // 5:5:5 with bit 15 kept: R=1, G=2, B=3, type 3 gives (3, 1, 2).
  ImagePtr a = OnePixel(16, 0x8000 | (1 << 10) | (2 << 5) | 3);
  SwapChannels(a.get(), 3);
  EXPECT_EQ(GetPixel(a.get(), 0, 0), 0x8000u | (3 << 10) | (1 << 5) | 2);
  // 5:6:5: a 6-bit green leaving keeps its top five bits; a 5-bit value
  // entering green repeats its top bit below.
  ImagePtr b = OnePixel(565, (31u << 11) | (32u << 5) | 0);  // R max, G mid, B 0
  SwapChannels(b.get(), 2);                                  // (G, R, B)
  // Red 31 (11111) entering green becomes 63 (111111). Green 32 (100000) leaving keeps 10000,
  // which is 16 in red. The image keeps its 5:6:5 key.
  EXPECT_EQ(GetPixel(b.get(), 0, 0), (16u << 11) | (63u << 5) | 0);
  EXPECT_EQ(GetDepthKey(b.get()), 565);
  ImagePtr c = OnePixel(565, (31u << 11) | (63u << 5) | 31);
  SwapChannels(c.get(), 4);
  EXPECT_EQ(GetPixel(c.get(), 0, 0), 0xFFFFu);  // white stays white
}

// With true, only the first frame is corrected and the call returns 1. With false, every frame is
// processed and the call returns the frame count, 2. Default corrections leave pixels unchanged.
TEST(ColourCorrections, ApplyInOrderOnFrames) {
  ImagePtr first = OnePixel(24, 0x404040);
  ImageRecord* second = OnePixel(24, 0x404040).release();
  LinkFrameAfter(second, first.get());
  ColourCorrections values;
  values.brightness = 10.9;  // truncated to 10
  values.gamma = 2.0;
  values.red = 5;
  EXPECT_EQ(ApplyColourCorrections(first.get(), values, true), 1);
  // 0x40 = 64 -> 74 -> gamma 2: trunc(sqrt(74) / (sqrt(255) / 255)) = 137 -> red + 5.
  EXPECT_EQ(GetPixel(first.get(), 0, 0) & 0xFFFFFF, 0x8E8989u);
  EXPECT_EQ(GetPixel(second, 0, 0) & 0xFFFFFF, 0x404040u);
  EXPECT_EQ(ApplyColourCorrections(first.get(), ColourCorrections{}, false), 2);
  EXPECT_EQ(GetPixel(second, 0, 0) & 0xFFFFFF, 0x404040u);
}

TEST(ColourPresets, RoundTripFormatsAndNames) {
  MemoryProfile profile;
  // Values are written with '.' whatever the process locale says.
  const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // The fields are brightness, contrast, gamma, red, green and blue. The preset goes to the
  // section "ColorCorrectionsPreset_" plus the name, one key per field.
  ColourCorrections v{-12, 33, 1.5, 0, 255, -7.25};
  EXPECT_TRUE(SaveColourPreset(profile, "Warm", v));
  const auto& sec = profile.sections["ColorCorrectionsPreset_Warm"];
  EXPECT_EQ(sec.at("Brightness"), "-12");
  EXPECT_EQ(sec.at("Gamma"), "1.50");
  EXPECT_EQ(sec.at("Blue"), "-7.25");
  EXPECT_EQ(sec.size(), 6u);

  ColourCorrections back;
  EXPECT_TRUE(LoadColourPreset(profile, "Warm", &back));
  EXPECT_EQ(back.brightness, -12);
  EXPECT_EQ(back.gamma, 1.5);
  EXPECT_EQ(back.blue, -7.25);
  if (old) std::setlocale(LC_NUMERIC, "C");

  // Missing or unreadable keys keep the current value; values are kept in range.
  profile.sections["ColorCorrectionsPreset_Odd"] = {{"Contrast", "lots"}, {"Gamma", "0"}, {"Red", "999"}};
  ColourCorrections current{1, 2, 3, 4, 5, 6};
  EXPECT_TRUE(LoadColourPreset(profile, "Odd", &current));
  EXPECT_EQ(current.brightness, 1);
  EXPECT_EQ(current.contrast, 2);
  EXPECT_EQ(current.gamma, 0.01);
  EXPECT_EQ(current.red, 255);

  // Names that would break the settings file are refused.
  for (const char* bad : {"", "a]b", "two\nlines", "cr\r"}) {
    EXPECT_FALSE(SaveColourPreset(profile, bad, v)) << bad;
    EXPECT_FALSE(LoadColourPreset(profile, bad, &current));
  }
  // Section names are matched against the prefix without regard to case, and the name is what
  // follows it. An empty remainder and a prefix missing its underscore are skipped. The input
  // order is kept.
  const std::vector<std::string> names =
      ColourPresetNames({"Options", "ColorCorrectionsPreset_", "ColorCorrectionsPreset_Warm", "colorcorrectionspreset_Cold",
                         "ColorCorrectionsPresetX"});
  EXPECT_EQ(names, (std::vector<std::string>{"Warm", "Cold"}));

  // Deleting a preset removes its whole section.
  EXPECT_TRUE(DeleteColourPreset(profile, "Warm"));
  EXPECT_EQ(profile.sections.count("ColorCorrectionsPreset_Warm"), 0u);
}

}  // namespace
}  // namespace lmx
