// Flips, quarter turns, free rotation and crop.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/image.h"
#include "imaging/transform.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// Frees records through FreeImage when the unique_ptr goes away.
struct ImageDeleter {
  void operator()(ImageRecord* r) const { FreeImage(r); }
};
using ImagePtr = std::unique_ptr<ImageRecord, ImageDeleter>;

// Random bytes fill every row, padding included. Records of 8 bits or fewer also get a fixed
// palette.
ImagePtr RandomImage(int w, int h, int key, uint32_t seed) {
  ImagePtr r(CreateImage(w, h, key, nullptr, kCreateZeroFill));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = ImageRow(r.get(), y);
    for (size_t i = 0; i < ImageRowBytes(r.get()); ++i) row[i] = static_cast<uint8_t>(rng());
  }
  if (key <= 8) {
    PaletteEntry pal[256];
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i * 7), uint8_t(i), uint8_t(255 - i), 0};
    SetPalette(r.get(), pal);
  }
  return r;
}

// Compares sizes and then every pixel's raw value; row padding is not compared.
bool SamePixels(const ImageRecord* a, const ImageRecord* b) {
  if (a->header.width != b->header.width || a->header.height != b->header.height) return false;
  for (int y = 0; y < a->header.height; ++y)
    for (int x = 0; x < a->header.width; ++x)
      if (GetPixel(a, x, y) != GetPixel(b, x, y)) return false;
  return true;
}

// Assumes 3 bytes per pixel, so it only suits 24-bit records, and writes each pixel's bytes in
// reverse as the PPM's red, green, blue.
bool WritePpm(const std::string& path, const ImageRecord* r) {
  std::string data = "P6\n" + std::to_string(r->header.width) + " " + std::to_string(r->header.height) + "\n255\n";
  for (int y = 0; y < r->header.height; ++y)
    for (int x = 0; x < r->header.width; ++x) {
      const uint8_t* p = ImageRow(r, y) + x * 3;
      data += {char(p[2]), char(p[1]), char(p[0])};
    }
  return test::WriteFileBytes(path, std::vector<uint8_t>(data.begin(), data.end()));
}

ImagePtr ReadPpm(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  // An empty file, a header that does not parse or too few bytes all give null; maxval is not
  // checked.
  int w = 0, h = 0, maxval = 0, used = 0;
  if (bytes.empty() ||
      std::sscanf(reinterpret_cast<const char*>(bytes.data()), "P6 %d %d %d%n", &w, &h, &maxval, &used) != 3)
    return nullptr;
  // The +1 skips the whitespace byte after maxval.
  const size_t start = size_t(used) + 1;
  if (bytes.size() < start + size_t(w) * h * 3) return nullptr;
  ImagePtr r(CreateImage(w, h, 24, nullptr, kCreateZeroFill));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = bytes.data() + start + (size_t(y) * w + x) * 3;
      uint8_t* d = ImageRow(r.get(), y) + x * 3;
      // The PPM's red, green, blue are stored in reverse, matching WritePpm.
      d[0] = p[2];
      d[1] = p[1];
      d[2] = p[0];
    }
  return r;
}

TEST(Transform, FlipsAndTurnsMatchImageMagick) {
  if (!test::HaveProgram("convert")) GTEST_SKIP() << "no ImageMagick";
  test::TempDir dir;
  ImagePtr src = RandomImage(37, 23, 24, 5);
  ASSERT_TRUE(WritePpm(dir.file("in.ppm"), src.get()));
  struct Case {
    const char* option;
    int op;  // 0 flip vertical, 1 flip horizontal, 2 left, 3 right, 4 half
  };
  for (const Case c : {Case{"-flip", 0}, Case{"-flop", 1}, Case{"-rotate -90", 2}, Case{"-rotate 90", 3},
                       Case{"-rotate 180", 4}}) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(test::RunCommand("convert " + dir.file("in.ppm") + " " + c.option + " " + dir.file("ref.ppm")), 0);
    ImagePtr ref = ReadPpm(dir.file("ref.ppm"));
    ASSERT_TRUE(ref);
    ImagePtr got;
    int32_t status = -1;
    // Flips work in place on a copy and return 1. Turns return a new record and report a status.
    if (c.op <= 1) {
      got.reset(DuplicateImage(src.get(), 0));
      ASSERT_EQ(c.op == 0 ? FlipVertical(got.get()) : FlipHorizontal(got.get()), 1);
    } else {
      got.reset(c.op == 2 ? RotateLeft(src.get(), &status, 0)
                          : c.op == 3 ? RotateRight(src.get(), &status, 0) : Rotate180(src.get(), &status, 0));
      EXPECT_EQ(status, kStatusOk);
    }
    ASSERT_TRUE(got);
    EXPECT_TRUE(SamePixels(got.get(), ref.get()));
  }
}

