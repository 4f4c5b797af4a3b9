/*
 * Tests PngRead by building PNG files byte by byte with PngBuilder, reading them through ReadWith
 * or a hand-filled LoadRequest, and checking the resulting image record. The checks cover the bit
 * count after widening or stripping, pixel values and channel order, and the transparency mode and
 * key. They also cover resolution, Exif metadata, header-only loading, error codes for cut,
 * corrupt or oversized data, progress abort, colour-management hooks, and a PNG embedded in a BMP
 * read through a codec registry. The last test compares every valid file of a PNG suite with
 * Pillow's decoding and requires a named error for each file whose name starts with 'x'.
 */
#include <gtest/gtest.h>

#include <random>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>

#include "codec_test_util.h"
#include "codecs/catalogue.h"
#include "codecs/bmp.h"
#include "codecs/png.h"
#include "core/colour_management.h"
#include "core/texts.h"
#include "png_test_util.h"
#include "core/texts.h"

namespace lmx {
namespace {

using test::PngBuilder;
using test::ReadWith;

// Colour types of the IHDR.
constexpr int kGrey = 0, kRgb = 2, kPalette = 3, kGreyAlpha = 4, kRgba = 6;

// Builds n palette entries of 3 bytes each, entry i being (10i, 20+i, 200-i), so each index has
// its own colour; plte(4) gives 12 bytes and plte(16) gives 48.
std::vector<uint8_t> plte(int n) {
  std::vector<uint8_t> p;
  for (int i = 0; i < n; ++i) p.insert(p.end(), {uint8_t(10 * i), uint8_t(20 + i), uint8_t(200 - i)});
  return p;
}

// 3x2 RGB at depth 8 gives 9 bytes per row; pixel (2, 1) is the last three bytes of the second
// row, 16, 17, 18, which is 0x101112. A still image must report no loop count, no delay, no next
// frame, and neither the animated nor the interlaced flag.
TEST(PngRead, PlainImageAttributes) {
  PngBuilder b;
  b.ihdr(3, 2, 8, kRgb).idat({{1, 2, 3, 4, 5, 6, 7, 8, 9}, {10, 11, 12, 13, 14, 15, 16, 17, 18}}).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.image->header.bitCount, 24);
  EXPECT_EQ(GetPixel(r.image, 0, 0) & 0xFFFFFF, 0x010203u);  // red 1, green 2, blue 3
  EXPECT_EQ(GetPixel(r.image, 2, 1) & 0xFFFFFF, 0x101112u);
  EXPECT_EQ(GetLoopCount(r.image), 0u);
  EXPECT_EQ(GetFrameDelay(r.image), 0u);
  EXPECT_EQ(NextFrame(r.image), nullptr);
  EXPECT_EQ(r.resultFlags & (kReadAnimated | kReadInterlaced), 0u);
  EXPECT_EQ(GetCompressionKind(r.image), kCompressDeflate);
  EXPECT_EQ(GetTransparencyMode(r.image), kTransNone);
}

TEST(PngRead, TwoBitGreyWidensToFourBits) {
  PngBuilder b;
  // At 2 bits per pixel, 0x1B is 00 01 10 11, giving pixels 0, 1, 2, 3. The top two bits of 0xC0
  // give the fifth pixel 3, and the rest is row padding.
  b.ihdr(5, 1, 2, kGrey).idat({{0x1B, 0xC0}}).end();  // 0 1 2 3 | 3
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.image->header.bitCount, 4);
  for (uint32_t x = 0; x < 4; ++x) EXPECT_EQ(GetPixel(r.image, int32_t(x), 0), x);
  EXPECT_EQ(GetPixel(r.image, 4, 0), 3u);
  // The widened 4-bit record keeps the 2-bit values as indices, and its grey palette spreads them
  // as v * 255 / 3.
  const uint8_t levels[4] = {0, 85, 170, 255};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(r.image->colours[i].red, levels[i]);
}

