// The GIF reader over files built with giflib's encoder: composition of
// frames on the canvas, control-block carry-over, loop counts, interlace,
// and files that are cut short or malformed.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <map>
#include <random>

#include "codec_test_util.h"
#include "codecs/codec_common.h"
#include "codecs/gif.h"

namespace lmx {
namespace {

using test::ReadWith;
using Colour = std::array<uint8_t, 3>;

struct FrameSpec {
  int left = 0, top = 0, width = 1, height = 1;
  std::vector<uint8_t> pixels;  // width * height indices, top row first
  bool control = true;          // write a graphic control extension
  int disposal = 0, delay = 0, key = -1;
  std::vector<Colour> local;  // local colour table (power of two entries) or none
  bool interlace = false;
};

struct GifSpec {
  int width = 1, height = 1, background = 0;
  std::vector<Colour> global;
  int loops = -1;  // stored NETSCAPE2.0 count, -1 for none
  bool comment = false;
  std::vector<FrameSpec> frames;
};

int appendBytes(GifFileType* g, const GifByteType* b, int n) {
  auto* v = static_cast<std::vector<uint8_t>*>(g->UserData);
  v->insert(v->end(), b, b + n);
  return n;
}

ColorMapObject* mapOf(const std::vector<Colour>& c) {
  if (c.empty()) return nullptr;
  std::vector<GifColorType> colours;
  for (const Colour& e : c) colours.push_back({e[0], e[1], e[2]});
  return GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
}

// The bytes of a GIF built field by field (always 89a).
std::vector<uint8_t> buildGif(const GifSpec& s) {
  std::vector<uint8_t> out;
  int error = 0;
  GifFileType* g = EGifOpen(&out, appendBytes, &error);
  EXPECT_NE(g, nullptr);
  EGifSetGifVersion(g, true);
  ColorMapObject* global = mapOf(s.global);
  EXPECT_EQ(EGifPutScreenDesc(g, s.width, s.height, 8, s.background, global), GIF_OK);
  GifFreeMapObject(global);
  if (s.loops >= 0) {
    const uint8_t sub[3] = {1, uint8_t(s.loops), uint8_t(s.loops >> 8)};
    EGifPutExtensionLeader(g, APPLICATION_EXT_FUNC_CODE);
    EGifPutExtensionBlock(g, 11, "NETSCAPE2.0");
    EGifPutExtensionBlock(g, 3, sub);
    EGifPutExtensionTrailer(g);
  }
  if (s.comment) EGifPutComment(g, "made for a test");
  for (const FrameSpec& f : s.frames) {
    if (f.control) {
      GraphicsControlBlock gcb{f.disposal, false, f.delay, f.key};
      GifByteType ext[4];
      EGifGCBToExtension(&gcb, ext);
      EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, 4, ext);
    }
    ColorMapObject* local = mapOf(f.local);
    if (!local && g->Image.ColorMap) {  // giflib would lose it
      GifFreeMapObject(g->Image.ColorMap);
      g->Image.ColorMap = nullptr;
    }
    EXPECT_EQ(EGifPutImageDesc(g, f.left, f.top, f.width, f.height, f.interlace, local), GIF_OK);
    GifFreeMapObject(local);
    std::vector<int> rows;
    if (f.interlace) {
      const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
      for (int p = 0; p < 4; ++p)
        for (int y = start[p]; y < f.height; y += step[p]) rows.push_back(y);
    } else {
      for (int y = 0; y < f.height; ++y) rows.push_back(y);
    }
    for (int y : rows) {
      std::vector<GifPixelType> line(f.pixels.begin() + y * f.width, f.pixels.begin() + (y + 1) * f.width);
      EXPECT_EQ(EGifPutLine(g, line.data(), f.width), GIF_OK);
    }
  }
  EGifCloseFile(g, &error);
  return out;
}

std::vector<Colour> palette(int n) {
  std::vector<Colour> p;
  for (int i = 0; i < n; ++i) p.push_back({uint8_t(i * 37 + 5), uint8_t(255 - i * 19), uint8_t(i * 11)});
  return p;
}

FrameSpec solid(int w, int h, uint8_t index, int left = 0, int top = 0) {
  FrameSpec f;
  f.left = left;
  f.top = top;
  f.width = w;
  f.height = h;
  f.pixels.assign(size_t(w) * h, index);
  return f;
}

std::vector<ImageRecord*> framesOf(ImageRecord* first) {
  std::vector<ImageRecord*> v;
  for (ImageRecord* f = first; f; f = f->nextFrame) v.push_back(f);
  return v;
}

uint32_t rgbOf(const Colour& c) { return (uint32_t(c[0]) << 16) | (uint32_t(c[1]) << 8) | c[2]; }

TEST(GifRead, SingleFrameHasNoAnimationAttributes) {
  GifSpec s;
  s.width = 5;
  s.height = 3;
  s.global = palette(4);
  FrameSpec f = solid(5, 3, 0);
  for (int i = 0; i < 15; ++i) f.pixels[i] = uint8_t(i % 4);
  f.delay = 7;
  s.frames = {f};
  s.loops = 0;  // a looping block on a still image changes nothing
  const auto bytes = buildGif(s);
  auto r = ReadWith(GifRead, bytes);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.resultFlags & kReadAnimated, 0u);
  EXPECT_EQ(r.image->nextFrame, nullptr);
  EXPECT_EQ(GetLoopCount(r.image), 0u);
  EXPECT_EQ(r.image->header.bitCount, 4);  // a 2-bit table gives 4 bits
  EXPECT_EQ(GetCompressionKind(r.image), kCompressLzw);
  EXPECT_EQ(GetFrameDelay(r.image), 70u);
  EXPECT_EQ(GetTransparencyMode(r.image), kTransNone);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(GetColour(r.image, i % 5, i / 5), rgbOf(s.global[i % 4])) << i;
}