TEST(Transform, LeftTurnOfThreeByTwo) {
  ImagePtr src = RandomImage(3, 2, 24, 9);
  int32_t status = -1;
  ImagePtr out(RotateLeft(src.get(), &status, 0));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->header.width, 2);
  EXPECT_EQ(out->header.height, 3);
  // Turning left moves the source's top-right pixel (2, 0) to the output's top-left.
  EXPECT_EQ(GetPixel(out.get(), 0, 0), GetPixel(src.get(), 2, 0));
}

// Every depth: turns and flips compose to the identity, raw values and the
// palette travel, the mask image follows the picture.
TEST(Transform, EveryDepthRoundTripsWithMask) {
  for (int key : {1, 4, 8, 16, 565, 24, 32}) {
    SCOPED_TRACE(key);
    ImagePtr src = RandomImage(13, 6, key, uint32_t(key));
    ImageRecord* mask = CreateMaskImage(13, 6);
    SetPixel(mask, 12, 0, 1);  // top-right corner transparent
    SetMaskImage(src.get(), mask);

    int32_t status = -1;
    // kTransformThisFrame limits the turn to this one record.
    ImagePtr left(RotateLeft(src.get(), &status, kTransformThisFrame));
    ASSERT_TRUE(left);
    EXPECT_EQ(GetDepthKey(left.get()), key);
    if (key <= 8) {
      EXPECT_EQ(std::memcmp(left->colours, src->colours, sizeof(RgbQuad) << key), 0);
    }
    ASSERT_TRUE(left->mask);
    EXPECT_EQ(GetPixel(left->mask, 0, 0), 1u);  // the top-right corner is now top-left
    // A right turn undoes the left turn, so pixels and mask must match the source.
    ImagePtr back(RotateRight(left.get(), &status, kTransformThisFrame));
    ASSERT_TRUE(back);
    EXPECT_TRUE(SamePixels(back.get(), src.get()));
    EXPECT_TRUE(SamePixels(back->mask, src->mask));

    // A half turn must equal a vertical flip followed by a horizontal one.
    ImagePtr half(Rotate180(src.get(), &status, 0));
    ImagePtr copy(DuplicateImage(src.get(), 0));
    FlipVertical(copy.get());
    FlipHorizontal(copy.get());
    EXPECT_TRUE(SamePixels(half.get(), copy.get()));
    ASSERT_TRUE(copy->mask);
    // After both flips the mask pixel at (12, 0) sits at (0, 5).
    EXPECT_EQ(GetPixel(copy->mask, 0, 5), 1u);
    EXPECT_TRUE(SamePixels(half->mask, copy->mask));
  }
}

TEST(Transform, ChainsAndPageCommands) {
  ImagePtr page = RandomImage(4, 3, 8, 1);
  ImageRecord* second = RandomImage(4, 3, 8, 2).release();
  LinkFrameAfter(second, page.get());
  const Point origin{7, 9};
  SetOrigin(second, &origin);
  second->frameDelay = 40;

  int32_t status = -1;
  // With kTransformThisFrame only the first frame is turned. With flags 0 the whole chain is.
  ImagePtr one(RotateLeft(page.get(), &status, kTransformThisFrame));
  EXPECT_EQ(CountFrames(one.get()), 1);
  ImagePtr all(RotateLeft(page.get(), &status, 0));
  EXPECT_EQ(CountFrames(all.get()), 2);

  // The page command keeps every frame, and the second frame's origin and delay carry over.
  ImagePtr turned(RotatePage(page.get(), kTurnRight, &status));
  ASSERT_TRUE(turned);
  EXPECT_EQ(status, kStatusOk);
  ASSERT_EQ(CountFrames(turned.get()), 2);
  Point got{};
  ASSERT_TRUE(GetOrigin(turned->nextFrame, &got));
  EXPECT_EQ(got.x, 7);
  EXPECT_EQ(turned->nextFrame->frameDelay, 40u);
}