// A 9x9 image gives every one of the seven Adam7 passes at least one pixel, and value() makes
// neighbouring pixels differ. A widening done per pass, on partial rows, would misplace pixels
// that this loop then catches.
TEST(PngRead, TwoBitPaletteInterlacedWidensEveryRow) {
  // Adam7 fills rows over several passes; the widening must see whole rows.
  auto value = [](uint32_t x, uint32_t y) { return (x * 3 + y) & 3u; };
  PngBuilder b;
  b.ihdr(9, 9, 2, kPalette, 1).chunk("PLTE", plte(4)).chunk("IDAT", test::Deflate(test::InterlacedRaw(9, 9, 2, value))).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  EXPECT_TRUE(r.resultFlags & kReadInterlaced);
  EXPECT_EQ(r.image->header.bitCount, 4);
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      ASSERT_EQ(GetPixel(r.image, int32_t(x), int32_t(y)), value(x, y)) << x << "," << y;
    }
  }
}

// One tRNS case: IHDR colour type and depth, the raw tRNS bytes, and the transparency mode and key
// value the reader must report.
struct TrnsCase {
  const char* name;
  int colourType, depth;
  std::vector<uint8_t> trns;
  int32_t mode;
  uint32_t value;
};

TEST(PngRead, TransparencyFromTrns) {
  // Grey and RGB keys are 16-bit big-endian samples. A level of 20 cannot occur at depth 4 (at
  // most 15), so the key is ignored. A palette table whose only non-255 entry is a single 0
  // becomes a colour key on that index, here 1, and an all-opaque table gives no transparency.
  const TrnsCase cases[] = {
      {"grey key 200", kGrey, 8, {0, 200}, kTransColourKey, 200},
      {"grey key outside the depth", kGrey, 4, {0, 20}, kTransNone, 0},
      {"palette single zero", kPalette, 8, {255, 0, 255}, kTransColourKey, 1},
      {"palette all opaque", kPalette, 8, {255, 255}, kTransNone, 0},
      {"rgb key", kRgb, 8, {0, 1, 0, 2, 0, 3}, kTransColourKey, 0x010203},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PngBuilder b;
    b.ihdr(1, 1, c.depth, c.colourType);
    if (c.colourType == kPalette) b.chunk("PLTE", plte(4));
    // One pixel needs 3 bytes for RGB at depth 8; for grey and palette, one byte holds the pixel
    // plus padding at any depth used here.
    b.chunk("tRNS", c.trns).idat({std::vector<uint8_t>(c.colourType == kRgb ? 3 : 1, 0)}).end();
    auto r = ReadWith(PngRead, b.bytes);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(GetTransparencyMode(r.image), c.mode);
    if (c.mode == kTransColourKey) {
      EXPECT_EQ(GetTransparentValue(r.image), c.value);
    }
  }
}

// A table with two zeros or a partial alpha of 128 cannot be one key, so the mode must be
// kTransAlpha. Palette entries past the table's length read as 255, as the loop below checks for
// all four entries.
TEST(PngRead, PaletteAlphaTableIsKeptWhenNotASingleKey) {
  // Two transparent entries, or partial alpha, cannot be one colour key; the
  // table is kept as the palette's alpha rather than dropped.
  const std::vector<std::vector<uint8_t>> tables = {{0, 0}, {255, 128, 0}};
  for (const auto& t : tables) {
    PngBuilder b;
    b.ihdr(3, 1, 8, kPalette).chunk("PLTE", plte(4)).chunk("tRNS", t).idat({{0, 1, 2}}).end();
    auto r = ReadWith(PngRead, b.bytes);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(GetTransparencyMode(r.image), kTransAlpha);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(r.image->indexAlpha[i], i < t.size() ? t[i] : 255) << i;
  }
}

