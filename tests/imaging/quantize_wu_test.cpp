// The quantizer dispatch and the "Xiaolin Wu" quantizer: palette quality on
// pictures with known colours, packing of 1-, 4- and 8-bit results, status
// words, and a quality cross-check against ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/image.h"
#include "imaging/depth.h"
#include "imaging/quantize.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// The registry holds only the Wu quantizer and is filled on the first call only.
QuantizerRegistry* TestQuantizers() {
  static QuantizerRegistry registry{};
  if (!registry.first) Register(&registry, &kWuQuantizer);
  return &registry;
}

// Pixels are set as raw 24-bit values, and the pixels are zero-filled first.
template <class Fn>
ImageRecord* Make24(int32_t w, int32_t h, Fn colourAt) {
  ImageRecord* r = CreateImage(w, h, 24, nullptr, kCreateZeroFill);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetPixel(r, x, y, colourAt(x, y));
  return r;
}

uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

// Squared differences are summed over the three low bytes and averaged over 3 x w x h samples,
// using a's size for both records. Identical pictures return 99 instead of infinity; an MSE of 1
// gives 10 log10(65025), about 48.1 dB.
double Psnr(const ImageRecord* a, const ImageRecord* b) {
  double sum = 0;
  for (int32_t y = 0; y < a->header.height; ++y)
    for (int32_t x = 0; x < a->header.width; ++x) {
      const uint32_t p = GetColour(a, x, y), q = GetColour(b, x, y);
      for (int s = 0; s < 24; s += 8) {
        const double d = double((p >> s) & 0xFF) - double((q >> s) & 0xFF);
        sum += d * d;
      }
    }
  const double mse = sum / (3.0 * a->header.width * a->header.height);
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// The palette is returned with all 256 entries. Its first three entries must be the three colours
// in some order, compared as a set, every later entry must be black, and each pixel must map back
// exactly.
TEST(WuQuantizer, ThreeColoursGiveThoseColoursThenBlack) {
  const uint32_t colours[3] = {Rgb(255, 0, 0), Rgb(0, 128, 255), Rgb(10, 200, 30)};
  ImageRecord* src = Make24(6, 4, [&](int x, int y) { return colours[(x + y) % 3]; });
  ImageRecord* out = ConvertDepth(TestQuantizers(), src, 8, nullptr, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(GetDepthKey(out), 8);
  PaletteEntry pal[256];
  ASSERT_EQ(GetPalette(out, pal), 256);
  std::set<uint32_t> first3, expected(colours, colours + 3);
  for (int i = 0; i < 3; ++i) first3.insert(Rgb(pal[i].red, pal[i].green, pal[i].blue));
  EXPECT_EQ(first3, expected);
  for (int i = 3; i < 256; ++i) EXPECT_EQ(Rgb(pal[i].red, pal[i].green, pal[i].blue), 0u) << i;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(GetColour(out, x, y) & 0xFFFFFF, colours[(x + y) % 3]);
  FreeImage(out);
  FreeImage(src);
}

// Results of 1, 4 and 8 bits at widths that leave partial bytes: every pixel
// must map back to its own colour when there are no more colours than slots.
struct PackingCase {
  // The number of colours requested, which is also the number of distinct colours in the picture.
  int colours;
  int32_t width;
  // The bit count the result must have for that colour count.
  int32_t expectedBits;
};
class WuPacking : public ::testing::TestWithParam<PackingCase> {};

TEST_P(WuPacking, DistinctColoursMapExactly) {
  const PackingCase c = GetParam();
  // Colours in distinct 5-bit cells, spread over the cube.
  std::vector<uint32_t> colours;
  // Each channel is a multiple of 8 plus a small offset, keeping it inside one 5-bit cell. The i /
  // 32 term keeps the blue sequence from repeating past 32 colours.
  for (int i = 0; i < c.colours; ++i)
    colours.push_back(Rgb((i * 37) % 32 * 8 + 3, (i * 11) % 32 * 8 + 5, (i * 7 + i / 32) % 32 * 8 + 1));
  ASSERT_EQ(std::set<uint32_t>(colours.begin(), colours.end()).size(), colours.size());
  const int32_t height = 9;
  // The index steps by 3 along a row and by 5 down a column, so neighbouring pixels usually
  // differ.
  auto at = [&](int x, int y) { return colours[(x * 3 + y * 5) % c.colours]; };
  ImageRecord* src = Make24(c.width, height, at);
  PaletteEntry pal[256];
  // The fields are: no name, so the first registered quantizer is used; the colour count; the
  // palette to fill; no result yet; and a pending status.
  QuantizeParams q{nullptr, c.colours, pal, nullptr, kQuantPending};
  ASSERT_NE(Quantize(TestQuantizers(), src, &q, 0), 0);
  EXPECT_EQ(q.status, kQuantOk);
  ASSERT_NE(q.result, nullptr);
  // The depth follows the colour count: 2 colours give 1 bit, 16 give 4, and 200 or 256 give 8.
  EXPECT_EQ(q.result->header.bitCount, c.expectedBits);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < c.width; ++x) ASSERT_EQ(GetColour(q.result, x, y) & 0xFFFFFF, at(x, y)) << x << "," << y;
  FreeImage(q.result);
  FreeImage(src);
}

// Widths of 13 at 1 bit and 7 at 4 bits leave the last byte of each row partly used.
INSTANTIATE_TEST_SUITE_P(Depths, WuPacking,
                         ::testing::Values(PackingCase{2, 13, 1}, PackingCase{16, 7, 4}, PackingCase{200, 5, 8},
                                           PackingCase{256, 33, 8}));

// kQuantizePaletteOnly fills the palette but makes no record. The 16 entries hold only black and
// white, with the unused ones black.
TEST(WuQuantizer, PaletteOnlyMakesNoRecord) {
  ImageRecord* src = Make24(8, 8, [](int x, int) { return x < 4 ? Rgb(0, 0, 0) : Rgb(255, 255, 255); });
  PaletteEntry pal[256];
  QuantizeParams q{nullptr, 16, pal, nullptr, kQuantPending};
  ASSERT_NE(Quantize(TestQuantizers(), src, &q, kQuantizePaletteOnly), 0);
  EXPECT_EQ(q.result, nullptr);
  std::set<uint32_t> got;
  for (int i = 0; i < 16; ++i) got.insert(Rgb(pal[i].red, pal[i].green, pal[i].blue));
  EXPECT_EQ(got, (std::set<uint32_t>{0, 0xFFFFFF}));
  FreeImage(src);
}

// Counts outside 1..256 are rejected as bad. An empty registry, a null registry and an unknown
// name all mean no quantizer, and an upper-case spelling of the name is accepted. A count of 1
// still succeeds at DepthForColourCount(1).
TEST(WuQuantizer, StatusWords) {
  ImageRecord* src = Make24(4, 4, [](int x, int y) { return Rgb(x * 60, y * 60, 0); });
  PaletteEntry pal[256];
  struct Case {
    const char* name;
    int32_t count;
    QuantizerRegistry* registry;
    int expectOk;
    int32_t status;
  };
  QuantizerRegistry empty{};
  const Case cases[] = {
      {nullptr, 300, TestQuantizers(), 0, kQuantBadCount},
      {nullptr, 257, TestQuantizers(), 0, kQuantBadCount},
      {nullptr, 0, TestQuantizers(), 0, kQuantBadCount},
      {nullptr, 16, &empty, 0, kQuantNoQuantizer},
      {nullptr, 16, nullptr, 0, kQuantNoQuantizer},
      {"No Such Quantizer", 16, TestQuantizers(), 0, kQuantNoQuantizer},
      {"XIAOLIN WU", 16, TestQuantizers(), 1, kQuantOk},
      {nullptr, 1, TestQuantizers(), 1, kQuantOk},
  };
  for (const Case& c : cases) {
    QuantizeParams q{c.name, c.count, pal, nullptr, kQuantPending};
    EXPECT_EQ(Quantize(c.registry, src, &q, 0) != 0, c.expectOk != 0) << c.count;
    EXPECT_EQ(q.status, c.status) << c.count;
    if (c.expectOk) {
      ASSERT_NE(q.result, nullptr);
      EXPECT_EQ(q.result->header.bitCount, DepthForColourCount(c.count));
    } else {
      EXPECT_EQ(q.result, nullptr);
    }
    // Runs for failing cases too, where the result is null.
    FreeImage(q.result);
  }
  FreeImage(src);
}

// The 4-bit palette source is turned into true colour before quantizing, and its own pixel indices
// must be unchanged afterwards.
TEST(WuQuantizer, PaletteSourceIsConvertedFirstAndLeftAlone) {
  ImageRecord* src = CreateImage(5, 3, 4, nullptr, kCreateZeroFill);
  PaletteEntry pal[16] = {{200, 10, 10, 0}, {10, 200, 10, 0}, {10, 10, 200, 0}, {250, 250, 250, 0}};
  SetPalette(src, pal);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) SetPixel(src, x, y, (x + y) % 4);
  PaletteEntry out[256];
  QuantizeParams q{nullptr, 4, out, nullptr, kQuantPending};
  ASSERT_NE(Quantize(TestQuantizers(), src, &q, 0), 0);
  ASSERT_NE(q.result, nullptr);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) {
      const PaletteEntry& e = pal[(x + y) % 4];
      EXPECT_EQ(GetColour(q.result, x, y) & 0xFFFFFF, Rgb(e.red, e.green, e.blue));
      EXPECT_EQ(GetPixel(src, x, y), uint32_t((x + y) % 4));
    }
  FreeImage(q.result);
  FreeImage(src);
}

