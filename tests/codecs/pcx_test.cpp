/*
 * Checks that PcxWrite and PcxRead round-trip images at each depth in kVariants, both with and
 * without run-length coding. Hand-made files built on pcxHeader check plane order, run decoding,
 * the trailing palette and the error codes. A DCX chain of pages is written, read back whole and
 * read one page at a time. When ImageMagick, netpbm or Pillow is installed, files written by those
 * programs must decode to the same RGBA as our reader gives, and the reverse.
 */
#include <gtest/gtest.h>

#include "codecs/simple_raster.h"
#include "raster_test_util.h"

namespace lmx {
namespace {

using test::ReadWith;
using test::WriteWith;

// Returns a 128-byte header; the tests append pixel bytes to it. Byte 0 is 10, byte 1 is the
// version 5, byte 2 is 1 for run-length coding and byte 3 is the bits per plane. xmin and ymin
// stay 0, so the size goes in as xmax = w - 1 and ymax = h - 1, each little-endian. Byte 65 holds
// the plane count and bytes 66-67 the bytes per plane line.
std::vector<uint8_t> pcxHeader(uint16_t w, uint16_t h, uint8_t bits, uint8_t planes, uint16_t lineBytes, bool rle) {
  std::vector<uint8_t> v(128, 0);
  v[0] = 10;
  v[1] = 5;
  v[2] = rle ? 1 : 0;
  v[3] = bits;
  v[8] = uint8_t(w - 1);
  v[9] = uint8_t((w - 1) >> 8);
  v[10] = uint8_t(h - 1);
  v[11] = uint8_t((h - 1) >> 8);
  v[65] = planes;
  v[66] = uint8_t(lineBytes);
  v[67] = uint8_t(lineBytes >> 8);
  return v;
}

// key is passed to RandomImage as the depth and then compared with GetDepthKey after reading; grey
// and alpha are passed on to RandomImage unchanged.
struct Variant {
  int32_t key;
  bool grey, alpha;
};
// Only the 1-bit case sets grey, and only the 32-bit case sets alpha.
const Variant kVariants[] = {{1, true, false}, {4, false, false}, {8, false, false}, {24, false, false},
                             {32, false, true}};

TEST(Pcx, WrittenFilesReadBackAlike) {
  for (const Variant& v : kVariants)
    for (int rle = 0; rle < 2; ++rle) {
      test::Loaded img;
      // The width is 37, which is odd. An 8-bit plane line then needs 37 bytes, so the evenness
      // check on bytes 66-67 below holds only if the writer rounds the line up.
      img.image = test::RandomImage(37, 5, v.key, 4, v.grey, v.alpha);
      // Copies pixel (0, 1) over the first 30 columns of row 1. This gives the run-length pass a
      // long run to code, and 30 is still below the 63-pixel limit of one run.
      for (int32_t x = 0; x < 30; ++x) SetPixel(img.image, x, 1, GetPixel(img.image, 0, 1));
      auto w = WriteWith(PcxWrite, img.image, {rle});
      ASSERT_EQ(w.result, 1) << v.key;
      EXPECT_EQ(w.bytes[1], 5);
      // Depths above 8 are stored as 8-bit planes, so 24 gives 3 planes and 32 gives 4. Depths 1,
      // 4 and 8 give one plane.
      EXPECT_EQ(w.bytes[65], v.key > 8 ? v.key / 8 : 1);
      EXPECT_EQ((w.bytes[66] | (w.bytes[67] << 8)) % 2, 0);
      auto back = ReadWith(PcxRead, w.bytes);
      ASSERT_TRUE(back.image) << v.key << " error " << back.error;
      EXPECT_EQ(GetDepthKey(back.image), v.key);
      EXPECT_EQ(test::MaxDiff(test::Rgba(back.image), test::Rgba(img.image)), 0) << v.key << " rle " << rle;
      EXPECT_EQ(GetCompressionKind(back.image), rle ? kCompressRle : kCompressNone);
      Point dpi{};
      EXPECT_TRUE(GetResolution(back.image, &dpi));
      EXPECT_EQ(dpi.x, 72);
    }
}

TEST(Pcx, ThreePlanesAreRedGreenBlue) {
  // Each plane line is 2 bytes: one pixel and one pad byte. The six bytes below are therefore red
  // 10, green 20 and blue 30, each followed by a pad, which reads as 0x0A141E. Writing the image
  // back must give the same six bytes.
  auto file = pcxHeader(1, 1, 8, 3, 2, false);
  for (uint8_t b : {10, 0, 20, 0, 30, 0}) file.push_back(b);
  auto r = ReadWith(PcxRead, file);
  ASSERT_TRUE(r.image);
  EXPECT_EQ(GetDepthKey(r.image), 24);
  EXPECT_EQ(GetColour(r.image, 0, 0) & 0xFFFFFF, 0x0A141Eu);
  auto w = WriteWith(PcxWrite, r.image, {0});
  EXPECT_EQ(w.bytes[65], 3);
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + 128, w.bytes.end()), std::vector<uint8_t>({10, 0, 20, 0, 30, 0}));
}