TEST(PngRead, SixteenBitKeysBecomeExactAlpha) {
  // Two pixels that differ only in the low byte: only the keyed one is
  // transparent, which an 8-bit key after stripping could not tell apart.
  PngBuilder grey;
  // Key 0x1234 against pixels 0x1234 and 0x1235: the result is 32-bit with alpha 0 on the first
  // pixel and 0xFF on the second. Grey is taken from the high byte 0x12 and repeated in all three
  // channels.
  grey.ihdr(2, 1, 16, kGrey).chunk("tRNS", {0x12, 0x34}).idat({{0x12, 0x34, 0x12, 0x35}}).end();
  auto g = ReadWith(PngRead, grey.bytes);
  ASSERT_NE(g.image, nullptr);
  EXPECT_EQ(g.image->header.bitCount, 32);
  EXPECT_EQ(GetTransparencyMode(g.image), kTransAlpha);
  EXPECT_EQ(GetPixel(g.image, 0, 0), 0x00121212u);
  EXPECT_EQ(GetPixel(g.image, 1, 0), 0xFF121212u);

  // The RGB key equals the first pixel's six bytes; the second pixel differs only in the low byte
  // of blue (0x03 against 0x04).
  PngBuilder rgb;
  rgb.ihdr(2, 1, 16, kRgb)
      .chunk("tRNS", {0xAA, 0x01, 0xBB, 0x02, 0xCC, 0x03})
      .idat({{0xAA, 0x01, 0xBB, 0x02, 0xCC, 0x03, 0xAA, 0x01, 0xBB, 0x02, 0xCC, 0x04}})
      .end();
  auto c = ReadWith(PngRead, rgb.bytes);
  ASSERT_NE(c.image, nullptr);
  EXPECT_EQ(GetPixel(c.image, 0, 0), 0x00AABBCCu);
  EXPECT_EQ(GetPixel(c.image, 1, 0), 0xFFAABBCCu);
}

TEST(PngRead, DepthsAndChannelOrder) {
  struct Case {
    const char* name;
    int colourType, depth;
    std::vector<uint8_t> row;
    int bits;
    uint32_t pixel;
  };
  // Expected results: 16-bit samples keep only their high byte, so {1,9,2,9,3,9} gives 0x010203.
  // Grey plus alpha becomes 32-bit with alpha in the top byte: grey 0x40 and alpha 0x80 give
  // 0x80404040. A 4-bit palette byte 0x30 holds index 3 in its high nibble, and a 1-bit 0x80 gives
  // 1.
  const Case cases[] = {
      {"grey 16 stripped", kGrey, 16, {0xAB, 0xCD}, 8, 0xAB},
      {"rgb 16 stripped", kRgb, 16, {1, 9, 2, 9, 3, 9}, 24, 0x010203},
      {"grey alpha 8", kGreyAlpha, 8, {0x40, 0x80}, 32, 0x80404040},
      {"grey alpha 16", kGreyAlpha, 16, {0x40, 1, 0x80, 1}, 32, 0x80404040},
      {"rgba 8", kRgba, 8, {1, 2, 3, 4}, 32, 0x04010203},
      {"rgba 16", kRgba, 16, {1, 0, 2, 0, 3, 0, 4, 0}, 32, 0x04010203},
      {"palette 4", kPalette, 4, {0x30}, 4, 3},
      {"grey 1", kGrey, 1, {0x80}, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PngBuilder b;
    b.ihdr(1, 1, c.depth, c.colourType);
    // plte(16) covers every index a 4-bit image can hold.
    if (c.colourType == kPalette) b.chunk("PLTE", plte(16));
    b.idat({c.row}).end();
    auto r = ReadWith(PngRead, b.bytes);
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(r.image->header.bitCount, c.bits);
    // Only 24-bit results are masked to the low 24 bits, since their top byte is not part of the
    // expected value.
    EXPECT_EQ(c.bits == 24 ? GetPixel(r.image, 0, 0) & 0xFFFFFF : GetPixel(r.image, 0, 0), c.pixel);
    // Every case that ends up 32-bit must report alpha and every other case none, without any tRNS
    // chunk involved.
    EXPECT_EQ(GetTransparencyMode(r.image), c.bits == 32 ? kTransAlpha : kTransNone);
  }
}

TEST(PngRead, ResolutionFromPhys) {
  // Pixels per metre to dots per inch, rounded to nearest: 2835 * 0.0254 = 72.009 gives 72, 2860 *
  // 0.0254 = 72.64 gives 73 rather than a truncated 72, and 3937 * 0.0254 = 99.9998 gives 100.
  const std::pair<uint32_t, int32_t> cases[] = {{2835, 72}, {2860, 73}, {3937, 100}};
  for (auto [ppm, dpi] : cases) {
    std::vector<uint8_t> phys;
    test::PutBe32(phys, ppm);
    test::PutBe32(phys, ppm);
    // Unit byte 1 means the two values are per metre.
    phys.push_back(1);
    PngBuilder b;
    b.ihdr(1, 1, 8, kGrey).chunk("pHYs", phys).idat({{0}}).end();
    auto r = ReadWith(PngRead, b.bytes);
    ASSERT_NE(r.image, nullptr);
    Point p{};
    ASSERT_TRUE(GetResolution(r.image, &p)) << ppm;
    EXPECT_EQ(p.x, dpi) << ppm;
    EXPECT_EQ(p.y, dpi) << ppm;
  }
  // An aspect ratio without unit gives no resolution.
  PngBuilder b;
  // Unit byte 0 with a 1:1 ratio carries no physical size, so GetResolution must return false.
  b.ihdr(1, 1, 8, kGrey).chunk("pHYs", {0, 0, 0, 1, 0, 0, 0, 1, 0}).idat({{0}}).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  Point p{};
  EXPECT_FALSE(GetResolution(r.image, &p));
}

TEST(PngRead, ExifChunkBecomesMetadata) {
  // The eXIf chunk is placed after IDAT, so the reader must still pick up metadata that follows
  // the image data; its bytes must come back unchanged in the kMetaExif block.
  const std::vector<uint8_t> exif = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0};
  PngBuilder b;
  b.ihdr(1, 1, 8, kGrey).idat({{0}}).chunk("eXIf", exif).end();
  auto r = ReadWith(PngRead, b.bytes);
  ASSERT_NE(r.image, nullptr);
  const MetadataBlock* m = FindMetadata(r.image, kMetaExif);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(m->data(), m->data() + m->length), exif);
}