TEST(GifRead, TableBitsGiveDepth) {
  const std::pair<int, int> cases[] = {{2, 1}, {4, 4}, {8, 4}, {16, 4}, {32, 8}, {256, 8}};
  for (auto [entries, depth] : cases) {
    GifSpec s;
    s.global = palette(entries);
    s.frames = {solid(1, 1, 1)};
    auto r = ReadWith(GifRead, buildGif(s));
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(r.image->header.bitCount, depth) << entries;
  }
}

TEST(GifRead, LoopCountFromLoopingBlock) {
  const std::pair<int, uint32_t> cases[] = {{-1, 1}, {0, 0}, {5, 6}, {65535, 65536}};
  for (auto [stored, expected] : cases) {
    GifSpec s;
    s.width = s.height = 2;
    s.global = palette(2);
    s.loops = stored;
    s.comment = true;  // other extensions are skipped
    s.frames = {solid(2, 2, 0), solid(2, 2, 1)};
    auto r = ReadWith(GifRead, buildGif(s));
    ASSERT_NE(r.image, nullptr);
    EXPECT_TRUE(r.resultFlags & kReadAnimated);
    EXPECT_EQ(CountFrames(r.image), 2);
    EXPECT_EQ(GetLoopCount(r.image), expected) << stored;
  }
}

TEST(GifRead, FrameWithoutControlBlockKeepsTheLastOne) {
  GifSpec s;
  s.width = s.height = 2;
  s.global = palette(4);
  FrameSpec a = solid(2, 2, 1);
  a.key = 2;
  a.delay = 3;
  a.disposal = 1;
  FrameSpec b = solid(2, 2, 3);
  b.key = 2;
  b.delay = 7;
  b.disposal = 1;
  FrameSpec c = solid(2, 2, 1);
  c.pixels[0] = 2;
  c.control = false;
  s.frames = {a, b, c};
  auto r = ReadWith(GifRead, buildGif(s));
  const auto frames = framesOf(r.image);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(GetFrameDelay(frames[2]), 70u);
  EXPECT_EQ(frames[2]->header.bitCount, 4);
  EXPECT_EQ(GetTransparencyMode(frames[2]), kTransColourKey);
  EXPECT_EQ(GetTransparentValue(frames[2]), 2u);
  EXPECT_EQ(GetPixel(frames[2], 0, 0), 3u);  // transparent: frame 2 shows through
  EXPECT_EQ(GetPixel(frames[2], 1, 1), 1u);
}