// Channel sums of a picture of more than 2^32 / 255 pixels do not fit in 32
// bits; the box colours must still be the picture's colours.
TEST(WuQuantizer, LargePictureMomentsDoNotOverflow) {
  // 4200 x 4100 = 17,220,000 pixels. With every channel at 255, the sum is 4,391,100,000, which is
  // more than 2^32 = 4,294,967,296.
  const int32_t w = 4200, h = 4100;
  ImageRecord* src = CreateImage(w, h, 24, nullptr, 0);
  ASSERT_NE(src, nullptr);
  // Filling every byte with 0xFF makes the whole picture white before the stripe is drawn.
  std::memset(src->pixels, 0xFF, ImagePixelSize(src));
  // One dark stripe so that two boxes exist.
  for (int32_t x = 0; x < w; ++x) SetPixel(src, x, 0, Rgb(7, 7, 7));
  PaletteEntry pal[256];
  QuantizeParams q{nullptr, 256, pal, nullptr, kQuantPending};
  ASSERT_NE(Quantize(TestQuantizers(), src, &q, kQuantizePaletteOnly), 0);
  std::set<uint32_t> got;
  // Only the first two palette entries are compared, since the picture has two colours.
  for (int i = 0; i < 2; ++i) got.insert(Rgb(pal[i].red, pal[i].green, pal[i].blue));
  EXPECT_EQ(got, (std::set<uint32_t>{Rgb(7, 7, 7), 0xFFFFFF}));
  FreeImage(src);
}