TEST(PngRead, HeaderOnlyAndNoSignature) {
  PngBuilder b;
  // With kLoadHeaderOnly the record has no pixels but still reports width, height and the
  // interlaced flag from IHDR; each row is 28 bytes, 7 pixels of 4 RGBA bytes.
  b.ihdr(7, 5, 8, kRgba, 1).idat(std::vector<std::vector<uint8_t>>(5, std::vector<uint8_t>(28, 9))).end();
  auto h = ReadWith(PngRead, b.bytes, kLoadHeaderOnly);
  ASSERT_NE(h.image, nullptr);
  EXPECT_EQ(h.image->pixels, nullptr);
  EXPECT_EQ(ImageWidth(h.image), 7);
  EXPECT_EQ(ImageHeight(h.image), 5);
  EXPECT_TRUE(h.resultFlags & kReadInterlaced);

  PngBuilder p;
  p.ihdr(7, 5, 8, kRgba).idat(std::vector<std::vector<uint8_t>>(5, std::vector<uint8_t>(28, 9))).end();
  // Dropping the first 8 bytes removes the signature and leaves only chunks. Read with
  // kLoadReadOptions and the option list {1}, the chunks decode to pixels of all 9s, 0x09090909.
  // Read with no options, they give no image.
  const std::vector<uint8_t> chunks(p.bytes.begin() + 8, p.bytes.end());
  auto n = ReadWith(PngRead, chunks, kLoadReadOptions, nullptr, {1});
  ASSERT_NE(n.image, nullptr);
  EXPECT_EQ(GetPixel(n.image, 6, 4), 0x09090909u);
  EXPECT_EQ(ReadWith(PngRead, chunks).image, nullptr);
}