TEST(GifRead, SmallFrameOnLargerScreen) {
  for (int key : {-1, 1}) {
    GifSpec s;
    s.width = s.height = 16;
    s.background = 3;
    s.global = palette(4);
    FrameSpec f = solid(8, 8, 2, 4, 4);
    f.key = key;
    s.frames = {f};
    auto r = ReadWith(GifRead, buildGif(s));
    ASSERT_NE(r.image, nullptr);
    ASSERT_EQ(r.image->header.width, 16);
    ASSERT_EQ(r.image->header.height, 16);
    const uint32_t outside = key < 0 ? 3u : uint32_t(key);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        const bool inside = x >= 4 && x < 12 && y >= 4 && y < 12;
        ASSERT_EQ(GetPixel(r.image, x, y), inside ? 2u : outside) << key << " " << x << "," << y;
      }
    EXPECT_EQ(GetTransparencyMode(r.image), key < 0 ? kTransNone : kTransColourKey);
  }
}

TEST(GifRead, DifferentLocalTableOverPartOfScreenGives24Bits) {
  GifSpec s;
  s.width = s.height = 4;
  s.global = palette(4);
  FrameSpec a = solid(4, 4, 1);
  a.disposal = 1;
  FrameSpec b = solid(2, 2, 0, 1, 1);
  b.local = {{9, 9, 9}, {200, 100, 50}};
  b.disposal = 1;
  FrameSpec c = solid(4, 4, 3);  // global table, whole screen
  s.frames = {a, b, c};
  auto r = ReadWith(GifRead, buildGif(s));
  const auto frames = framesOf(r.image);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->header.bitCount, 4);
  EXPECT_EQ(frames[1]->header.bitCount, 24);
  EXPECT_EQ(frames[2]->header.bitCount, 24);
  EXPECT_EQ(GetColour(frames[1], 0, 0) & 0xFFFFFF, rgbOf(s.global[1]));
  EXPECT_EQ(GetColour(frames[1], 1, 1) & 0xFFFFFF, 0x090909u);
  EXPECT_EQ(GetColour(frames[2], 3, 3) & 0xFFFFFF, rgbOf(s.global[3]));
}

TEST(GifRead, DisposalMethodsComposeTheCanvas) {
  // Frame 1 fills the screen with 1; frame 2 draws 2 in the top-left 2x2;
  // frame 3 draws 3 at (3,3).  What frame 3 shows around its pixel depends
  // on frame 2's disposal.
  struct Case {
    int disposal;
    uint32_t topLeft;  // pixel (0,0) of frame 3
  } cases[] = {{0, 2}, {1, 2}, {2, 0}, {3, 1}};
  for (const Case& c : cases) {
    GifSpec s;
    s.width = s.height = 4;
    s.background = 0;
    s.global = palette(4);
    FrameSpec a = solid(4, 4, 1);
    a.disposal = 1;
    FrameSpec b = solid(2, 2, 2);
    b.disposal = c.disposal;
    FrameSpec d = solid(1, 1, 3, 3, 3);
    s.frames = {a, b, d};
    auto r = ReadWith(GifRead, buildGif(s));
    const auto frames = framesOf(r.image);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(GetPixel(frames[2], 0, 0), c.topLeft) << c.disposal;
    EXPECT_EQ(GetPixel(frames[2], 3, 3), 3u);
    EXPECT_EQ(GetPixel(frames[2], 2, 0), 1u);
    EXPECT_EQ(GetPixel(frames[1], 0, 0), 2u);
    EXPECT_EQ(GetPixel(frames[1], 3, 3), 1u);
  }
}

TEST(GifRead, RestoringGoesBackPastRestoredFrames) {
  // Two frames in a row are restored: after both, the canvas is frame 1's.
  GifSpec s;
  s.width = s.height = 4;
  s.global = palette(4);
  FrameSpec a = solid(4, 4, 1);
  a.disposal = 1;
  FrameSpec b = solid(2, 2, 2);
  b.disposal = 3;
  FrameSpec c = solid(1, 1, 3, 3, 3);
  c.disposal = 3;
  FrameSpec d = solid(1, 1, 0, 2, 2);
  s.frames = {a, b, c, d};
  auto r = ReadWith(GifRead, buildGif(s));
  const auto frames = framesOf(r.image);
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(GetPixel(frames[2], 0, 0), 1u);
  EXPECT_EQ(GetPixel(frames[2], 3, 3), 3u);
  EXPECT_EQ(GetPixel(frames[3], 0, 0), 1u);
  EXPECT_EQ(GetPixel(frames[3], 3, 3), 1u);
  EXPECT_EQ(GetPixel(frames[3], 2, 2), 0u);
}