TEST(Pcx, RunLengthCodingBothWays) {
  // A run of 4 crosses from the first plane line into the second, a count
  // of 0 gives nothing, and a run past the last row stays inside the image.
  auto file = pcxHeader(2, 2, 8, 1, 2, true);
  // Trace: 0xC3 sets the two top bits, so it is a count of 3 and writes 7 at (0,0), (1,0) and
  // (0,1). 0xC0 with 9 is a count of 0. The plain byte 5 lands at (1,1). 0xFF with 6 is a run of
  // 63 that comes after the last row.
  for (uint8_t b : {0xC3, 7, 0xC0, 9, 5, 0xFF, 6}) file.push_back(b);
  auto r = ReadWith(PcxRead, file);
  ASSERT_TRUE(r.image);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(GetPixel(r.image, 0, 0), 7u);
  EXPECT_EQ(GetPixel(r.image, 0, 1), 7u);
  EXPECT_EQ(GetPixel(r.image, 1, 1), 5u);
  // 8-bit without the 0x0C marker: grey ramp.
  EXPECT_EQ(GetColour(r.image, 1, 1) & 0xFFFFFF, 0x050505u);
  // Writing: runs of at most 63, bytes of 192 and above as (193, byte).
  int32_t err = 0;
  test::Loaded img;
  img.image = CreateImage(100, 1, 8, &err, kCreateZeroFill);
  for (int x = 0; x < 100; ++x) SetPixel(img.image, x, 0, x < 99 ? 3 : 200);
  auto w = WriteWith(PcxWrite, img.image, {1});
  // The 99 threes become 0xFF (63 of 3) and then 0xE4 (36 of 3), since 63 + 36 = 99. The value 200
  // is at least 192, so it gets a count byte: 0xC1, 200.
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin() + 128, w.bytes.begin() + 128 + 6),
            std::vector<uint8_t>({0xFF, 3, 0xE4, 3, 0xC1, 200}));
  // An 8-bit file must end with the 12 marker and a 768-byte palette, which makes 769 bytes from
  // the end.
  EXPECT_EQ(w.bytes[w.bytes.size() - 769], 12);
}

TEST(Pcx, PaletteOnlyWithMarkerAndRoom) {
  // The body is pixel 1, one pad byte, the marker 12 at offset 130, and then the palette. Byte 3
  // of the palette is the red of entry 1, so pixel 1 reads as 0xAB0000.
  auto file = pcxHeader(1, 1, 8, 1, 2, false);
  file.push_back(1);
  file.push_back(0);
  file.push_back(12);
  for (int i = 0; i < 768; ++i) file.push_back(static_cast<uint8_t>(i == 3 ? 0xAB : 0));
  auto r = ReadWith(PcxRead, file);
  ASSERT_TRUE(r.image);
  EXPECT_EQ(GetColour(r.image, 0, 0) & 0xFFFFFF, 0xAB0000u);
  file[130] = 11;  // no marker
  auto noMarker = ReadWith(PcxRead, file);
  EXPECT_EQ(GetColour(noMarker.image, 0, 0) & 0xFFFFFF, 0x010101u);
  // The body is cut to 600 bytes, which is fewer than the 769 that a marker and palette take. The
  // image still loads, with the grey value 0x010101.
  file.resize(128 + 600);  // too short for a palette
  auto shortFile = ReadWith(PcxRead, file);
  ASSERT_TRUE(shortFile.image);
  EXPECT_EQ(GetColour(shortFile.image, 0, 0) & 0xFFFFFF, 0x010101u);
}

TEST(Pcx, BadInput) {
  // 100 bytes cannot hold the 128-byte header.
  EXPECT_EQ(ReadWith(PcxRead, std::vector<uint8_t>(100, 10)).error, kErrInvalidData);
  auto inverted = pcxHeader(2, 2, 8, 1, 2, false);
  // Sets xmax to 0 and xmin to 5, so the width would be negative.
  inverted[8] = 0;
  inverted[4] = 5;  // xmin > xmax
  EXPECT_EQ(ReadWith(PcxRead, inverted).error, kErrSize);
  // A file with 8 bits and 2 planes has no colour layout the reader accepts.
  EXPECT_EQ(ReadWith(PcxRead, pcxHeader(2, 2, 8, 2, 2, false)).error, kErrColour);
  // A width of 20 needs 20 bytes per line, but the header declares only 2.
  EXPECT_EQ(ReadWith(PcxRead, pcxHeader(20, 2, 8, 1, 2, false)).error, kErrInvalidData);  // lines too short
  // The full read of this size is refused with kErrSize. A header-only read of the same file still
  // gives the image record with its size.
  EXPECT_EQ(ReadWith(PcxRead, pcxHeader(20000, 20000, 8, 3, 20000, false)).error, kErrSize);
  auto header = ReadWith(PcxRead, pcxHeader(20000, 20000, 8, 3, 20000, false), kLoadHeaderOnly);
  ASSERT_TRUE(header.image);
  EXPECT_EQ(ImageHeight(header.image), 20000);
  test::Loaded rgb565;
  rgb565.image = test::RandomImage(2, 2, 565, 1);
  EXPECT_EQ(WriteWith(PcxWrite, rgb565.image).error, kErrColour);
}