// Broken data says what is wrong: a file cut short "Read error", a bad
// checksum or stream "Invalid data"; rows read before the fault stay.
TEST(PngRead, BrokenDataSaysWhatIsWrong) {
  // 4x4 grey at depth 8. Signature 8 plus IHDR 25 is 33 bytes, so a cut at 40 ends inside the IDAT
  // chunk's type field, and a cut at 20 ends inside the IHDR data; both give no image and
  // kErrRead.
  PngBuilder good;
  good.ihdr(4, 4, 8, kGrey).idat(std::vector<std::vector<uint8_t>>(4, std::vector<uint8_t>(4, 7))).end();
  std::vector<uint8_t> truncated(good.bytes.begin(), good.bytes.begin() + 40);
  auto t = ReadWith(PngRead, truncated);
  EXPECT_EQ(t.image, nullptr);
  EXPECT_EQ(t.error, kErrRead);
  EXPECT_STREQ(ErrorText(t.error), "Read error");
  auto header = ReadWith(PngRead, std::vector<uint8_t>(good.bytes.begin(), good.bytes.begin() + 20));
  EXPECT_EQ(header.image, nullptr);
  EXPECT_EQ(header.error, kErrRead);

  PngBuilder badCrc;
  // The final true makes chunk() flip the low bit of the CRC, so these chunks fail their checksum
  // and must give kErrInvalidData rather than kErrRead.
  badCrc.ihdr(4, 4, 8, kGrey).chunk("IDAT", test::Deflate(test::Filtered({{1, 2, 3, 4}})), true).end();
  EXPECT_EQ(ReadWith(PngRead, badCrc.bytes).error, kErrInvalidData);
  PngBuilder badHeaderCrc;
  badHeaderCrc.chunk("IHDR", {0, 0, 0, 4, 0, 0, 0, 4, 8, 0, 0, 0, 0}, true).end();
  auto h = ReadWith(PngRead, badHeaderCrc.bytes);
  EXPECT_EQ(h.image, nullptr);
  EXPECT_EQ(h.error, kErrInvalidData);
  EXPECT_STREQ(ErrorText(h.error), "Invalid data");
  // Empty input must report some error.
  EXPECT_NE(ReadWith(PngRead, {}).error, kErrNone);
  // Missing IEND after complete rows keeps the image, without a word.
  std::vector<uint8_t> noEnd(good.bytes.begin(), good.bytes.end() - 12);
  auto whole = ReadWith(PngRead, noEnd);
  EXPECT_NE(whole.image, nullptr);
  EXPECT_EQ(whole.error, kErrNone);

  // Rows of random grey over several IDAT chunks, cut inside the third of
  // eight: the rows that arrived are decoded, the rest stay blank.
  std::mt19937 rng(3);
  std::vector<std::vector<uint8_t>> rows(16, std::vector<uint8_t>(64));
  for (auto& row : rows)
    for (auto& v : row) v = static_cast<uint8_t>(rng());
  const auto stream = test::Deflate(test::Filtered(rows));
  PngBuilder split;
  split.ihdr(64, 16, 8, kGrey);
  // Adding 1 to size / 8 keeps the stream to at most eight IDAT chunks: with 800 bytes, piece is
  // 101 and the chunks start at 0, 101, ... 707.
  const size_t piece = stream.size() / 8 + 1;
  size_t cutAt = 0;
  for (size_t at = 0; at < stream.size(); at += piece) {
    // For the third chunk (index 2), the builder's size before appending is where its length field
    // starts. Adding 8 skips length and type, and piece / 2 lands midway through its data, so the
    // first two chunks arrive whole.
    if (at / piece == 2) cutAt = split.bytes.size() + 8 + piece / 2;
    split.chunk("IDAT", std::vector<uint8_t>(stream.begin() + at, stream.begin() + std::min(stream.size(), at + piece)));
  }
  split.end();
  auto full = ReadWith(PngRead, split.bytes);
  ASSERT_NE(full.image, nullptr);
  ASSERT_EQ(full.error, kErrNone);
  auto cut = ReadWith(PngRead, std::vector<uint8_t>(split.bytes.begin(), split.bytes.begin() + cutAt));
  ASSERT_NE(cut.image, nullptr);
  EXPECT_EQ(cut.error, kErrRead);
  // Row 0 is 64 bytes at depth 8 and must match the full read. Pixel (5, 15) lies in the last row,
  // which never arrived: it stays 0 in the cut read but is nonzero in the full one.
  EXPECT_EQ(std::memcmp(ImageRow(cut.image, 0), ImageRow(full.image, 0), 64), 0);
  EXPECT_EQ(GetPixel(cut.image, 5, 15), 0u);
  EXPECT_NE(GetPixel(full.image, 5, 15), 0u);
}

TEST(PngRead, HugeDeclaredSizesAreRefusedBeforeInflating) {
  // A few bytes that would inflate to gigabytes.
  const std::pair<uint32_t, uint32_t> sizes[] = {{30000, 30000}, {1u << 25, 1}, {1, 0x7FFFFFFF}};
  for (auto [w, h] : sizes) {
    PngBuilder b;
    b.ihdr(w, h, 16, kRgba).chunk("IDAT", test::Deflate(std::vector<uint8_t>(1000, 0))).end();
    // Both a full load and a header-only load must refuse with kErrSize, so the size check runs
    // before any pixel buffer is made.
    for (uint32_t flags : {0u, uint32_t(kLoadHeaderOnly)}) {
      auto r = ReadWith(PngRead, b.bytes, flags);
      EXPECT_EQ(r.image, nullptr) << w << "x" << h;
      EXPECT_EQ(r.error, kErrSize) << w << "x" << h;
    }
  }
}