TEST(GifRead, TransparentPixelsKeepThePreviousFrame) {
  GifSpec s;
  s.width = s.height = 2;
  s.global = palette(4);
  FrameSpec a = solid(2, 2, 1);
  a.key = 0;
  a.disposal = 1;
  FrameSpec b = solid(2, 2, 0);
  b.key = 0;
  b.pixels[3] = 3;
  s.frames = {a, b};
  auto r = ReadWith(GifRead, buildGif(s));
  const auto frames = framesOf(r.image);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1]->header.bitCount, 4);
  EXPECT_EQ(GetPixel(frames[1], 0, 0), 1u);
  EXPECT_EQ(GetPixel(frames[1], 1, 1), 3u);
}

TEST(GifRead, InterlacedFrameMatchesItsPlainTwin) {
  GifSpec s;
  s.width = 7;
  s.height = 13;
  s.global = palette(16);
  FrameSpec f = solid(7, 13, 0);
  for (size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = uint8_t((i * 7 + i / 7) % 16);
  s.frames = {f};
  auto plain = ReadWith(GifRead, buildGif(s));
  s.frames[0].interlace = true;
  auto interlaced = ReadWith(GifRead, buildGif(s));
  ASSERT_NE(plain.image, nullptr);
  ASSERT_NE(interlaced.image, nullptr);
  EXPECT_EQ(plain.resultFlags & kReadInterlaced, 0u);
  EXPECT_TRUE(interlaced.resultFlags & kReadInterlaced);
  EXPECT_EQ(test::Rgba(plain.image), test::Rgba(interlaced.image));
}

GifSpec threeFrames() {
  GifSpec s;
  s.width = 12;
  s.height = 10;
  s.global = palette(8);
  s.loops = 0;
  for (int i = 0; i < 3; ++i) {
    FrameSpec f = solid(12 - 2 * i, 10 - 2 * i, uint8_t(i + 1), i, i);
    for (size_t p = 0; p < f.pixels.size(); p += 3) f.pixels[p] = uint8_t((p + i) % 8);
    f.delay = 5 + i;
    f.disposal = i;
    s.frames.push_back(f);
  }
  return s;
}

TEST(GifRead, FirstFrameOnlyAndHeaderOnly) {
  const auto bytes = buildGif(threeFrames());
  auto one = ReadWith(GifRead, bytes, kLoadFirstFrame);
  ASSERT_NE(one.image, nullptr);
  EXPECT_EQ(CountFrames(one.image), 1);
  EXPECT_TRUE(one.resultFlags & kResultFirstFrameOfMany);
  EXPECT_EQ(GetLoopCount(one.image), 0u);

  auto header = ReadWith(GifRead, bytes, kLoadHeaderOnly);
  ASSERT_NE(header.image, nullptr);
  EXPECT_EQ(CountFrames(header.image), 3);
  EXPECT_TRUE(header.resultFlags & kReadAnimated);
  EXPECT_EQ(header.image->pixels, nullptr);
  EXPECT_EQ(header.image->header.width, 12);
  EXPECT_EQ(GetFrameDelay(header.image->nextFrame), 60u);

  auto all = ReadWith(GifRead, bytes);
  EXPECT_EQ(CountFrames(all.image), 3);
  EXPECT_EQ(test::Rgba(all.image), test::Rgba(one.image));
}

// A file cut anywhere yields the frames so far and says "Read error",
// except where it ends between whole records, as a file without its trailer.
TEST(GifRead, TruncatedFilesYieldTheFramesSoFar) {
  const auto bytes = buildGif(threeFrames());
  auto whole = ReadWith(GifRead, bytes);
  ASSERT_EQ(CountFrames(whole.image), 3);
  int lastCount = 0;
  for (size_t n = 1; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
    auto r = ReadWith(GifRead, cut);
    if (!r.image || n < 13) EXPECT_EQ(r.error, kErrRead) << n;
    else EXPECT_TRUE(r.error == kErrRead || r.error == kErrNone) << n << " error " << r.error;
    const int count = r.image ? CountFrames(r.image) : 0;
    EXPECT_GE(count, lastCount) << n;  // never fewer frames from more bytes
    lastCount = count;
    if (count == 3) {
      // Rows the last frame never got keep what composition put there.
      ASSERT_EQ(r.image->nextFrame->nextFrame->header.width, 12);
    }
  }
  EXPECT_EQ(lastCount, 3);
  // Without the trailer the file is whole.
  auto noTrailer = ReadWith(GifRead, std::vector<uint8_t>(bytes.begin(), bytes.end() - 1));
  EXPECT_EQ(noTrailer.error, 0);
  EXPECT_EQ(test::Rgba(noTrailer.image), test::Rgba(whole.image));
}

TEST(GifRead, RefusesOrIgnoresWhatIsNotAGif) {
  const std::vector<uint8_t> notGif = {'G', 'I', 'F', '8', '9', 'a', 1};
  auto r = ReadWith(GifRead, notGif);
  EXPECT_EQ(r.image, nullptr);
  EXPECT_EQ(r.error, kErrRead);  // the screen descriptor is cut short

  auto png = ReadWith(GifRead, std::vector<uint8_t>{0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 0, 0});
  EXPECT_EQ(png.image, nullptr);
  EXPECT_EQ(png.error, kErrUnsupported);

  GifSpec s;
  s.width = 4;
  s.height = 0;
  s.global = palette(2);
  s.frames = {solid(1, 1, 0)};
  auto flat = ReadWith(GifRead, buildGif(s));
  EXPECT_EQ(flat.image, nullptr);
  EXPECT_EQ(flat.error, kErrSize);
}

TEST(GifRead, FramesPastTheScreenAreClipped) {
  // A frame wider than the screen widens the canvas; one placed past the
  // edge is cut; the canvases of neighbouring frames then differ in size.
  GifSpec s;
  s.width = 8;
  s.height = 6;
  s.global = palette(4);
  FrameSpec wide = solid(12, 6, 1);
  wide.disposal = 1;
  FrameSpec offset = solid(8, 6, 2, 5, 4);
  offset.disposal = 3;
  FrameSpec far = solid(3, 3, 3, 60000, 60000);
  s.frames = {wide, offset, far};
  auto r = ReadWith(GifRead, buildGif(s));
  const auto frames = framesOf(r.image);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->header.width, 12);
  EXPECT_EQ(frames[0]->header.height, 6);
  EXPECT_EQ(frames[1]->header.width, 8);
  EXPECT_EQ(GetPixel(frames[1], 0, 0), 1u);
  EXPECT_EQ(GetPixel(frames[1], 7, 5), 2u);
  EXPECT_EQ(GetPixel(frames[1], 4, 5), 1u);
  EXPECT_EQ(GetPixel(frames[2], 7, 5), 1u);  // restored to frame 1
}

