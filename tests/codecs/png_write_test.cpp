/*
 * Tests PngWrite by building records of each writable bit depth with seeded random pixels and, at
 * 8 bits or fewer, a full palette, then writing them through WriteWith. chunksOf splits the output
 * so single chunks (IHDR, PLTE, tRNS, pHYs) can be checked byte by byte. Round trips read the
 * bytes back with PngRead and compare both records through FlatRgba, so colour keys and palette
 * alpha count. Further tests cover refused formats, test-only saves, the mask wrapper, progress
 * abort, and decoding by Pillow or ImageMagick.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

#include "codec_test_util.h"
#include "codecs/png.h"
#include "png_test_util.h"

namespace lmx {
namespace {

using test::ReadWith;
using test::WriteWith;

// Frees the record when the scope ends, including when a failed ASSERT leaves the test early.
struct ImageOwner {
  ImageRecord* image;
  explicit ImageOwner(ImageRecord* r) : image(r) {}
  ~ImageOwner() { FreeImage(image); }
};

// A record of the depth filled with varied pixels and a palette.
ImageRecord* makeImage(int32_t key, int32_t w = 13, int32_t h = 7) {
  // key is the bit count passed to CreateImage; the record starts zero-filled.
  ImageRecord* r = CreateImage(w, h, key, nullptr, kCreateZeroFill);
  if (key <= 8) {
    PaletteEntry pal[256] = {};
    // Entry i is (7i wrapping at 256, 255 - i, 3i wrapping, 0), so indices map to distinct
    // colours.
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 3), 0};
    SetPalette(r, pal);
  }
  std::mt19937 rng(key);
  // Keeps only bits the depth can hold, e.g. key 4 gives 0xF; at 24 and 32 the full random word is
  // passed.
  const uint32_t mask = key >= 24 ? 0xFFFFFFFFu : (1u << key) - 1;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetPixel(r, x, y, rng() & mask);
  // Only 32-bit records are marked as having alpha, so their top byte counts in FlatRgba.
  if (key == 32) SetTransparencyMode(r, kTransAlpha);
  return r;
}

// The chunks of a PNG: type to data (the last of each type).
std::map<std::string, std::vector<uint8_t>> chunksOf(const std::vector<uint8_t>& png) {
  std::map<std::string, std::vector<uint8_t>> out;
  // Starts after the 8-byte signature; each chunk takes 12 + n bytes (length, type, data, CRC),
  // and the loop stops when fewer than 12 bytes remain. CRCs are not checked, and a later chunk of
  // a type replaces an earlier one, so only the last IDAT is kept.
  for (size_t p = 8; p + 12 <= png.size();) {
    const uint32_t n = (uint32_t(png[p]) << 24) | (png[p + 1] << 16) | (png[p + 2] << 8) | png[p + 3];
    out[std::string(png.begin() + p + 4, png.begin() + p + 8)] =
        std::vector<uint8_t>(png.begin() + p + 8, png.begin() + p + 8 + n);
    p += 12 + n;
  }
  return out;
}

TEST(PngWrite, RoundTripsEveryWritableDepth) {
  for (int32_t key : {1, 4, 8, 24, 32}) {
    for (int32_t interlaced : {0, 1}) {
      SCOPED_TRACE(std::to_string(key) + (interlaced ? " interlaced" : ""));
      ImageOwner src(makeImage(key));
      // The first option is 0 for 8-bit and 9 otherwise, so both settings are written; the second
      // turns interlacing on. IHDR data byte 12 is the interlace method, which must match.
      auto w = WriteWith(PngWrite, src.image, {key == 8 ? 0 : 9, interlaced});
      ASSERT_EQ(w.result, 1);
      EXPECT_EQ(w.status & kPngWriteStatus, kPngWriteStatus);
      const auto ihdr = chunksOf(w.bytes)["IHDR"];
      ASSERT_EQ(ihdr.size(), 13u);
      EXPECT_EQ(ihdr[12], interlaced);
      auto r = ReadWith(PngRead, w.bytes);
      ASSERT_NE(r.image, nullptr);
      EXPECT_EQ(r.image->header.bitCount, key);
      EXPECT_EQ(test::FlatRgba(r.image), test::FlatRgba(src.image));
    }
  }
}

TEST(PngWrite, RefusesWhatPngCannotStore) {
  // A 32-bit record without alpha, a 565 record and a 16-bit record must each give result 0,
  // kErrColour and no bytes at all.
  ImageOwner opaque32(makeImage(32));
  SetTransparencyMode(opaque32.image, kTransNone);
  ImageOwner r565(CreateImage(2, 2, 565, nullptr, kCreateZeroFill));
  ImageOwner r555(CreateImage(2, 2, 16, nullptr, kCreateZeroFill));
  for (ImageRecord* img : {opaque32.image, r565.image, r555.image}) {
    auto w = WriteWith(PngWrite, img);
    EXPECT_EQ(w.result, 0);
    EXPECT_EQ(w.error, kErrColour);
    EXPECT_TRUE(w.bytes.empty());
  }
  ImageOwner ok(makeImage(24));
  // kSaveTest succeeds with the status flag set but writes no bytes.
  auto q = WriteWith(PngWrite, ok.image, {}, kSaveTest);
  EXPECT_EQ(q.result, 1);
  EXPECT_EQ(q.status, kPngWriteStatus);
  EXPECT_TRUE(q.bytes.empty());
}

TEST(PngWrite, PaletteAndTransparencyChunks) {
  ImageOwner four(makeImage(4, 3, 1));
  auto c = chunksOf(WriteWith(PngWrite, four.image).bytes);
  // PLTE holds all 16 entries of a 4-bit image, 16 * 3 = 48 bytes, whether or not the pixels use
  // them.
  EXPECT_EQ(c["PLTE"].size(), 48u);  // all 16 entries, used or not
  EXPECT_EQ(c.count("tRNS"), 0u);

  SetTransparencyMode(four.image, kTransColourKey);
  SetTransparentValue(four.image, 5);
  c = chunksOf(WriteWith(PngWrite, four.image).bytes);
  // A key on index 5 is written as a full 16-entry tRNS table, all 255 except 0 at index 5.
  std::vector<uint8_t> table(16, 255);
  table[5] = 0;
  EXPECT_EQ(c["tRNS"], table);

  SetTransparencyMode(four.image, kTransAlpha);
  for (int i = 0; i < 16; ++i) four.image->indexAlpha[i] = uint8_t(i * 16);
  c = chunksOf(WriteWith(PngWrite, four.image).bytes);
  ASSERT_EQ(c["tRNS"].size(), 16u);
  // Alpha i * 16 makes entry 3 equal to 48.
  EXPECT_EQ(c["tRNS"][3], 48);

  ImageOwner rgb(makeImage(24, 2, 1));
  c = chunksOf(WriteWith(PngWrite, rgb.image).bytes);
  EXPECT_EQ(c.count("tRNS"), 0u);
  EXPECT_EQ(c.count("PLTE"), 0u);
  SetTransparencyMode(rgb.image, kTransColourKey);
  SetTransparentValue(rgb.image, 0x123456);
  c = chunksOf(WriteWith(PngWrite, rgb.image).bytes);
  // An RGB key is written as three 16-bit big-endian samples, each high byte 0: 0x123456 gives
  // 0,0x12, 0,0x34, 0,0x56.
  EXPECT_EQ(c["tRNS"], (std::vector<uint8_t>{0, 0x12, 0, 0x34, 0, 0x56}));

  ImageOwner rgba(makeImage(32, 2, 1));
  EXPECT_EQ(chunksOf(WriteWith(PngWrite, rgba.image).bytes).count("tRNS"), 0u);
}

TEST(PngWrite, ResolutionRoundTrips) {
  ImageOwner img(makeImage(8, 2, 2));
  // 72 dpi is 72 / 0.0254 = 2834.6 per metre, written as 2834; the reader rounds 2834 * 0.0254 =
  // 71.98 back to 72. 300 dpi gives 11811, read back as 299.9994, which rounds to 300. phys[2..3]
  // are the low bytes of the big-endian x value.
  const Point dpi{72, 300};
  SetResolution(img.image, &dpi);
  auto w = WriteWith(PngWrite, img.image);
  const auto phys = chunksOf(w.bytes)["pHYs"];
  ASSERT_EQ(phys.size(), 9u);
  EXPECT_EQ((phys[2] << 8) | phys[3], 2834);
  EXPECT_EQ(phys[8], 1);
  auto r = ReadWith(PngRead, w.bytes);
  ASSERT_NE(r.image, nullptr);
  Point back{};
  ASSERT_TRUE(GetResolution(r.image, &back));
  EXPECT_EQ(back.x, 72);
  EXPECT_EQ(back.y, 300);
}

TEST(PngWrite, WrapperTurnsAMaskIntoAColourKey) {
  ImageOwner img(CreateImage(4, 1, 8, nullptr, kCreateZeroFill));
  PaletteEntry pal[256] = {};
  for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
  SetPalette(img.image, pal);
  for (int x = 0; x < 4; ++x) SetPixel(img.image, x, 0, uint32_t(x));
  // Palette index x has grey x, and only the mask's pixel at x = 2 is set. With kSaveWrapper the
  // mask is written as a colour key, so only that pixel reads back with alpha 0.
  ImageRecord* mask = CreateMaskImage(4, 1);
  SetPixel(mask, 2, 0, 1);
  SetMaskImage(img.image, mask);
  SetTransparencyMode(img.image, kTransMask);
  auto w = WriteWith(PngWrite, img.image, {}, kSaveWrapper);
  ASSERT_EQ(w.result, 1);
  auto r = ReadWith(PngRead, w.bytes);
  ASSERT_NE(r.image, nullptr);
  ASSERT_EQ(GetTransparencyMode(r.image), kTransColourKey);
  const auto flat = test::FlatRgba(r.image);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(flat[4 * x + 3], x == 2 ? 0 : 255) << x;
  EXPECT_EQ(GetTransparencyMode(img.image), kTransMask);  // the caller's image is unchanged
}

// Returns nonzero only while the reported position is below 1.
int stopAfterRow1(ProgressRecord* p) { return p->position < 1 ? 1 : 0; }

TEST(PngWrite, ProgressAbort) {
  ImageOwner img(makeImage(24));
  SaveRequest req{};
  req.progress = stopAfterRow1;
  // The write returns 0 with kErrAborted; the output buffer the request holds is freed afterwards.
  EXPECT_EQ(PngWrite(nullptr, img.image, &req, kSaveProgress), 0);
  EXPECT_EQ(req.error, kErrAborted);
  FreeOutputBuffer(req.output);
}

TEST(PngWrite, OtherDecodersReadWhatWeWrite) {
  const bool pillow = std::filesystem::exists("/usr/bin/python3");
  const bool magick = test::HaveProgram("convert");
  if (!pillow && !magick) GTEST_SKIP() << "neither Pillow nor ImageMagick is installed";
  test::TempDir tmp;
  for (int32_t key : {1, 4, 8, 24, 32}) {
    for (int32_t interlaced : {0, 1}) {
      SCOPED_TRACE(std::to_string(key) + (interlaced ? " interlaced" : ""));
      // 17x9 leaves partial Adam7 blocks at the right and bottom edges. The 8-bit record is also
      // keyed on the value of pixel (0, 0), so the external decoders see a tRNS table.
      ImageOwner src(makeImage(key, 17, 9));
      if (key == 8) {
        SetTransparencyMode(src.image, kTransColourKey);
        SetTransparentValue(src.image, GetPixel(src.image, 0, 0));
      }
      auto w = WriteWith(PngWrite, src.image, {6, interlaced});
      ASSERT_EQ(w.result, 1);
      const std::string path = tmp.file("w" + std::to_string(key) + "_" + std::to_string(interlaced) + ".png");
      ASSERT_TRUE(test::WriteFileBytes(path, w.bytes));
      const auto expected = test::FlatRgba(src.image);
      // Each decoder's RGBA, with pixels of alpha 0 cleared, must equal FlatRgba of the source
      // record.
      if (magick) {
        EXPECT_EQ(test::ClearTransparent(test::MagickRgba(path)), expected) << "ImageMagick";
      }
      if (pillow) {
        const std::string out = path + ".rgba";
        ASSERT_EQ(test::RunCommand("/usr/bin/python3 -c \"from PIL import Image; open('" + out +
                                   "', 'wb').write(Image.open('" + path + "').convert('RGBA').tobytes())\""),
                  0);
        EXPECT_EQ(test::ClearTransparent(test::ReadFileBytes(out)), expected) << "Pillow";
      }
    }
  }
}

}  // namespace
}  // namespace lmx