// Returns nonzero while the reported position is below 2 and zero from 2 on. The test shows that
// zero stops the read with kErrAborted.
int abortAtRow2(ProgressRecord* p) { return p->position < 2 ? 1 : 0; }

TEST(PngRead, ProgressAbortKeepsRowsSoFar) {
  PngBuilder b;
  b.ihdr(2, 4, 8, kGrey).idat({{1, 1}, {2, 2}, {3, 3}, {4, 4}}).end();
  // The request is filled by hand so the progress hook can be set; the record PngRead returns is
  // freed explicitly below.
  LoadRequest req{};
  req.source = b.bytes.data();
  req.sourceSize = static_cast<uint32_t>(b.bytes.size());
  req.progress = abortAtRow2;
  ImageRecord* img = PngRead(nullptr, &req, kLoadProgress);
  ASSERT_NE(img, nullptr);
  EXPECT_EQ(req.error, kErrAborted);
  // Rows 0 to 2 are kept, including the row whose report made the hook return zero; row 3 was
  // never decoded and stays 0.
  EXPECT_EQ(GetPixel(img, 0, 1), 2u);
  EXPECT_EQ(GetPixel(img, 0, 2), 3u);  // the row reported before stopping
  EXPECT_EQ(GetPixel(img, 0, 3), 0u);
  FreeImage(img);
}

// Colour-management hooks that add 1 to every byte and count their calls.
struct FakeCms {
  // Call counters, reset by the test before each read, so each count covers one PngRead call.
  static inline int prepared = 0, applied = 0, released = 0;
  // The input format last given to prepare; apply uses it to pick 4 or 3 bytes per pixel.
  static inline uint32_t format = 0;
  // Records the format and returns nonzero only for a non-null profile longer than 128 bytes, so a
  // short or absent profile makes the hooks refuse.
  static int prepare(ColourManagementRequest*, const uint8_t* profile, uint32_t size, uint32_t in, uint32_t) {
    ++prepared;
    format = in;
    return profile && size > 128;
  }
  // Writes each input byte plus 1 to out, wrapping at 256; n is pixels * 4 for kCmsBgra8 and
  // pixels * 3 otherwise, so 8 pixels of kCmsBgr8 are 24 bytes.
  static int apply(ColourManagementRequest*, const void* in, void* out, uint32_t pixels) {
    ++applied;
    const uint8_t* s = static_cast<const uint8_t*>(in);
    uint8_t* d = static_cast<uint8_t*>(out);
    const uint32_t n = pixels * (format == kCmsBgra8 ? 4 : 3);
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(s[i] + 1);
    return 1;
  }
  static void release(ColourManagementRequest*) { ++released; }
};

// An sRGB profile made by Pillow (empty when it is not available).
std::vector<uint8_t> srgbProfile() {
  // Runs Pillow in a child process to write the profile into a temporary directory; a nonzero exit
  // status gives an empty vector, which makes the test below skip.
  test::TempDir tmp;
  const std::string out = tmp.file("srgb.icc");
  const std::string cmd = "/usr/bin/python3 -c \"from PIL import ImageCms; open('" + out +
                          "', 'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('sRGB')).tobytes())\" "
                          "2>/dev/null";
  if (test::RunCommand(cmd) != 0) return {};
  return test::ReadFileBytes(out);
}