TEST(GifRead, IndicesBeyondTheTableStayInTheirPixel) {
  // A 2-entry table still codes 2-bit values; the key 3 lifts the depth so
  // it can be told apart.
  GifSpec s;
  s.width = 8;
  s.height = 1;
  s.global = palette(2);
  FrameSpec f = solid(8, 1, 0);
  f.pixels = {0, 1, 2, 3, 3, 2, 1, 0};
  f.key = 3;
  s.frames = {f};
  auto r = ReadWith(GifRead, buildGif(s));
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->header.bitCount, 4);
  EXPECT_EQ(GetTransparentValue(r.image), 3u);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(GetPixel(r.image, x, 0), f.pixels[x]);

  s.frames[0].key = -1;  // without a key, values are masked into the 1-bit canvas
  auto plain = ReadWith(GifRead, buildGif(s));
  ASSERT_NE(plain.image, nullptr);
  EXPECT_EQ(plain.image->header.bitCount, 1);
  for (int x = 0; x < 8; ++x) EXPECT_EQ(GetPixel(plain.image, x, 0), f.pixels[x] & 1u);
}

int g_rowsSeen = 0;
int stopAfterThree(ProgressRecord*) { return ++g_rowsSeen < 3; }

TEST(GifRead, ProgressCanAbort) {
  const auto bytes = buildGif(threeFrames());
  LoadRequest req{};
  req.source = bytes.data();
  req.sourceSize = static_cast<uint32_t>(bytes.size());
  req.progress = stopAfterThree;
  g_rowsSeen = 0;
  ImageRecord* image = GifRead(nullptr, &req, kLoadProgress);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(req.error, kErrAborted);
  EXPECT_EQ(CountFrames(image), 1);
  EXPECT_EQ(g_rowsSeen, 3);
  FreeImage(image);
}