TEST(Dcx, PagesAndFirstPageOnly) {
  test::Loaded a, b;
  a.image = test::RandomImage(7, 3, 24, 1);
  b.image = test::RandomImage(5, 4, 8, 2);
  LinkPageAfter(b.image, a.image);
  auto w = WriteWith(DcxWrite, a.image, {1});
  // The chain is freed through a, so b's holder must not free b a second time.
  b.image = nullptr;  // freed with the chain
  ASSERT_EQ(w.result, 1);
  // The first four bytes are the DCX signature that the reader checks.
  EXPECT_EQ(std::vector<uint8_t>(w.bytes.begin(), w.bytes.begin() + 4), std::vector<uint8_t>({0xB1, 0x68, 0xDE, 0x3A}));
  auto all = ReadWith(DcxRead, w.bytes);
  ASSERT_TRUE(all.image);
  EXPECT_EQ(CountPages(all.image), 2);
  // Bit 0x4 is set both for a full read and for kLoadFirstImage. It is clear when read option 1
  // picks the second page on its own.
  EXPECT_TRUE(all.resultFlags & 0x4);
  EXPECT_EQ(test::Rgba(all.image), test::Rgba(a.image));
  EXPECT_EQ(test::Rgba(NextPage(all.image)), test::Rgba(NextPage(a.image)));
  auto first = ReadWith(DcxRead, w.bytes, kLoadFirstImage);
  EXPECT_EQ(CountPages(first.image), 1);
  EXPECT_TRUE(first.resultFlags & 0x4);
  auto second = ReadWith(DcxRead, w.bytes, kLoadReadOptions, nullptr, {1});
  ASSERT_TRUE(second.image);
  EXPECT_EQ(ImageWidth(second.image), 5);
  EXPECT_FALSE(second.resultFlags & 0x4);
  // Write flag 0x20 writes only the first page of the chain.
  auto onePage = WriteWith(DcxWrite, a.image, {1}, 0x20);
  EXPECT_EQ(CountPages(ReadWith(DcxRead, onePage.bytes).image), 1);
  // An offset past the end, and a table without pages.
  std::vector<uint8_t> bad = {0xB1, 0x68, 0xDE, 0x3A, 0xFF, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(ReadWith(DcxRead, bad).error, kErrInvalidData);
  // An offset of 0 ends the table before any page.
  bad[4] = 0;
  EXPECT_EQ(ReadWith(DcxRead, bad).error, kErrInvalidData);
}

// Replaces every occurrence of each key, one key at a time in the order given.
std::string substitute(std::string cmd, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [key, value] : values)
    for (size_t at; (at = cmd.find(key)) != std::string::npos;) cmd.replace(at, key.size(), value);
  return cmd;
}