TEST(PngRead, ColourTransformRunsOncePerFinishedRow) {
  const auto profile = srgbProfile();
  if (profile.empty()) GTEST_SKIP() << "Pillow with ImageCms is needed for an ICC profile";
  // iCCP data is a profile name ("t"), a zero terminator, compression method 0, and then the zlib
  // stream of the profile.
  std::vector<uint8_t> iccp = {'t', 0, 0};
  const auto z = test::Deflate(profile);
  iccp.insert(iccp.end(), z.begin(), z.end());
  // Every sample is 50 (0x32). If the transform runs exactly once per finished row, apply is
  // called 8 times and every pixel reads 0x33. A second application would give 0x34.
  for (int interlace : {0, 1}) {
    SCOPED_TRACE(interlace);
    PngBuilder b;
    // Adam7 rows come in several passes: a transform applied per pass would
    // shift the colours several times.
    b.ihdr(8, 8, 8, kRgb, interlace).chunk("iCCP", iccp);
    if (interlace)
      b.chunk("IDAT", test::Deflate(test::InterlacedRaw(8, 8, 24, [](uint32_t, uint32_t) { return 0x323232u; }))).end();
    else
      b.idat(std::vector<std::vector<uint8_t>>(8, std::vector<uint8_t>(24, 50))).end();
    FakeCms::prepared = FakeCms::applied = FakeCms::released = 0;
    LoadRequest req{};
    req.source = b.bytes.data();
    req.sourceSize = static_cast<uint32_t>(b.bytes.size());
    req.colour.prepare = FakeCms::prepare;
    req.colour.apply = FakeCms::apply;
    req.colour.release = FakeCms::release;
    ImageRecord* img = PngRead(nullptr, &req, kLoadColourManagement);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(FakeCms::prepared, 1);
    EXPECT_EQ(FakeCms::format, kCmsBgr8);
    EXPECT_EQ(FakeCms::applied, 8);
    EXPECT_EQ(FakeCms::released, 1);
    EXPECT_TRUE(req.resultFlags & kReadColourManaged);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(GetPixel(img, 7, y) & 0xFFFFFF, 0x333333u) << y;
    FreeImage(img);

    // Without the flag the hooks stay unused.
    FakeCms::prepared = 0;
    // The copy keeps the source and hooks; with load flags 0 and resultFlags cleared, prepare must
    // not be called.
    LoadRequest plain = req;
    plain.resultFlags = 0;
    FreeImage(PngRead(nullptr, &plain, 0));
    EXPECT_EQ(FakeCms::prepared, 0);
  }
}

TEST(PngRead, EmbeddedInBmpThroughTheRegistry) {
  PngBuilder png;
  png.ihdr(2, 2, 8, kRgb).idat({{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}}).end();
  // BMP file header: 'BM', a zero file size, reserved bytes, and pixel data at offset 54, which is
  // 14 + 40 header bytes, where the PNG begins.
  std::vector<uint8_t> bmp = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp.push_back(uint8_t(v >> (8 * i)));
  };
  // 40-byte info header: size 40, width 2, height 2, then 2-byte planes 1 and bit count 24.
  le32(40);
  le32(2);
  le32(2);
  bmp.insert(bmp.end(), {1, 0, 24, 0});
  le32(5);  // embedded PNG
  le32(static_cast<uint32_t>(png.bytes.size()));
  // The remaining four 32-bit fields of the 40-byte info header, all zero.
  for (int i = 0; i < 4; ++i) le32(0);
  bmp.insert(bmp.end(), png.bytes.begin(), png.bytes.end());

  // BmpRead can only decode compression 5 through the registry, so the PNG codec is looked up in
  // the catalogue by name and registered first. Pixel (1, 1) comes from bytes 10, 11, 12, giving
  // 0x0A0B0C, and the compression kind reported is deflate.
  auto registry = std::make_unique<CodecRegistry>();
  const CodecDescriptor* d = CatalogueEntry("Portable Network Graphics");
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->read, nullptr);
  ASSERT_NE(Register(registry.get(), d), nullptr);
  auto r = ReadWith(BmpRead, bmp, 0, registry.get());
  ASSERT_NE(r.image, nullptr);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(GetPixel(r.image, 1, 1) & 0xFFFFFF, 0x0A0B0Cu);
  EXPECT_EQ(GetCompressionKind(r.image), kCompressDeflate);
}

// --- conformance with the PNG suite ---