TEST(GifRead, CorruptedBytesNeverCrash) {
  const auto bytes = buildGif(threeFrames());
  std::mt19937 rng(7);
  for (int round = 0; round < 400; ++round) {
    auto v = bytes;
    const int edits = 1 + int(rng() % 6);
    for (int e = 0; e < edits; ++e) v[6 + rng() % (v.size() - 6)] = uint8_t(rng());
    // Edited sizes can ask for gigabytes of canvas: those only measure the allocator.
    auto header = ReadWith(GifRead, v, kLoadHeaderOnly);
    uint64_t total = 0;
    for (ImageRecord* f = header.image; f; f = f->nextFrame)
      total += StrideFor(f->header.width, f->header.bitCount) * uint64_t(f->header.height);
    if (total > (64u << 20)) continue;
    auto r = ReadWith(GifRead, v);
    if (r.image) {
      EXPECT_GE(CountFrames(r.image), 1);
    }
  }
}

TEST(GifRead, HugeScreenIsRefusedBySize) {
  // Tiny frames on the largest screen: every composed frame would be 4 GB.
  GifSpec s;
  s.width = s.height = 65535;
  s.global = palette(256);
  s.frames = {solid(1, 1, 0), solid(1, 1, 0)};
  auto r = ReadWith(GifRead, buildGif(s));
  EXPECT_EQ(r.image, nullptr);
  EXPECT_EQ(r.error, kErrSize);
}

}  // namespace
}  // namespace lmx

namespace lmx {
namespace {

// An LZW encoder of our own, to make the streams other encoders avoid: once
// the table is full it goes on at 12 bits without a clear code (a deferred
// clear), optionally clearing later; it can stop early with the end code.
struct LzwStream {
  std::vector<uint8_t> bytes;
  uint64_t bits = 0;
  int count = 0;
  void put(uint32_t code, int size) {
    bits |= uint64_t(code) << count;
    count += size;
    for (; count >= 8; count -= 8, bits >>= 8) bytes.push_back(static_cast<uint8_t>(bits));
  }
  void flush() {
    if (count) bytes.push_back(static_cast<uint8_t>(bits));
    count = 0;
  }
};

std::vector<uint8_t> encodeLzw(const std::vector<uint8_t>& px, int minSize, size_t clearAfterFull, size_t stopAfter) {
  const uint32_t clear = 1u << minSize, end = clear + 1;
  std::map<std::pair<uint32_t, uint8_t>, uint32_t> table;
  uint32_t next = end + 1;
  int size = minSize + 1;
  size_t sinceFull = 0;
  LzwStream out;
  out.put(clear, size);
  uint32_t prefix = px[0];
  for (size_t i = 1; i < px.size() && i < stopAfter; ++i) {
    auto found = table.find({prefix, px[i]});
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    out.put(prefix, size);
    if (next < 4096) {
      table[{prefix, px[i]}] = next++;
      if (next > (1u << size) && size < 12) ++size;
    } else if (++sinceFull == clearAfterFull) {
      out.put(clear, size);
      table.clear();
      next = end + 1;
      size = minSize + 1;
    }
    prefix = px[i];
  }
  out.put(prefix, size);
  out.put(end, size);
  out.flush();
  return out.bytes;
}

// A one-frame GIF with a 4-colour table around an LZW stream.
std::vector<uint8_t> gifAround(int w, int h, const std::vector<uint8_t>& lzw) {
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a', uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8),
                            0xF1, 0, 0};
  const uint8_t table[12] = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  g.insert(g.end(), table, table + 12);
  g.insert(g.end(), {',', 0, 0, 0, 0, uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8), 0, 2});
  for (size_t at = 0; at < lzw.size(); at += 255) {
    const size_t n = std::min<size_t>(255, lzw.size() - at);
    g.push_back(static_cast<uint8_t>(n));
    g.insert(g.end(), lzw.begin() + at, lzw.begin() + at + n);
  }
  g.insert(g.end(), {0, ';'});
  return g;
}

