/*
 * Checks how PngRead handles animated PNG files built chunk by chunk with PngBuilder. It covers
 * frame delays, loop count, the animated flag, dispose and blend rules on the canvas, palette
 * frames with a colour key, and frame-count limits. Files whose animation chunks are broken must
 * fall back to the still default image. Each frame is a full-canvas composed image, reached
 * through NextFrame and read back as RGBA bytes. One last test composes a Pillow-written animation
 * and compares it frame by frame with Pillow's own composed frames.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "codec_test_util.h"
#include "codecs/png.h"
#include "png_test_util.h"

namespace lmx {
namespace {

using test::PngBuilder;
using test::ReadWith;

// These are the IHDR colour types for RGBA and for palette images.
constexpr int kRgba = 6, kPalette = 3;
// Dispose ops are none, background and previous (0 to 2). Blend ops are source and over (0 and 1).
constexpr uint8_t kNone = 0, kBackground = 1, kPrevious = 2, kSource = 0, kOver = 1;

using Px = std::vector<uint8_t>;  // one row of RGBA bytes

// Wraps one row in the list of rows that idat and fdat take.
std::vector<std::vector<uint8_t>> oneRow(Px row) { return {row}; }

// Follows NextFrame from the first frame until it returns null.
std::vector<ImageRecord*> framesOf(ImageRecord* first) {
  std::vector<ImageRecord*> v;
  for (ImageRecord* f = first; f; f = NextFrame(f)) v.push_back(f);
  return v;
}

// BGRA word of a 32-bit pixel as R, G, B, A bytes.
Px rgbaAt(const ImageRecord* r, int x) {
  const uint32_t v = GetPixel(r, x, 0);
  // The 32-bit pixel word holds B in the low byte, then G, R and A, so the shifts reorder it to R,
  // G, B, A.
  return {uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), uint8_t(v >> 24)};
}

TEST(ApngRead, DelaysLoopCountAndAnimatedFlag) {
  PngBuilder b;
  // Declares two frames and seven plays, which is where the loop count of 7 comes from.
  b.ihdr(2, 1, 8, kRgba).actl(2, 7);
  // The fctl arguments are sequence, width, height, x, y, delay numerator, delay denominator,
  // dispose and blend. fcTL and fdAT chunks share one sequence counter.
  b.fctl(0, 2, 1, 0, 0, 1, 30, kNone, kSource).idat(oneRow({1, 2, 3, 255, 4, 5, 6, 255}));
  b.fctl(1, 2, 1, 0, 0, 5, 0, kNone, kSource).fdat(2, oneRow({7, 8, 9, 255, 1, 1, 1, 255})).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.error, 0);
  const auto frames = framesOf(r.image);
  ASSERT_EQ(frames.size(), 2u);
  // A delay of 1/30 s is 33 ms. For the next frame, 5/0 uses a denominator of 100 when it is 0,
  // giving 5/100 s = 50 ms.
  EXPECT_EQ(GetFrameDelay(frames[0]), 33u);
  EXPECT_EQ(GetFrameDelay(frames[1]), 50u);
  EXPECT_EQ(GetLoopCount(r.image), 7u);
  EXPECT_TRUE(r.resultFlags & kReadAnimated);
  EXPECT_EQ(rgbaAt(frames[1], 0), (Px{7, 8, 9, 255}));

  // Asking for only the first frame still reports that the file is animated.
  auto one = ReadWith(PngRead, b.bytes, kLoadFirstFrame);
  ASSERT_NE(one.image, nullptr);
  EXPECT_EQ(CountFrames(one.image), 1);
  EXPECT_TRUE(one.resultFlags & kReadAnimated);

  // A header-only read leaves pixels null but still fills in the first frame's delay.
  auto header = ReadWith(PngRead, b.bytes, kLoadHeaderOnly);
  ASSERT_NE(header.image, nullptr);
  EXPECT_EQ(header.image->pixels, nullptr);
  EXPECT_EQ(CountFrames(header.image), 1);
  EXPECT_EQ(GetFrameDelay(header.image), 33u);
  EXPECT_TRUE(header.resultFlags & kReadAnimated);
}

// Canvas 3x1: frame 0 red everywhere, frame 1 green in the middle with the
// given disposal, frame 2 blue on the right.
std::vector<uint8_t> disposalFile(uint8_t dispose1) {
  PngBuilder b;
  b.ihdr(3, 1, 8, kRgba).actl(3, 0);
  b.fctl(0, 3, 1, 0, 0, 1, 10, kNone, kSource).idat(oneRow({255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255}));
  // Frame 1 covers only x = 1 and frame 2 covers only x = 2, so the middle pixel of frame 2 shows
  // what frame 1's disposal left behind.
  b.fctl(1, 1, 1, 1, 0, 1, 10, dispose1, kSource).fdat(2, oneRow({0, 255, 0, 255}));
  b.fctl(3, 1, 1, 2, 0, 1, 10, kNone, kSource).fdat(4, oneRow({0, 0, 255, 255})).end();
  return b.bytes;
}

TEST(ApngRead, DisposalShapesTheNextFrame) {
  const Px red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255};
  const Px clear{255, 255, 255, 0};  // the default background value
  struct Case {
    uint8_t dispose;
    Px middleOfFrame2;
  };
  // None keeps frame 1's green and background clears the region to transparent. Previous restores
  // the red that frame 0 drew.
  for (const Case& c : {Case{kNone, green}, Case{kBackground, clear}, Case{kPrevious, red}}) {
    SCOPED_TRACE(int(c.dispose));
    auto r = ReadWith(PngRead, disposalFile(c.dispose));
    ASSERT_NE(r.image, nullptr);
    const auto f = framesOf(r.image);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(rgbaAt(f[1], 1), green);
    EXPECT_EQ(rgbaAt(f[1], 0), red);
    EXPECT_EQ(rgbaAt(f[2], 0), red);
    EXPECT_EQ(rgbaAt(f[2], 1), c.middleOfFrame2);
    EXPECT_EQ(rgbaAt(f[2], 2), blue);
  }
  // The background read option fills cleared regions.
  auto r = ReadWith(PngRead, disposalFile(kBackground), kLoadReadOptions, nullptr, {0, int32_t(0xFF102030)});
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(rgbaAt(framesOf(r.image)[2], 1), (Px{0x10, 0x20, 0x30, 0xFF}));
}

TEST(ApngRead, PreviousAfterBackgroundRestoresTheClearedState) {
  // Frame 1 clears its region when done; frame 2 (dispose previous) draws
  // there; frame 3 must see the cleared region again, not frame 1's pixels.
  PngBuilder b;
  // Trace: frame 0 fills both pixels with 9, and frame 1 draws 1 at x = 0, then clears it. Frame 2
  // draws 2 there and is then undone back to that cleared state. Frame 3 draws 3 at x = 1, so x =
  // 0 of frame 3 has alpha 0.
  b.ihdr(2, 1, 8, kRgba).actl(4, 0);
  b.fctl(0, 2, 1, 0, 0, 1, 10, kNone, kSource).idat(oneRow({9, 9, 9, 255, 9, 9, 9, 255}));
  b.fctl(1, 1, 1, 0, 0, 1, 10, kBackground, kSource).fdat(2, oneRow({1, 1, 1, 255}));
  b.fctl(3, 1, 1, 0, 0, 1, 10, kPrevious, kSource).fdat(4, oneRow({2, 2, 2, 255}));
  b.fctl(5, 1, 1, 1, 0, 1, 10, kNone, kSource).fdat(6, oneRow({3, 3, 3, 255})).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  const auto f = framesOf(r.image);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(rgbaAt(f[2], 0), (Px{2, 2, 2, 255}));
  EXPECT_EQ(rgbaAt(f[3], 0)[3], 0);
  EXPECT_EQ(rgbaAt(f[3], 1), (Px{3, 3, 3, 255}));
}

TEST(ApngRead, BlendOverCompositesPartialAlpha) {
  PngBuilder b;
  b.ihdr(2, 1, 8, kRgba).actl(2, 0);
  b.fctl(0, 2, 1, 0, 0, 1, 10, kNone, kSource).idat(oneRow({100, 100, 100, 255, 0, 0, 0, 0}));
  // Trace at x = 0: red is (200*128 + 100*127)/255 = 150.2, and green and blue are 12700/255 =
  // 49.8. The expected 150, 50, 50 therefore needs rounding to the nearest value, not truncation.
  b.fctl(1, 2, 1, 0, 0, 1, 10, kNone, kOver).fdat(2, oneRow({200, 0, 0, 128, 200, 0, 0, 128})).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  const auto f = framesOf(r.image);
  ASSERT_EQ(f.size(), 2u);
  // Over an opaque pixel: colour = (s * a + d * (255 - a)) / 255, opaque.
  EXPECT_EQ(rgbaAt(f[1], 0), (Px{150, 50, 50, 255}));
  // Over a transparent pixel the source stands as it is.
  EXPECT_EQ(rgbaAt(f[1], 1), (Px{200, 0, 0, 128}));
  // A fully transparent source pixel leaves the canvas alone.
  PngBuilder c;
  // A 1x1 canvas whose second frame is fully transparent and blended over.
  c.ihdr(1, 1, 8, kRgba).actl(2, 0);
  c.fctl(0, 1, 1, 0, 0, 1, 10, kNone, kSource).idat(oneRow({5, 6, 7, 255}));
  c.fctl(1, 1, 1, 0, 0, 1, 10, kNone, kOver).fdat(2, oneRow({1, 1, 1, 0})).end();
  auto k = ReadWith(PngRead, c.bytes);
  ASSERT_NE(k.image, nullptr);
  EXPECT_EQ(rgbaAt(framesOf(k.image)[1], 0), (Px{5, 6, 7, 255}));
}

TEST(ApngRead, PaletteFramesUseTheirColourKey) {
  PngBuilder b;
  std::vector<uint8_t> plte = {10, 10, 10, 20, 20, 20, 30, 30, 30};
  // tRNS gives entry 0 alpha 255 and entry 1 alpha 0, so index 1 becomes the colour key. Entry 2
  // has no tRNS value and stays opaque.
  b.ihdr(3, 1, 8, kPalette).chunk("PLTE", plte).chunk("tRNS", {255, 0}).actl(3, 0);
  b.fctl(0, 3, 1, 0, 0, 1, 10, kNone, kSource).idat(oneRow({0, 0, 0}));
  // With over blending, the keyed index 1 in the middle keeps frame 0's index 0.
  b.fctl(1, 3, 1, 0, 0, 1, 10, kNone, kOver).fdat(2, oneRow({2, 1, 2}));
  // With source blending, index 1 replaces what was there, and the frames stay 8-bit indices.
  b.fctl(3, 3, 1, 0, 0, 1, 10, kNone, kSource).fdat(4, oneRow({1, 1, 2})).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  const auto f = framesOf(r.image);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[1]->header.bitCount, 8);
  EXPECT_EQ(GetTransparencyMode(f[1]), kTransColourKey);
  EXPECT_EQ(GetTransparentValue(f[1]), 1u);
  // Over: keyed pixels show what was there; source: they replace it.
  EXPECT_EQ(GetPixel(f[1], 1, 0), 0u);
  EXPECT_EQ(GetPixel(f[2], 0, 0), 1u);
  EXPECT_EQ(GetPixel(f[2], 2, 0), 2u);
}

// Broken animation chunks leave the default image as a still, as other
// readers show such files; a file cut short keeps the frames so far.
TEST(ApngRead, BrokenAnimationsShowTheDefaultImage) {
  struct Case {
    const char* name;
    // second appends the chunks that follow the first good frame, starting from sequence number s.
    std::function<void(PngBuilder&, uint32_t)> second;  // from sequence number s
  };
  const Case cases[] = {
      {"fdAT without its fcTL", [](PngBuilder& b, uint32_t s) { b.fdat(s, oneRow(Px(8, 1))); }},
      {"repeated fcTL", [](PngBuilder& b, uint32_t s) { b.fctl(s - 1, 2, 1, 0, 0, 1, 10, 0, 0).fdat(s, oneRow(Px(8, 1))); }},
      {"missing fdAT", [](PngBuilder& b, uint32_t s) { b.fctl(s, 2, 1, 0, 0, 1, 10, 0, 0); }},
      {"fdAT sequence repeated", [](PngBuilder& b, uint32_t s) {
         b.fctl(s, 2, 1, 0, 0, 1, 10, 0, 0).fdat(s + 1, oneRow(Px(8, 1))).fctl(s + 2, 2, 1, 0, 0, 1, 10, 0, 0);
         b.fdat(s + 2, oneRow(Px(8, 2)));
       }},
      {"region outside the canvas", [](PngBuilder& b, uint32_t s) { b.fctl(s, 2, 1, 1, 0, 1, 10, 0, 0).fdat(s + 1, oneRow(Px(8, 1))); }},
      {"zero width", [](PngBuilder& b, uint32_t s) { b.fctl(s, 0, 1, 0, 0, 1, 10, 0, 0).fdat(s + 1, oneRow({})); }},
      {"dispose out of range", [](PngBuilder& b, uint32_t s) { b.fctl(s, 1, 1, 0, 0, 1, 10, 3, 0).fdat(s + 1, oneRow(Px(4, 1))); }},
      {"blend out of range", [](PngBuilder& b, uint32_t s) { b.fctl(s, 1, 1, 0, 0, 1, 10, 0, 2).fdat(s + 1, oneRow(Px(4, 1))); }},
      {"sequence gap", [](PngBuilder& b, uint32_t s) { b.fctl(s + 1, 1, 1, 0, 0, 1, 10, 0, 0).fdat(s + 2, oneRow(Px(4, 1))); }},
      {"fdAT crc", [](PngBuilder& b, uint32_t s) { b.fctl(s, 1, 1, 0, 0, 1, 10, 0, 0).fdat(s + 1, oneRow(Px(4, 1)), true); }},
      {"frame without data", [](PngBuilder& b, uint32_t s) { b.fctl(s, 1, 1, 0, 0, 1, 10, 0, 0).fctl(s + 1, 1, 1, 0, 0, 1, 10, 0, 0); }},
  };
  for (bool hiddenDefault : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hiddenDefault ? ", default image outside the animation" : ""));
      // After a hidden default image the frames own their fdATs from the start.
      if (hiddenDefault && c.name == std::string("fdAT without its fcTL")) continue;
      PngBuilder b;
      b.ihdr(2, 1, 8, kRgba).actl(3, 0);
      // With hiddenDefault the IDAT comes before any fcTL, so the default image is not a frame. A
      // good frame of 50s with sequence numbers 0 and 1 follows it.
      if (!hiddenDefault) b.fctl(0, 2, 1, 0, 0, 1, 10, kNone, kSource);
      b.idat(oneRow(Px(8, 200)));
      if (hiddenDefault) {
        // The frames then start with sequence number 0 after the IDAT.
        b.fctl(0, 2, 1, 0, 0, 1, 10, kNone, kSource).fdat(1, oneRow(Px(8, 50)));
      }
      // s is 1 after fcTL 0, or 2 after the hidden case's fcTL 0 and fdAT 1.
      c.second(b, hiddenDefault ? 2 : 1);
      b.end();
      auto r = ReadWith(PngRead, b.bytes);
      ASSERT_NE(r.image, nullptr);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(CountFrames(r.image), 1);
      EXPECT_FALSE(r.resultFlags & kReadAnimated);
      // Only the default image of 200s is left, even when a good frame came before the broken
      // chunks.
      EXPECT_EQ(rgbaAt(r.image, 0), Px(4, 200));
      EXPECT_EQ(rgbaAt(r.image, 1), Px(4, 200));
    }
  }
  // Cut inside the second frame's data: the first frame, "Read error".
  PngBuilder b;
  b.ihdr(2, 1, 8, kRgba).actl(3, 0);
  b.fctl(0, 2, 1, 0, 0, 1, 10, kNone, kSource).idat(oneRow(Px(8, 200)));
  b.fctl(1, 1, 1, 0, 0, 1, 10, 0, 0).fdat(2, oneRow(Px(4, 1)));
  // Without end() the fdAT chunk is last, so removing six bytes takes its four-byte CRC and two
  // bytes of its data.
  b.bytes.resize(b.bytes.size() - 6);
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(CountFrames(r.image), 1);
  EXPECT_EQ(r.error, kErrRead);
  EXPECT_EQ(rgbaAt(r.image, 0), Px(4, 200));
}

TEST(ApngRead, FrameCountsComeFromTheData) {
  // An acTL that declares two billion frames reads the two that exist.
  PngBuilder b;
  // Declares 0x7FFFFFFF frames, but the file holds only two.
  b.ihdr(1, 1, 8, kRgba).actl(0x7FFFFFFF, 0);
  b.fctl(0, 1, 1, 0, 0, 1, 10, kNone, kSource).idat(oneRow({1, 1, 1, 255}));
  b.fctl(1, 1, 1, 0, 0, 1, 10, kNone, kSource).fdat(2, oneRow({2, 2, 2, 255})).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(CountFrames(r.image), 2);
  // Frames beyond the declared count are not read.
  PngBuilder c;
  // Declares one frame; the second frame is not read, and the file is then not flagged as
  // animated.
  c.ihdr(1, 1, 8, kRgba).actl(1, 0);
  c.fctl(0, 1, 1, 0, 0, 1, 10, kNone, kSource).idat(oneRow({1, 1, 1, 255}));
  c.fctl(1, 1, 1, 0, 0, 1, 10, kNone, kSource).fdat(2, oneRow({2, 2, 2, 255})).end();
  auto one = ReadWith(PngRead, c.bytes);
  ASSERT_NE(one.image, nullptr);
  EXPECT_EQ(CountFrames(one.image), 1);
  EXPECT_FALSE(one.resultFlags & kReadAnimated);
  // An acTL without any fcTL leaves the still image.
  PngBuilder d;
  // An acTL chunk with no fcTL chunk at all.
  d.ihdr(1, 1, 8, kRgba).actl(2, 0).idat(oneRow({4, 5, 6, 255})).end();
  auto still = ReadWith(PngRead, d.bytes);
  ASSERT_NE(still.image, nullptr);
  EXPECT_EQ(CountFrames(still.image), 1);
  EXPECT_EQ(rgbaAt(still.image, 0), (Px{4, 5, 6, 255}));
}

// --- Pillow's composed frames ---

// Writes two APNGs with every dispose/blend combination (one with a hidden
// default image) and dumps Pillow's composed frames as RGBA files.
const char* kPillowApng = R"PY(
import sys
from PIL import Image, ImageDraw
out = sys.argv[1]
W, H = 24, 20
def frame(i):
    im = Image.new('RGBA', (W, H), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    d.rectangle([i * 2, i, i * 2 + 8, i + 6], fill=((40 * i + 30) % 256, 200 - 20 * i, 90 + 10 * i, 255))
    d.rectangle([W - 7 - i, H - 8, W - 2 - i, H - 2], fill=(250, (30 * i) % 256, 60, 255))
    if i % 2:
        d.rectangle([3, 3, 5, 5], fill=(0, 0, 0, 0))
    if i % 3 == 2:
        d.rectangle([10, 0, 14, 19], fill=(17, 34, 51, 255))
    return im
frames = [frame(i) for i in range(9)]
combos = [(d, b) for d in (0, 1, 2) for b in (0, 1)]
disposal = [c[0] for c in combos] + [1, 2, 0]
blend = [c[1] for c in combos] + [1, 1, 0]
durations = [40 + i for i in range(9)]
frames[0].save(out + '/anim.png', save_all=True, append_images=frames[1:], disposal=disposal, blend=blend,
               duration=durations, loop=3)
hidden = Image.new('RGBA', (W, H), (9, 200, 9, 255))
hidden.save(out + '/hidden.png', save_all=True, append_images=frames, default_image=True,
            disposal=disposal, blend=blend, duration=durations, loop=0)
for name, skip in (('anim', 0), ('hidden', 1)):
    im = Image.open(out + '/' + name + '.png')
    for i in range(skip, im.n_frames):
        im.seek(i)
        with open('%s/%s.%d.rgba' % (out, name, i - skip), 'wb') as f:
            f.write(im.convert('RGBA').tobytes())
)PY";

TEST(ApngPillow, ComposedFramesMatchPillow) {
  // The test is skipped when python3 is missing, or when the script cannot write APNG files.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 for Pillow";
  test::TempDir tmp;
  const std::string script = tmp.file("apng.py");
  ASSERT_TRUE(test::WriteFileBytes(script, std::vector<uint8_t>(kPillowApng, kPillowApng + std::strlen(kPillowApng))));
  if (test::RunCommand("/usr/bin/python3 '" + script + "' '" + tmp.path() + "' 2>/dev/null") != 0)
    GTEST_SKIP() << "Pillow cannot write APNG here";
  for (const char* name : {"anim", "hidden"}) {
    SCOPED_TRACE(name);
    const auto bytes = test::ReadFileBytes(tmp.file(std::string(name) + ".png"));
    auto r = ReadWith(PngRead, bytes);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(r.resultFlags & kReadAnimated);
    // The Python script saves anim.png with loop 3 and hidden.png with loop 0.
    EXPECT_EQ(GetLoopCount(r.image), std::string(name) == "anim" ? 3u : 0u);
    const auto frames = framesOf(r.image);
    // Nine frames: six for the combinations of three dispose ops and two blend ops, then three
    // more.
    ASSERT_EQ(frames.size(), 9u);
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(i);
      // The script gives frame i a duration of 40 + i ms.
      EXPECT_EQ(GetFrameDelay(frames[i]), 40 + i);
      const auto ref = test::ReadFileBytes(tmp.file(std::string(name) + "." + std::to_string(i) + ".rgba"));
      // Each reference file is Pillow's composed frame as 24 x 20 RGBA pixels. For hidden.png the
      // numbering starts after the default image.
      ASSERT_EQ(ref.size(), 24u * 20 * 4);
      EXPECT_EQ(test::FlatRgba(frames[i]), test::ClearTransparent(ref));
    }
  }
}

}  // namespace
}  // namespace lmx