// ImageMagick 6.9.11 shows 1-bit PCX files of other programs inverted;
// netpbm and Pillow take them as black and white, as we do.
TEST(PcxCrossCheck, ReadsPeerFiles) {
  if (!test::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not installed";
  test::TempDir tmp;
  const std::string src = tmp.file("src.png"), ppm = tmp.file("src.ppm");
  // Makes a 35x12 plasma picture with a fixed seed, plus a PPM copy of it for the netpbm commands.
  ASSERT_EQ(test::RunCommand("convert -seed 3 -size 35x12 plasma:fractal '" + src + "' && convert '" + src + "' '" +
                             ppm + "'"),
            0);
  std::vector<std::string> commands = {
      "convert '%s' '%o'",
      "convert '%s' -type Palette '%o'",
      "convert '%s' -monochrome '%o'",
      "convert '%s' -alpha set -channel A -fx 0.5 '%o'",
      "ppmtopcx -24bit '%p' > '%o'",
      "ppmtopcx -8bit '%p' > '%o'",
      "pnmquant 16 '%p' | ppmtopcx > '%o'",
      "pnmquant 16 '%p' | ppmtopcx -packed > '%o'",
      "pnmquant 4 '%p' | ppmtopcx -packed > '%o'",
      "pnmquant 8 '%p' | ppmtopcx -planes 3 > '%o'",
      "pnmquant 4 '%p' | ppmtopcx -planes 2 > '%o'",
      "ppmtopgm '%p' | pgmtopbm | ppmtopcx > '%o'",
  };
  if (test::HavePillow())
    for (const char* mode : {"1", "L", "P", "RGB"})
      commands.push_back(std::string("/usr/bin/python3 -c \"from PIL import Image; Image.open('%s').convert('") + mode +
                         "').save('%o', format='PCX')\"");
  int n = 0;
  for (std::string cmd : commands) {
    const std::string out = tmp.file("peer" + std::to_string(n++) + ".pcx");
    cmd = substitute(cmd, {{"%s", src}, {"%p", ppm}, {"%o", out}});
    ASSERT_EQ(test::RunCommand(cmd + " 2>/dev/null"), 0) << cmd;
    auto ours = ReadWith(PcxRead, test::ReadFileBytes(out));
    ASSERT_TRUE(ours.image) << cmd << " error " << ours.error;
    const auto mine = test::Rgba(ours.image);
    // Pillow-made files are compared with Pillow's own decoding. Every other file except the 1-bit
    // netpbm one is compared with ImageMagick's decoding.
    if (cmd.find("python3") != std::string::npos) {
      EXPECT_EQ(test::MaxDiff(mine, test::PillowRgba(out)), 0) << cmd;
    } else if (cmd.find("pgmtopbm") == std::string::npos) {
      EXPECT_EQ(test::MaxDiff(mine, test::MagickRgba(out)), 0) << cmd;
    }
    if (test::HaveProgram("pcxtoppm") && cmd.find("alpha") == std::string::npos) {
      EXPECT_EQ(test::MaxDiff(mine, test::ToolRgba("pcxtoppm", out)), 0) << cmd << " netpbm";
    }
  }
  // A DCX of two pages made by ImageMagick.
  const std::string dcx = tmp.file("peer.dcx");
  // Writes a two-page DCX: the source picture and then a flipped copy of it.
  ASSERT_EQ(test::RunCommand("convert '" + src + "' -flip '" + src + "' '" + dcx + "'"), 0);
  auto pages = ReadWith(DcxRead, test::ReadFileBytes(dcx));
  ASSERT_TRUE(pages.image);
  ASSERT_EQ(CountPages(pages.image), 2);
  EXPECT_EQ(test::MaxDiff(test::Rgba(pages.image), test::MagickRgba(dcx)), 0);
}

TEST(PcxCrossCheck, PeersReadOurFiles) {
  if (!test::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick not installed";
  test::TempDir tmp;
  int n = 0;
  for (const Variant& v : kVariants)
    for (int rle = 0; rle < 2; ++rle) {
      test::Loaded img;
      // The width is 27, which is odd, so each written line needs padding.
      img.image = test::RandomImage(27, 5, v.key, 21, v.grey, v.alpha);
      for (int32_t x = 0; x < 20; ++x) SetPixel(img.image, x, 1, GetPixel(img.image, 0, 1));
      auto w = WriteWith(PcxWrite, img.image, {rle});
      ASSERT_EQ(w.result, 1);
      const std::string path = tmp.file("ours" + std::to_string(n++) + ".pcx");
      test::WriteFileBytes(path, w.bytes);
      const auto expected = test::Rgba(img.image);
      // 1-bit files are not compared with ImageMagick.
      if (v.key != 1) {
        EXPECT_EQ(test::MaxDiff(test::MagickRgba(path), expected), 0) << v.key << " rle " << rle << " ImageMagick";
      }
      // Pillow and netpbm read run-length files only.
      if (test::HavePillow() && v.key != 32 && v.key != 4 && rle) {
        EXPECT_EQ(test::MaxDiff(test::PillowRgba(path), expected), 0) << v.key << " rle " << rle << " Pillow";
      }
      if (test::HaveProgram("pcxtoppm") && v.key != 32 && rle) {
        EXPECT_EQ(test::MaxDiff(test::ToolRgba("pcxtoppm", path), expected), 0) << v.key << " rle " << rle << " netpbm";
      }
    }
  // Our DCX in ImageMagick and Pillow.
  test::Loaded page;
  // A single-page 24-bit DCX, written with default options.
  page.image = test::RandomImage(9, 4, 24, 5);
  auto w = WriteWith(DcxWrite, page.image);
  const std::string path = tmp.file("ours.dcx");
  test::WriteFileBytes(path, w.bytes);
  EXPECT_EQ(test::MaxDiff(test::MagickRgba(path), test::Rgba(page.image)), 0);
  if (test::HavePillow()) {
    EXPECT_EQ(test::MaxDiff(test::PillowRgba(path), test::Rgba(page.image)), 0);
  }
}

}  // namespace
}  // namespace lmx