// Tables that fill without a clear code decode exactly, as ImageMagick and
// Pillow decode them; a stream that stops early or a file cut mid-image
// keeps the rows so far and says which it was.
TEST(GifRead, DeferredClearsAndDefectsMidImage) {
  const int w = 200, h = 150;  // enough codes to fill the table several times over
  std::vector<uint8_t> px(size_t(w) * h);
  std::mt19937 rng(11);
  for (size_t i = 0; i < px.size();) {  // runs of a random length
    const uint8_t v = rng() % 4;
    for (size_t n = 1 + rng() % 9; n && i < px.size(); --n) px[i++] = v;
  }
  auto expected = [&](size_t rows) {
    static const uint32_t kColour[4] = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < rows * w; ++i)
      rgba.insert(rgba.end(), {uint8_t(kColour[px[i]] >> 16), uint8_t(kColour[px[i]] >> 8), uint8_t(kColour[px[i]]), 255});
    return rgba;
  };
  const bool pillow = test::RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
  test::TempDir tmp;
  for (size_t clearAfterFull : {size_t(0), size_t(300)}) {
    SCOPED_TRACE(clearAfterFull);
    const auto bytes = gifAround(w, h, encodeLzw(px, 2, clearAfterFull, px.size()));
    auto r = ReadWith(GifRead, bytes);
    ASSERT_TRUE(r.image);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(test::Rgba(r.image), expected(h));
    const std::string path = tmp.file("deferred.gif");
    test::WriteFileBytes(path, bytes);
    if (test::HaveProgram("convert")) {
      EXPECT_EQ(test::MagickRgba(path), expected(h)) << "ImageMagick";
    }
    if (pillow) {
      const std::string out = tmp.file("pillow.rgba");
      ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                 "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
                                 path + "' '" + out + "'"),
                0);
      EXPECT_EQ(test::ReadFileBytes(out), expected(h)) << "Pillow";
    }
  }

  // The end code after 50 rows: those rows, "Invalid data".
  auto early = ReadWith(GifRead, gifAround(w, h, encodeLzw(px, 2, 0, size_t(w) * 50)));
  ASSERT_TRUE(early.image);
  EXPECT_EQ(early.error, kErrInvalidData);
  auto got = test::Rgba(early.image);
  got.resize(size_t(w) * 49 * 4);
  EXPECT_EQ(got, expected(49));

  // The file cut in the middle of the pixels: the rows so far, "Read error".
  const auto whole = gifAround(w, h, encodeLzw(px, 2, 0, px.size()));
  auto cut = ReadWith(GifRead, std::vector<uint8_t>(whole.begin(), whole.begin() + whole.size() / 2));
  ASSERT_TRUE(cut.image);
  EXPECT_EQ(cut.error, kErrRead);
  got = test::Rgba(cut.image);
  got.resize(size_t(w) * 10 * 4);
  EXPECT_EQ(got, expected(10));
}

}  // namespace
}  // namespace lmx

namespace lmx {
namespace {

// GIF files of a public suite, when present: every file Pillow opens we read
// too, and no failure is left without its name.
TEST(GifConformance, SuiteFilesReadOrNameTheirFault) {
  const std::string dir = test::CorpusDir("gif");
  if (dir.empty()) GTEST_SKIP() << "GIF suite not present (../shared/corpus/gif)";
  const bool pillow = test::RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
  int seen = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.path().extension() != ".gif") continue;
    SCOPED_TRACE(e.path().string());
    ++seen;
    auto r = ReadWith(GifRead, test::ReadFileBytes(e.path().string()));
    EXPECT_NE(r.error, kErrUnknown);
    if (!r.image) {
      EXPECT_NE(r.error, kErrNone);
    }
    const std::string opens = "/usr/bin/python3 -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).load()\" '";
    if (pillow && test::RunCommand(opens + e.path().string() + "' 2>/dev/null") == 0) {
      EXPECT_NE(r.image, nullptr) << "Pillow reads it";
    }
  }
  EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace lmx