// Pillow's reading of every valid file as width, height and RGBA bytes.
// Pillow keeps the raw tRNS grey level of sub-8-bit files while scaling the
// pixels; the script scales the level too.
const char* kPillowScript = R"PY(
import os, struct, sys
from PIL import Image
src, dst = sys.argv[1], sys.argv[2]
for name in sorted(os.listdir(src)):
    if not name.endswith('.png') or name.startswith('x'):
        continue
    path = os.path.join(src, name)
    try:
        with open(path, 'rb') as f:
            depth = f.read(25)[24]
        im = Image.open(path)
        im.load()
        t = im.info.get('transparency')
        if im.mode in ('I', 'I;16', 'I;16B'):
            out = bytearray()
            for v in im.getdata():
                g = (v >> 8) & 255
                out += bytes((g, g, g, 0 if v == t else 255))
        else:
            if im.mode in ('L', '1') and isinstance(t, int) and depth < 8:
                im.info['transparency'] = t * 255 // ((1 << depth) - 1)
                if im.mode == '1':
                    im = im.convert('L')
                    im.info['transparency'] = t * 255
            out = im.convert('RGBA').tobytes()
        with open(os.path.join(dst, name + '.rgba'), 'wb') as f:
            f.write(struct.pack('<II', im.size[0], im.size[1]) + bytes(out))
    except Exception as e:
        sys.stderr.write('%s: %s\n' % (name, e))
)PY";

// The Pillow script writes, for each valid suite file, name.rgba holding little-endian width and
// height followed by RGBA bytes. The test then reads every .png in the directory: files starting
// with 'x' must give an error that is neither kErrNone nor kErrUnknown. Every other file must
// decode without error to the same size and RGBA as Pillow, once pixels with alpha 0 are cleared
// on both sides.
TEST(PngConformance, SuiteMatchesPillowAndRejectsBrokenFiles) {
  const std::string dir = test::CorpusDir("png");
  if (dir.empty()) GTEST_SKIP() << "PNG suite not present (../shared/corpus/png)";
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no /usr/bin/python3 for Pillow";
  test::TempDir tmp;
  const std::string script = tmp.file("ref.py");
  ASSERT_TRUE(test::WriteFileBytes(script, std::vector<uint8_t>(kPillowScript, kPillowScript + std::strlen(kPillowScript))));
  if (test::RunCommand("/usr/bin/python3 '" + script + "' '" + dir + "' '" + tmp.path() + "' 2>/dev/null") != 0)
    GTEST_SKIP() << "Pillow is not available";
  int valid = 0, broken = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".png") continue;
    SCOPED_TRACE(name);
    auto r = ReadWith(PngRead, test::ReadFileBytes(e.path().string()));
    if (name[0] == 'x') {
      // Refused with a named error; a picture, when there is one, holds only
      // the rows read before the fault.
      ++broken;
      EXPECT_NE(r.error, kErrNone);
      EXPECT_NE(r.error, kErrUnknown);
      continue;
    }
    ++valid;
    ASSERT_NE(r.image, nullptr);
    EXPECT_EQ(r.error, kErrNone);
    const auto ref = test::ReadFileBytes(tmp.file(name + ".rgba"));
    ASSERT_GE(ref.size(), 8u) << "no reference decoding";
    // Only the low 16 bits of each little-endian 32-bit dimension are read.
    const uint32_t w = ref[0] | (ref[1] << 8), h = ref[4] | (ref[5] << 8);
    ASSERT_EQ(uint32_t(ImageWidth(r.image)), w);
    ASSERT_EQ(uint32_t(ImageHeight(r.image)), h);
    const auto expected = test::ClearTransparent(std::vector<uint8_t>(ref.begin() + 8, ref.end()));
    const auto got = test::FlatRgba(r.image);
    ASSERT_EQ(got.size(), expected.size());
    // firstDiff stays at got.size() unless a byte differs, and the loop stops at the first
    // difference; the message reports pixel index and channel as firstDiff / 4 and firstDiff % 4.
    size_t firstDiff = got.size();
    for (size_t i = 0; i < got.size() && firstDiff == got.size(); ++i)
      if (got[i] != expected[i]) firstDiff = i;
    EXPECT_EQ(firstDiff, got.size()) << "pixel " << firstDiff / 4 << " channel " << firstDiff % 4 << ": "
                                     << int(got[firstDiff]) << " vs " << int(expected[firstDiff]);
  }
  // The counts make sure the suite was actually found and read, not just skipped file by file.
  EXPECT_GT(valid, 100);
  EXPECT_GT(broken, 5);
}

}  // namespace
}  // namespace lmx