TEST(RotateFree, ZeroDegreesShiftsByTheHalfPixel) {
  ImagePtr src = RandomImage(6, 4, 24, 3);
  // Background 0x123456, and status -1 so the call must overwrite it.
  RotateFreeParams params{0x123456, -1};
  ImagePtr out(RotateFree(src.get(), 0, &params, kTransformThisFrame));
  ASSERT_TRUE(out);
  EXPECT_EQ(params.status, kStatusOk);
  ASSERT_EQ(out->header.width, 6);
  ASSERT_EQ(out->header.height, 4);
  // The test expects output (x, y) to hold source (x - 1, y - 1), with row 0 and column 0
  // repeating the source's first row and column.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(GetPixel(out.get(), x, y), GetPixel(src.get(), x ? x - 1 : 0, y ? y - 1 : 0)) << x << "," << y;
}

TEST(RotateFree, QuarterAndFreeAngles) {
  ImagePtr src = RandomImage(10, 4, 8, 4);
  ImageRecord* mask = CreateMaskImage(10, 4);
  SetMaskImage(src.get(), mask);
  src->frameDelay = 90;
  // On this 8-bit picture the background is palette index 200.
  RotateFreeParams params{200, -1};
  ImagePtr quarter(RotateFree(src.get(), 90, &params, kTransformThisFrame));
  ASSERT_TRUE(quarter);
  // A 90 degree angle swaps width and height.
  EXPECT_EQ(quarter->header.width, 4);
  EXPECT_EQ(quarter->header.height, 10);
  EXPECT_EQ(quarter->frameDelay, 90u);
  ASSERT_TRUE(quarter->mask);
  EXPECT_EQ(quarter->mask->header.width, 4);

  // 30 degrees: the box from the truncated corner products is 8 x 7.
  ImagePtr tilted(RotateFree(src.get(), 30, &params, kTransformThisFrame));
  ASSERT_TRUE(tilted);
  EXPECT_EQ(tilted->header.width, 8);
  EXPECT_EQ(tilted->header.height, 7);
  EXPECT_EQ(GetPixel(tilted.get(), 0, 0), 200u);  // a corner outside the picture keeps the background
  // The mask is rotated with the same background: uncovered corners are 200 & 1 = 0.
  ASSERT_TRUE(tilted->mask);
  EXPECT_EQ(tilted->mask->header.width, tilted->header.width);

  // The command's "Right" direction negates the angle.
  RotateFreeArgs args{1, 90, 0};
  int32_t status = -1;
  ImagePtr right(RotatePageFree(src.get(), &args, &status));
  ASSERT_TRUE(right);
  EXPECT_EQ(status, kStatusOk);
  EXPECT_EQ(right->header.width, 4);
}

TEST(Crop, ClampsInclusiveSelectionAndCarriesMask) {
  ImagePtr src = RandomImage(8, 6, 32, 8);
  ImageRecord* mask = CreateMaskImage(8, 6);
  SetPixel(mask, 7, 5, 1);
  SetMaskImage(src.get(), mask);
  src->frameDelay = 33;
  struct Case {
    Rect sel;
    int w, h, x0, y0;
  };
  // Selections are inclusive and clamped to the picture: (2, 1) to (4, 3) gives 3x3, (-5, -5) to
  // (100, 100) gives the whole 8x6, (6, 4) to (20, 20) gives 2x2, and a single point gives 1x1.
  for (const Case& c : {Case{{2, 1, 4, 3}, 3, 3, 2, 1}, Case{{-5, -5, 100, 100}, 8, 6, 0, 0},
                        Case{{6, 4, 20, 20}, 2, 2, 6, 4}, Case{{3, 3, 3, 3}, 1, 1, 3, 3}}) {
    int32_t status = -1;
    ImagePtr out(CropPage(src.get(), &c.sel, &status));
    ASSERT_TRUE(out);
    EXPECT_EQ(status, kStatusOk);
    ASSERT_EQ(out->header.width, c.w);
    ASSERT_EQ(out->header.height, c.h);
    // The output's top-left must be the selection's clamped top-left pixel.
    EXPECT_EQ(GetPixel(out.get(), 0, 0), GetPixel(src.get(), c.x0, c.y0));
    EXPECT_EQ(out->frameDelay, 33u);
    ASSERT_TRUE(out->mask);
    EXPECT_EQ(out->mask->header.width, c.w);
  }
  Rect outside{20, 20, 30, 30};
  int32_t status = -1;
  // A selection wholly outside the picture yields no image and a status other than kStatusOk.
  EXPECT_EQ(CropPage(src.get(), &outside, &status), nullptr);
  EXPECT_NE(status, kStatusOk);
  Rect inverted{5, 5, 2, 2};
  // A selection whose right and bottom lie before its left and top is refused.
  EXPECT_EQ(CopySelection(src.get(), &inverted, &status), nullptr);
}

}  // namespace
}  // namespace lmx