// A smooth photograph-like picture: Wu's 256 colours must be at least as good
// as ImageMagick's undithered 256-colour reduction, less one dB.
TEST(WuQuantizer, QualityComparableToImageMagick) {
  if (!test::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick convert not installed";
  const int32_t w = 192, h = 128;
  // A smooth picture with all three channels varying, built from sines and products of the
  // coordinates.
  auto at = [](int x, int y) {
    const double fx = x / 191.0, fy = y / 127.0;
    const int r = int(255 * (0.5 + 0.5 * std::sin(6.0 * fx + 2.0 * fy)));
    const int g = int(255 * fx * fy);
    const int b = int(255 * (0.5 + 0.5 * std::cos(4.0 * fy - 3.0 * fx * fx)));
    return Rgb(r, g, b);
  };
  ImageRecord* src = Make24(w, h, at);
  test::TempDir dir;
  {
    // Written as a binary PPM: the P6 header, then three bytes per pixel in red, green, blue
    // order.
    std::ofstream f(dir.file("in.ppm"), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = GetColour(src, x, y);
        f.put(char((c >> 16) & 0xFF)).put(char((c >> 8) & 0xFF)).put(char(c & 0xFF));
      }
  }
  // +dither turns off dithering, so both reductions map colours without error diffusion.
  ASSERT_EQ(test::RunCommand("convert " + dir.file("in.ppm") + " +dither -colors 256 " + dir.file("out.ppm")), 0);
  const std::vector<uint8_t> bytes = test::ReadFileBytes(dir.file("out.ppm"));
  ImageRecord* theirs = CreateImage(w, h, 24, nullptr, kCreateZeroFill);
  {
    // Header "P6\n<w> <h>\n255\n" followed by the samples.
    int newlines = 0;
    size_t pos = 0;
    while (pos < bytes.size() && newlines < 3) newlines += bytes[pos++] == '\n';
    // After the header exactly w x h x 3 samples must remain.
    ASSERT_EQ(bytes.size() - pos, size_t(w) * h * 3);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x, pos += 3) SetPixel(theirs, x, y, Rgb(bytes[pos], bytes[pos + 1], bytes[pos + 2]));
  }
  ImageRecord* ours = ConvertDepth(TestQuantizers(), src, 8, nullptr, 0);
  ASSERT_NE(ours, nullptr);
  const double psnrOurs = Psnr(src, ours), psnrTheirs = Psnr(src, theirs);
  // There is an absolute floor of 30 dB, and the result must be no more than 1 dB worse than
  // ImageMagick's.
  EXPECT_GT(psnrOurs, 30.0);
  EXPECT_GE(psnrOurs, psnrTheirs - 1.0) << "ours " << psnrOurs << " dB, ImageMagick " << psnrTheirs << " dB";
  FreeImage(ours);
  FreeImage(theirs);
  FreeImage(src);
}

}  // namespace
}  // namespace lmx
