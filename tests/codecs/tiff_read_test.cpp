// TIFF reading: files made by tiffcp (every compression and layout),
// ImageMagick and libtiff itself, decoded and compared with tiff2rgba's or
// Pillow's reading; depth rules, page selection, the aspect correction, the
// 16-bit grey stretch, alpha, palettes, damaged input and the Exif block.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "codecs/tiff.h"
#include "core/pipeline.h"
#include "metadata/exif_format.h"
#include "metadata/exif_orientation.h"

namespace lmx {
namespace {

using test::HaveProgram;
using test::Loaded;
using test::ReadFileBytes;
using test::ReadWith;
using test::RunCommand;
using test::TempDir;
using test::WriteFileBytes;

constexpr const char* kPython = "/usr/bin/python3";

// RGBA of one page by ImageMagick (through tiff2rgba first when asked, so
// that libtiff's own conversion is the reference).
std::vector<uint8_t> referenceRgba(const TempDir& tmp, const std::string& path, bool viaTiff2rgba, int page = 0) {
  // The same temporary names are reused on every call, so any earlier result is deleted first; a
  // command that writes nothing then cannot leave an old file to be read as this page's reference.
  std::string src = path;
  if (viaTiff2rgba) {
    src = tmp.file("ref.tif");
    std::remove(src.c_str());
    // The copy is written uncompressed, so ImageMagick reads pixels that libtiff has already
    // turned into RGBA rather than decoding the original compression itself.
    if (RunCommand("tiff2rgba -c none '" + path + "' '" + src + "' 2>/dev/null") != 0) return {};
  }
  const std::string out = tmp.file("ref.rgba");
  std::remove(out.c_str());
  // The page index goes in ImageMagick's [n] suffix, and -alpha on forces four 8-bit samples per
  // pixel even for opaque or grey pages, so the output is width × height × 4 bytes.
  if (RunCommand("convert '" + src + "[" + std::to_string(page) + "]' -alpha on -depth 8 rgba:'" + out +
                 "' 2>/dev/null") != 0)
    return {};
  return ReadFileBytes(out);
}

int maxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // A size mismatch returns 1000, which is above any possible byte difference (at most 255), so
  // every tolerance check fails rather than comparing pixels that do not line up.
  if (a.size() != b.size()) return 1000;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

Loaded readFile(const std::string& path, uint32_t flags = 0, const std::vector<int32_t>& options = {}) {
  // kLoadReadOptions is added only when options are given, so a plain call passes flags unchanged
  // and no option list is consulted.
  return ReadWith(TiffRead, ReadFileBytes(path), flags | (options.empty() ? 0 : kLoadReadOptions), nullptr, options);
}

void requireTools() {
  if (!HaveProgram("tiffcp") || !HaveProgram("convert") || !HaveProgram("tiff2rgba"))
    GTEST_FAIL() << "libtiff-tools and imagemagick are needed (scripts/deps.sh installs them)";
}

// A TIFF written by libtiff with the fields and raw rows a test chooses.
bool writeTiff(const std::string& path, const std::function<void(TIFF*)>& fields, uint32_t rows,
               const std::function<std::vector<uint8_t>(uint32_t)>& row, const char* mode = "w") {
  TIFF* t = TIFFOpen(path.c_str(), mode);
  if (!t) return false;
  // The callback runs before any scanline is written because libtiff needs the width, sample
  // layout and photometric fields to size each row.
  fields(t);
  bool ok = true;
  // Writing stops at the first failed scanline, but TIFFClose still runs, so the handle is
  // released on both paths.
  for (uint32_t y = 0; y < rows && ok; ++y) {
    std::vector<uint8_t> r = row(y);
    ok = TIFFWriteScanline(t, r.data(), y, 0) >= 0;
  }
  TIFFClose(t);
  return ok;
}

void basicFields(TIFF* t, uint32_t w, uint32_t h, uint16_t bps, uint16_t spp, uint16_t photometric) {
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // Four rows per strip gives the small test images more than one strip; a 4-row picture has
  // exactly one.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
}

class TiffFixtures : public ::testing::Test {
 protected:
  void SetUp() override {
    requireTools();
    colour_ = tmp_.file("colour.tif");
    bilevel_ = tmp_.file("bilevel.tif");
    // Fixed seeds make both 45×29 plasma pictures identical on every run; they are stored
    // uncompressed so each later tiffcp or convert call is the only step that adds a compression
    // or layout.
    ASSERT_EQ(RunCommand("convert -seed 5 -size 45x29 plasma:fractal -type TrueColor -depth 8 -compress none '" + colour_ +
                         "' 2>/dev/null"),
              0);
    ASSERT_EQ(RunCommand("convert -seed 9 -size 45x29 plasma:fractal -monochrome -depth 1 -compress none '" +
                         bilevel_ + "' 2>/dev/null"),
              0);
  }
  TempDir tmp_;
  std::string colour_, bilevel_;
};

// --- every compression and layout tiffcp makes ---

struct TiffcpCase {
  const char* name;
  bool bilevel;
  const char* args;
  // kind is the value GetCompressionKind must report; the lzma and zstd cases expect
  // kCompressNone.
  int32_t kind;
};

const TiffcpCase kTiffcpCases[] = {
    {"none", false, "-c none", kCompressNone},
    {"lzw", false, "-c lzw", kCompressLzw},
    {"lzw_predictor", false, "-c lzw:2", kCompressLzw},
    {"packbits", false, "-c packbits", kCompressPackbits},
    {"zip", false, "-c zip", kCompressDeflate},
    {"zip_predictor", false, "-c zip:2", kCompressDeflate},
    {"jpeg_ycbcr_420", false, "-c jpeg", kCompressJpeg},
    {"jpeg_rgb", false, "-c jpeg:r:90", kCompressJpeg},
    {"lzma", false, "-c lzma", kCompressNone},
    {"zstd", false, "-c zstd", kCompressNone},
    {"webp", false, "-c webp", kCompressVp8},
    {"planar_lzw", false, "-p separate -c lzw", kCompressLzw},
    {"planar_single_strip", false, "-p separate -c zip -r 1000", kCompressDeflate},
    {"tiled_zip", false, "-t -w 16 -l 16 -c zip", kCompressDeflate},
    {"tiled_planar_packbits", false, "-t -w 32 -l 16 -p separate -c packbits", kCompressPackbits},
    {"tiled_jpeg", false, "-t -w 16 -l 16 -c jpeg", kCompressJpeg},
    {"bigtiff_lzw", false, "-8 -c lzw", kCompressLzw},
    {"bigtiff_tiled", false, "-8 -t -w 16 -l 16 -c none", kCompressNone},
    {"g3", true, "-c g3", kCompressFax3},
    {"g3_2d", true, "-c g3:2d:fill", kCompressFax3},
    {"g4", true, "-c g4", kCompressFax4},
    {"bilevel_packbits", true, "-c packbits", kCompressPackbits},
    {"bilevel_lzw", true, "-c lzw", kCompressLzw},
    {"jbig", true, "-c jbig", kCompressJbig},
    {"bilevel_tiled", true, "-t -w 16 -l 16 -c g4", kCompressFax4},
};

class TiffcpTest : public TiffFixtures, public ::testing::WithParamInterface<TiffcpCase> {};

TEST_P(TiffcpTest, DecodesAsTiff2rgba) {
  const TiffcpCase& c = GetParam();
  const std::string out = tmp_.file(std::string(c.name) + ".tif");
  // The bilevel cases start from the 1-bit picture, because the fax and JBIG codecs take only
  // one-bit data.
  ASSERT_EQ(RunCommand("tiffcp " + std::string(c.args) + " '" + (c.bilevel ? bilevel_ : colour_) + "' '" + out +
                       "' 2>/dev/null"),
            0)
      << "tiffcp " << c.args;
  Loaded l = readFile(out);
  ASSERT_NE(l.image, nullptr) << "error " << l.error;
  EXPECT_EQ(l.error, 0);
  EXPECT_EQ(ImageWidth(l.image), 45);
  EXPECT_EQ(ImageHeight(l.image), 29);
  // Depth key 1 is expected for the bilevel source and 24 for the colour one, whatever compression
  // or tiling was applied.
  EXPECT_EQ(GetDepthKey(l.image), c.bilevel ? 1 : 24);
  EXPECT_EQ(GetCompressionKind(l.image), c.kind);
  const std::vector<uint8_t> ref = referenceRgba(tmp_, out, true);
  ASSERT_FALSE(ref.empty());
  // Tolerance is zero: every compression, including JPEG, must decode to exactly the bytes
  // libtiff's tiff2rgba gives.
  EXPECT_EQ(maxDifference(test::Rgba(l.image), ref), 0);
}

INSTANTIATE_TEST_SUITE_P(Compressions, TiffcpTest, ::testing::ValuesIn(kTiffcpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- files ImageMagick makes ---

struct MagickCase {
  const char* name;
  const char* args;
  int32_t depth;
  // Largest allowed difference per byte; 1 leaves room for rounding when 16-bit or floating-point
  // samples are reduced to 8 bits.
  int tolerance;  // against the reference
  bool viaTiff2rgba;
};

const MagickCase kMagickCases[] = {
    {"tiled", "-define tiff:tile-geometry=16x16 -compress lzw", 24, 0, true},
    {"planar", "-interlace plane -compress zip", 24, 0, true},
    {"cmyk", "-colorspace CMYK -compress lzw", 24, 0, true},
    {"cmyk_planar", "-colorspace CMYK -interlace plane", 24, 0, true},
    {"rgb16", "-depth 16 -compress zip", 24, 1, true},
    {"float32_zip", "-define quantum:format=floating-point -depth 32 -compress zip", 24, 1, false},
    {"float16_lzw", "-define quantum:format=floating-point -depth 16 -compress lzw", 24, 1, false},
    {"float64_zip", "-define quantum:format=floating-point -depth 64 -compress zip", 24, 1, false},
    {"jpeg", "-compress jpeg -quality 90", 24, 0, true},
    {"grey8", "-colorspace Gray -compress lzw", 8, 0, true},
    {"grey4", "-colorspace Gray -depth 4", 4, 0, true},
};

class MagickTest : public TiffFixtures, public ::testing::WithParamInterface<MagickCase> {};

TEST_P(MagickTest, DecodesAsReference) {
  const MagickCase& c = GetParam();
  const std::string out = tmp_.file(std::string(c.name) + ".tif");
  ASSERT_EQ(RunCommand("convert '" + colour_ + "' " + c.args + " '" + out + "' 2>/dev/null"), 0);
  Loaded l = readFile(out);
  ASSERT_NE(l.image, nullptr) << "error " << l.error;
  EXPECT_EQ(l.error, 0);
  // For example, 16-bit RGB still gets depth key 24 and four-bit grey keeps 4, so the depth
  // follows the kind of picture, not the stored sample width.
  EXPECT_EQ(GetDepthKey(l.image), c.depth);
  // Float samples are compared with the picture they were made from.
  const std::vector<uint8_t> ref = c.viaTiff2rgba ? referenceRgba(tmp_, out, true) : referenceRgba(tmp_, colour_, false);
  ASSERT_FALSE(ref.empty());
  EXPECT_LE(maxDifference(test::Rgba(l.image), ref), c.tolerance);
}

INSTANTIATE_TEST_SUITE_P(Layouts, MagickTest, ::testing::ValuesIn(kMagickCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TiffFixtures, MultiPageFileGivesEveryPageAndSelections) {
  const std::string out = tmp_.file("multi.tif");
  // The three pages are the colour picture, the bilevel picture and a grey copy of the colour one,
  // all LZW-compressed.
  ASSERT_EQ(RunCommand("convert '" + colour_ + "' '" + bilevel_ + "' \\( '" + colour_ +
                       "' -colorspace Gray \\) -compress lzw '" + out + "' 2>/dev/null"),
            0);
  {
    Loaded l = readFile(out);
    ASSERT_NE(l.image, nullptr);
    ASSERT_EQ(CountPages(l.image), 3);
    // kReadMorePages is expected even though all three pages were read here.
    EXPECT_TRUE(l.resultFlags & kReadMorePages);
    for (int p = 0; p < 3; ++p)
      EXPECT_EQ(maxDifference(test::Rgba(PageAt(l.image, p)), referenceRgba(tmp_, out, false, p)), 0) << "page " << p;
  }
  {
    Loaded l = readFile(out, kLoadFirstImage);
    ASSERT_NE(l.image, nullptr);
    EXPECT_EQ(CountPages(l.image), 1);
    // Only the first page is built, and the flag says the file has more.
    EXPECT_TRUE(l.resultFlags & kReadMorePages);
  }
  {
    // Directory 2 only: the third page.
    Loaded l = readFile(out, 0, {int32_t(kTiffSelectOne), 2});
    ASSERT_NE(l.image, nullptr);
    EXPECT_EQ(CountPages(l.image), 1);
    EXPECT_EQ(GetDepthKey(l.image), 8);
    EXPECT_EQ(maxDifference(test::Rgba(l.image), referenceRgba(tmp_, out, false, 2)), 0);
  }
  {
    // Directory 1 (the bilevel page) is asked for first and 0 (colour) second, so the returned
    // pages follow the list order: depth 1 then depth 24. Index 7 is past the third directory.
    const std::vector<uint16_t> list = {1, 0, 7};
    LoadRequest req{};
    const std::vector<uint8_t> bytes = ReadFileBytes(out);
    req.source = bytes.data();
    req.sourceSize = uint32_t(bytes.size());
    SetTiffPageList(&req, list.data(), uint32_t(list.size()));
    // The same flag readFile adds when it has options is passed here, so the request's page list
    // is used.
    ImageRecord* img = TiffRead(nullptr, &req, kLoadReadOptions);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(CountPages(img), 2);
    EXPECT_EQ(GetDepthKey(img), 1);
    EXPECT_EQ(GetDepthKey(PageAt(img, 1)), 24);
    // The missing directory leaves an error code, yet the two pages found are still returned.
    EXPECT_EQ(req.error, kErrInvalidData);  // directory 7 does not exist
    FreeImage(img);
  }
}

TEST_F(TiffFixtures, FaxAt204By98GetsSquarePixels) {
  const std::string png = tmp_.file("fax.png"), fax = tmp_.file("fax.tif");
  // 24 columns by 1000 rows, made monochrome so that it can be stored as a fax.
  ASSERT_EQ(RunCommand("convert -seed 2 -size 24x1000 plasma:fractal -monochrome '" + png + "' 2>/dev/null"), 0);
  ASSERT_EQ(RunCommand("convert '" + png + "' -depth 1 -density 204x98 -units PixelsPerInch -compress Fax '" + fax +
                       "' 2>/dev/null"),
            0);
  Loaded l = readFile(fax);
  ASSERT_NE(l.image, nullptr);
  // The 1000 stored rows are stretched by 204/98 so pixels come out square: floor(1000 × 204 / 98)
  // = 2081 rows.
  EXPECT_EQ(ImageHeight(l.image), 2081);
  EXPECT_EQ(GetCompressionKind(l.image), kCompressFax3);
  Point dpi{};
  ASSERT_TRUE(GetResolution(l.image, &dpi));
  EXPECT_EQ(dpi.x, 204);
  // The stored resolution is still reported as written, even though the height was corrected.
  EXPECT_EQ(dpi.y, 98);
  const std::vector<uint8_t> ref = referenceRgba(tmp_, fax, true);
  ASSERT_EQ(ref.size(), size_t(24) * 1000 * 4);
  const std::vector<uint8_t> ours = test::Rgba(l.image);
  for (uint64_t i = 0; i < 1000; ++i) {
    // File row i covers page rows floor(i × 204 / 98) up to floor((i + 1) × 204 / 98), capped at
    // 2081. Row 0 gives rows 0–1; row 999 gives 203796/98 → 2079 up to 204000/98 → 2081, so rows
    // 2079–2080.
    const uint64_t first = i * 204 / 98, last = std::min<uint64_t>((i + 1) * 204 / 98, 2081);
    // Since 204/98 is just over 2, every file row must repeat at least twice.
    ASSERT_GE(last - first, 2u);
    for (uint64_t p = first; p < last; ++p)
      ASSERT_EQ(0, std::memcmp(&ours[p * 24 * 4], &ref[i * 24 * 4], 24 * 4)) << "file row " << i << " page row " << p;
  }
}

TEST(TiffRead, SixteenBitGreyIsStretchedFromItsRange) {
  TempDir tmp;
  for (uint16_t photometric : {PHOTOMETRIC_MINISBLACK, PHOTOMETRIC_MINISWHITE}) {
    const std::string path = tmp.file("grey16.tif");
    ASSERT_TRUE(writeTiff(
        path, [&](TIFF* t) { basicFields(t, 3, 2, 16, 1, photometric); }, 2, [](uint32_t y) {
          // The range is 1000 to 3000. Each value maps to (v − 1000) × 255 / 2000, truncated: 2000
          // → 127, 1500 → 63, 2500 → 191, 3000 → 255.
          const uint16_t v[2][3] = {{1000, 2000, 3000}, {1500, 1000, 2500}};
          std::vector<uint8_t> r(6);
          std::memcpy(r.data(), v[y], 6);
          return r;
        }));
    Loaded l = readFile(path);
    ASSERT_NE(l.image, nullptr);
    ASSERT_EQ(GetDepthKey(l.image), 8);
    const uint8_t want[2][3] = {{0, 127, 255}, {63, 0, 191}};
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) {
        // The low eight bits of the colour carry the grey level being checked.
        const uint32_t g = GetColour(l.image, x, y) & 0xFF;
        // With min-is-white the same stretch is inverted, so 1000 becomes 255 and 3000 becomes 0.
        EXPECT_EQ(g, photometric == PHOTOMETRIC_MINISWHITE ? 255u - want[y][x] : want[y][x]) << x << "," << y;
      }
  }
}

TEST(TiffRead, PaletteOfEightAndSixteenBitComponents) {
  TempDir tmp;
  for (int wide = 0; wide < 2; ++wide) {
    const std::string path = tmp.file("pal.tif");
    std::vector<uint16_t> r(256), g(256), b(256);
    for (int i = 0; i < 256; ++i) {
      // A scale of 257 maps 255 to 65535, so the wide map holds the same colours at 16-bit
      // precision.
      const int scale = wide ? 257 : 1;
      r[i] = uint16_t(i * scale);
      g[i] = uint16_t((255 - i) * scale);
      b[i] = uint16_t((i * 7 % 256) * scale);
    }
    // Dark entries of a 16-bit map stay dark: the whole map decides.
    if (wide) r[1] = g[1] = b[1] = 200;
    ASSERT_TRUE(writeTiff(
        path,
        [&](TIFF* t) {
          basicFields(t, 4, 1, 8, 1, PHOTOMETRIC_PALETTE);
          TIFFSetField(t, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        },
        1, [](uint32_t) { return std::vector<uint8_t>{0, 1, 100, 255}; }));
    Loaded l = readFile(path);
    ASSERT_NE(l.image, nullptr);
    ASSERT_EQ(GetDepthKey(l.image), 8);
    // Entry 100 is red 100, green 255 − 100 = 155 and blue 700 mod 256 = 188, with red in bits
    // 16–23 and blue in the low byte.
    EXPECT_EQ(GetColour(l.image, 2, 0), (100u << 16) | (155u << 8) | (700 % 256));
    // Entry 255 is red 255, green 0 and blue 1785 mod 256 = 249.
    EXPECT_EQ(GetColour(l.image, 3, 0), (255u << 16) | 0u | (255 * 7 % 256));
    EXPECT_EQ(GetColour(l.image, 1, 0), wide ? 0u : (1u << 16) | (254u << 8) | 7u);
  }
}

TEST(TiffRead, AlphaKindsAndUnassociatedDepth) {
  TempDir tmp;
  struct Case {
    int extra;  // -1: no ExtraSamples tag
    uint8_t stored[4];
    uint8_t want[4];
  };
  const Case cases[] = {
      {EXTRASAMPLE_UNASSALPHA, {200, 100, 50, 128}, {200, 100, 50, 128}},
      {EXTRASAMPLE_ASSOCALPHA, {100, 50, 25, 128}, {199, 100, 50, 128}},
      {-1, {100, 50, 25, 128}, {199, 100, 50, 128}},
  };
  for (const Case& c : cases) {
    const std::string path = tmp.file("rgba.tif");
    ASSERT_TRUE(writeTiff(
        path,
        [&](TIFF* t) {
          basicFields(t, 1, 1, 8, 4, PHOTOMETRIC_RGB);
          if (c.extra >= 0) {
            const uint16_t e[1] = {uint16_t(c.extra)};
            TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, e);
          }
        },
        1, [&](uint32_t) { return std::vector<uint8_t>(c.stored, c.stored + 4); }));
    Loaded l = readFile(path);
    ASSERT_NE(l.image, nullptr);
    // Depth key 32 and alpha transparency are expected in all three cases, including when the
    // alpha was un-premultiplied.
    EXPECT_EQ(GetDepthKey(l.image), 32);
    EXPECT_EQ(l.image->transparencyMode, kTransAlpha);
    const std::vector<uint8_t> px = test::Rgba(l.image);
    EXPECT_EQ(px, std::vector<uint8_t>(c.want, c.want + 4)) << "extra " << c.extra;
  }
  // An extra sample of no stated meaning is left out.
  const std::string path = tmp.file("rgbx.tif");
  ASSERT_TRUE(writeTiff(
      path,
      [&](TIFF* t) {
        basicFields(t, 1, 1, 8, 4, PHOTOMETRIC_RGB);
        const uint16_t e[1] = {EXTRASAMPLE_UNSPECIFIED};
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, e);
      },
      1, [](uint32_t) { return std::vector<uint8_t>{1, 2, 3, 4}; }));
  Loaded l = readFile(path);
  ASSERT_NE(l.image, nullptr);
  // The unspecified fourth sample is dropped, so the picture is plain 24-bit and keeps samples 1,
  // 2, 3.
  EXPECT_EQ(GetDepthKey(l.image), 24);
  EXPECT_EQ(GetColour(l.image, 0, 0) & 0xFFFFFF, 0x010203u);
}

TEST(TiffRead, SubsampledYcbcrWithoutJpegAsTiff2rgba) {
  if (!HaveProgram("tiff2rgba") || !HaveProgram("convert")) GTEST_FAIL() << "libtiff-tools and imagemagick needed";
  TempDir tmp;
  const std::string path = tmp.file("ycbcr.tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  basicFields(t, 6, 4, 8, 3, PHOTOMETRIC_YCBCR);
  TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, 2, 2);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
  // 3 x 2 blocks of four luma samples, then blue and red difference.
  std::vector<uint8_t> raw;
  // With 2×2 subsampling, the 6×4 picture is 3 × 2 = 6 blocks of six bytes (four luma, Cb, Cr), 36
  // bytes in all. The single strip covers all four rows.
  for (int b = 0; b < 6; ++b) raw.insert(raw.end(), {uint8_t(30 + 30 * b), uint8_t(40 + 30 * b), uint8_t(50 + b),
                                                     uint8_t(60 + b), uint8_t(90 + 15 * b), uint8_t(170 - 12 * b)});
  // A raw strip is stored exactly as given, with no encoding by libtiff, so the reader must take
  // apart the packed block order itself.
  ASSERT_EQ(TIFFWriteRawStrip(t, 0, raw.data(), tmsize_t(raw.size())), tmsize_t(raw.size()));
  TIFFClose(t);
  Loaded l = readFile(path);
  ASSERT_NE(l.image, nullptr) << l.error;
  EXPECT_EQ(GetDepthKey(l.image), 24);
  EXPECT_EQ(maxDifference(test::Rgba(l.image), referenceRgba(tmp, path, true)), 0);
}

TEST(TiffRead, ResolutionExtremes) {
  TempDir tmp;
  struct Case {
    float x, y;
    int32_t height;  // -1: refused as too large
    bool resolution;
  };
  const Case cases[] = {
      {300, 150, 8, true},     // twice as tall
      {100, 300, 1, true},     // a third as tall (rows dropped)
      {1, 0.5f, 4, false},     // the vertical value truncates to 0
      {0.5f, 300, 4, false},   // so does the horizontal one
      {2e9f, 1, -1, true},     // a page of eight billion rows
      {4, 1e9f, 4, true},      // ratio truncated to zero rows: no correction
  };
  for (const Case& c : cases) {
    const std::string path = tmp.file("res.tif");
    ASSERT_TRUE(writeTiff(
        path,
        [&](TIFF* t) {
          basicFields(t, 2, 4, 8, 1, PHOTOMETRIC_MINISBLACK);
          TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
          TIFFSetField(t, TIFFTAG_XRESOLUTION, c.x);
          TIFFSetField(t, TIFFTAG_YRESOLUTION, c.y);
        },
        4, [](uint32_t y) { return std::vector<uint8_t>{uint8_t(y * 50), uint8_t(y * 50 + 1)}; }));
    Loaded l = readFile(path);
    // A refused page yields no image at all, only the size error.
    if (c.height < 0) {
      EXPECT_EQ(l.image, nullptr);
      EXPECT_EQ(l.error, kErrSize);
      continue;
    }
    ASSERT_NE(l.image, nullptr) << c.x << "/" << c.y;
    EXPECT_EQ(ImageHeight(l.image), c.height) << c.x << "/" << c.y;
    Point dpi{};
    // A resolution that truncates to zero is not reported, and it also blocks the aspect
    // correction.
    EXPECT_EQ(GetResolution(l.image, &dpi) != 0, c.resolution) << c.x << "/" << c.y;
  }
}

TEST(TiffRead, CentimetreResolutionIsConverted) {
  TempDir tmp;
  const std::string path = tmp.file("cm.tif");
  ASSERT_TRUE(writeTiff(
      path,
      [&](TIFF* t) {
        basicFields(t, 1, 1, 8, 1, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_CENTIMETER);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 100.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 100.0f);
      },
      1, [](uint32_t) { return std::vector<uint8_t>{7}; }));
  Loaded l = readFile(path);
  ASSERT_NE(l.image, nullptr);
  Point dpi{};
  ASSERT_TRUE(GetResolution(l.image, &dpi));
  // Per-centimetre values are turned into per-inch ones: 100 × 2.54 = 254.
  EXPECT_EQ(dpi.x, 254);
  EXPECT_EQ(dpi.y, 254);
}

TEST(TiffRead, UnsupportedKindsAreReportedPerDirectory) {
  TempDir tmp;
  const std::string path = tmp.file("kinds.tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  // CIE L*a*b*: not a kind we read.
  basicFields(t, 1, 1, 8, 3, PHOTOMETRIC_CIELAB);
  std::vector<uint8_t> row = {1, 2, 3};
  TIFFWriteScanline(t, row.data(), 0, 0);
  // TIFFWriteDirectory closes each directory, so the next basicFields call fills a new one; the
  // last one is written by TIFFClose.
  TIFFWriteDirectory(t);
  // Separated with three samples: no depth for it.
  basicFields(t, 1, 1, 8, 3, PHOTOMETRIC_SEPARATED);
  TIFFWriteScanline(t, row.data(), 0, 0);
  TIFFWriteDirectory(t);
  basicFields(t, 1, 1, 8, 1, PHOTOMETRIC_MINISBLACK);
  TIFFWriteScanline(t, row.data(), 0, 0);
  TIFFClose(t);
  Loaded l = readFile(path);
  ASSERT_NE(l.image, nullptr);
  // The two directories of unreadable kinds are skipped rather than failing the file, so only the
  // grey page is returned.
  EXPECT_EQ(CountPages(l.image), 1);
  EXPECT_EQ(GetDepthKey(l.image), 8);
  EXPECT_EQ(l.error, kErrColour);  // the last code recorded stays
}

TEST(TiffRead, HeaderOnlyAndBudget) {
  TempDir tmp;
  const std::string path = tmp.file("big.tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  // 30000 × 30000 is nine hundred million pixels, held in one strip of two PackBits bytes so the
  // file stays tiny.
  basicFields(t, 30000, 30000, 1, 1, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 30000u);
  uint8_t raw[2] = {0x81, 0};
  TIFFWriteRawStrip(t, 0, raw, 2);
  TIFFClose(t);
  Loaded header = readFile(path, kLoadHeaderOnly);
  ASSERT_NE(header.image, nullptr);
  EXPECT_EQ(ImageWidth(header.image), 30000);
  // A header-only read gives dimensions but allocates no pixels, so it is not limited by the pixel
  // budget.
  EXPECT_EQ(header.image->pixels, nullptr);
  SetLoadPixelBudget(1000000);
  Loaded full = readFile(path);
  // The global budget is restored before the checks, so tests that run later see the default.
  SetLoadPixelBudget(kDefaultLoadPixelBudget);
  // One million pixels is far below nine hundred million, so the full read is refused with
  // kErrSize.
  EXPECT_EQ(full.image, nullptr);
  EXPECT_EQ(full.error, kErrSize);
}

TEST_F(TiffFixtures, DamagedFilesNeverCrash) {
  const std::string lzw = tmp_.file("lzw.tif");
  ASSERT_EQ(RunCommand("tiffcp -c lzw -r 4 '" + colour_ + "' '" + lzw + "'"), 0);
  const std::vector<uint8_t> whole = ReadFileBytes(lzw);
  // Cut anywhere: the reader returns what it can and never faults.
  for (size_t cut : {size_t(0), size_t(4), size_t(8), size_t(20), whole.size() / 3, whole.size() / 2,
                     whole.size() - 40, whole.size() - 1}) {
    // The cuts include 0 bytes, a bare header, and points inside the strips and the directory;
    // std::min keeps each cut within the file.
    std::vector<uint8_t> part(whole.begin(), whole.begin() + std::min(cut, whole.size()));
    Loaded l = ReadWith(TiffRead, part);
    if (!l.image) {
      // No image must come with a non-zero error code; a partial image is also accepted.
      EXPECT_NE(l.error, 0);
    }
  }
  // Bytes flipped inside the strips: rows fail but decoding goes on.
  std::vector<uint8_t> broken = whole;
  // Every seventh byte from 16 to below 400 is flipped, and the last 300 bytes are left untouched.
  for (size_t i = 16; i + 300 < broken.size() && i < 400; i += 7) broken[i] ^= 0x5A;
  Loaded l = ReadWith(TiffRead, broken);
  if (l.image) {
    EXPECT_EQ(ImageWidth(l.image), 45);
  }
  // An IFD pointing at itself.
  std::vector<uint8_t> loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 8, 0, 0, 0};
  Loaded looped = ReadWith(TiffRead, loop);
  EXPECT_EQ(looped.image, nullptr);
  EXPECT_NE(looped.error, 0);
}

TEST(TiffRead, EmbeddedJpegRangeIsChecked) {
  TempDir tmp;
  const std::string path = tmp.file("ojpeg.tif");
  // A hand-made old-style JPEG directory whose strip runs past the end.
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    // Builds one 12-byte little-endian directory entry: tag, type, count and value (or offset).
    const uint8_t e[12] = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(type), 0, uint8_t(count), uint8_t(count >> 8),
                           uint8_t(count >> 16), uint8_t(count >> 24), uint8_t(value), uint8_t(value >> 8),
                           uint8_t(value >> 16), uint8_t(value >> 24)};
    f.insert(f.end(), e, e + 12);
  };
  f.insert(f.end(), {9, 0});
  // Width and length are 8 and 8 bits per sample; compression 6 is old-style JPEG; the strip
  // starts at 200 and claims 100000 bytes, with 8 rows per strip.
  entry(256, 3, 1, 8);
  entry(257, 3, 1, 8);
  entry(258, 3, 1, 8);
  entry(259, 3, 1, 6);
  entry(262, 3, 1, 1);
  entry(273, 4, 1, 200);
  entry(277, 3, 1, 1);
  entry(278, 3, 1, 8);
  entry(279, 4, 1, 100000);
  f.insert(f.end(), {0, 0, 0, 0});
  // The file ends at byte 220, so only 20 of the 100000 claimed strip bytes exist; they begin with
  // the JPEG start-of-image marker.
  f.resize(220, 0);
  f[200] = 0xFF;
  f[201] = 0xD8;
  Loaded l = ReadWith(TiffRead, f);
  // Either outcome passes, as long as an image has the declared width and a failure carries an
  // error code.
  if (l.image) EXPECT_EQ(ImageWidth(l.image), 8);
  else EXPECT_NE(l.error, 0);
  (void)path;
}

TEST(TiffRead, ExifBlockIsRebuilt) {
  TempDir tmp;
  const std::string path = tmp.file("exif.tif");
  TIFF* t = TIFFOpen(path.c_str(), "w");
  ASSERT_NE(t, nullptr);
  // Exif directory first, then the image pointing at it.
  ASSERT_EQ(TIFFCreateEXIFDirectory(t), 0);
  TIFFSetField(t, EXIFTAG_EXPOSURETIME, 0.125);
  TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2024:01:02 03:04:05");
  uint64_t exifAt = 0;
  // TIFFWriteCustomDirectory stores the offset of the Exif directory in exifAt; the main directory
  // then records it in TIFFTAG_EXIFIFD.
  ASSERT_TRUE(TIFFWriteCustomDirectory(t, &exifAt));
  // The custom directory is freed and a new one is created before the image fields are set, so
  // those fields go into a separate main directory.
  TIFFFreeDirectory(t);
  TIFFCreateDirectory(t);
  basicFields(t, 2, 2, 8, 1, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(t, TIFFTAG_MAKE, "Maker");
  TIFFSetField(t, TIFFTAG_SOFTWARE, "Tool 1.0 with a long name");
  TIFFSetField(t, TIFFTAG_EXIFIFD, exifAt);
  std::vector<uint8_t> row = {1, 2};
  TIFFWriteScanline(t, row.data(), 0, 0);
  TIFFWriteScanline(t, row.data(), 1, 0);
  TIFFClose(t);

  Loaded plain = readFile(path);
  ASSERT_NE(plain.image, nullptr);
  // Without kLoadMetadata no Exif block is attached.
  EXPECT_EQ(FindMetadata(plain.image, kMetaExif), nullptr);
  Loaded l = readFile(path, kLoadMetadata);
  ASSERT_NE(l.image, nullptr);
  const MetadataBlock* b = FindMetadata(l.image, kMetaExif);
  ASSERT_NE(b, nullptr);
  // The block is a complete little-endian TIFF header whose first directory is at offset 8.
  EXPECT_EQ(0, std::memcmp(b->data(), "II\x2a\0\x08\0\0\0", 8));
  tiffdetail::ExifEntries e;
  ASSERT_TRUE(tiffdetail::ParseExifBlock(b->data(), b->length, &e));
  // Only Make (271) and Software (305) are carried into the first directory; the image's own
  // layout fields are not.
  ASSERT_EQ(e.first.size(), 2u);
  EXPECT_EQ(e.first[0].tag, 271);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.first[0].value.data())), "Maker");
  EXPECT_EQ(e.first[1].tag, 305);
  bool exposure = false, original = false;
  for (const auto& x : e.exif) {
    if (x.tag == EXIFTAG_EXPOSURETIME && x.type == 5 && x.value.size() == 8) {
      // Only the low two bytes of the numerator and denominator are read; 0.125 is exactly 1/8.
      const uint32_t num = x.value[0] | x.value[1] << 8, den = x.value[4] | x.value[5] << 8;
      exposure = den && double(num) / den == 0.125;
    }
    if (x.tag == EXIFTAG_DATETIMEORIGINAL) original = std::string(reinterpret_cast<const char*>(x.value.data())) == "2024:01:02 03:04:05";
  }
  EXPECT_TRUE(exposure);
  EXPECT_TRUE(original);
  // The rebuilt block is itself a valid TIFF structure libtiff accepts.
  const std::string blockPath = tmp.file("block.tif");
  std::vector<uint8_t> block(b->data(), b->data() + b->length);
  WriteFileBytes(blockPath, block);
  // tiffdump's exit status is the check that libtiff can walk the rebuilt structure.
  EXPECT_EQ(RunCommand("tiffdump '" + blockPath + "' >/dev/null 2>&1"), 0);
}

TEST(TiffRead, ExifRebuildRefusesOversizedCounts) {
  // IFD0 with Make claiming 2^30 rationals and an Exif pointer past the end.
  std::vector<uint8_t> f = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
  // Tag 271 (Make), type 5 (rational), count 0x40000000, which is 2^30 rationals of 8 bytes each.
  const uint8_t make[12] = {15, 1, 5, 0, 0, 0, 0, 0x40, 0, 0, 0, 0};
  // Tag 0x8769 (Exif pointer), type 4 (long), count 1, pointing at offset 65535, beyond the
  // 38-byte buffer.
  const uint8_t exif[12] = {0x69, 0x87, 4, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  f.insert(f.end(), make, make + 12);
  f.insert(f.end(), exif, exif + 12);
  f.insert(f.end(), {0, 0, 0, 0});
  const std::vector<uint8_t> block = tiffdetail::RebuildExifBlock(f.data(), f.size());
  // Neither entry survives; the directory is empty or there is no block.
  if (!block.empty()) {
    tiffdetail::ExifEntries e;
    ASSERT_TRUE(tiffdetail::ParseExifBlock(block.data(), block.size(), &e));
    EXPECT_TRUE(e.first.empty());
    EXPECT_TRUE(e.exif.empty());
  }
}

// Every TIFF of the shared suite (../shared/corpus/tiff) decodes or fails
// cleanly; those libtiff's tiff2rgba converts decode to its pixels.
TEST(TiffConformance, SuiteFilesDecodeAsTiff2rgba) {
  const std::string dir = test::CorpusDir("tiff");
  if (dir.empty()) GTEST_SKIP() << "TIFF suite not present (../shared/corpus/tiff)";
  if (!HaveProgram("tiff2rgba") || !HaveProgram("convert")) GTEST_FAIL() << "libtiff-tools and imagemagick needed";
  TempDir tmp;
  int compared = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".tif" && ext != ".tiff") continue;
    SCOPED_TRACE(e.path().string());
    Loaded l = readFile(e.path().string());
    // Only opaque pictures of 24 bits or more are compared, because these files can fail or carry
    // other kinds the reference does not match.
    if (!l.image || GetDepthKey(l.image) < 24 || l.image->transparencyMode != kTransNone) continue;
    Point dpi{};
    // Unequal resolutions trigger the aspect correction, which changes the height, so such files
    // cannot match tiff2rgba's pixels.
    if (GetResolution(l.image, &dpi) && dpi.x != dpi.y) continue;
    const std::vector<uint8_t> ref = referenceRgba(tmp, e.path().string(), true);
    if (ref.empty()) continue;
    // Tolerance 1 allows rounding differences between the two conversions.
    EXPECT_LE(maxDifference(test::Rgba(l.image), ref), 1);
    ++compared;
  }
  // The count is printed so a run that compares nothing can be seen.
  std::printf("compared %d files\n", compared);
}

}  // namespace
}  // namespace lmx

namespace lmx {
namespace {

// Orientation travels in the Exif block, and the turn it asks for gives the
// picture ImageMagick's -auto-orient gives, for plain and compressed strips.
TEST(TiffRead, OrientationTurnsLikeAutoOrient) {
  if (!test::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick missing";
  TempDir tmp;
  const std::string source = tmp.file("src.ppm");
  // The lime point in a corner of the red-to-blue gradient makes each of the turns look different,
  // and the 7×4 size shows when width and height are swapped.
  ASSERT_EQ(test::RunCommand("convert -size 7x4 gradient:red-blue -fill lime -draw 'point 0,0' '" + source + "'"), 0);
  struct Case { const char* compress; int tolerance; };
  for (const Case c : {Case{"None", 0}, Case{"LZW", 0}, Case{"JPEG", 40}}) {
    // 1 leaves the picture as is, 3 turns it by 180 degrees, and 6 and 8 are quarter turns that
    // swap width and height.
    for (int o : {1, 3, 6, 8}) {
      SCOPED_TRACE(std::string(c.compress) + " orientation " + std::to_string(o));
      const std::string tif = tmp.file(std::string(c.compress) + std::to_string(o) + ".tif");
      const std::string want = tmp.file(std::string(c.compress) + std::to_string(o) + ".png");
      // ImageMagick reads JPEG-compressed TIFFs through libtiff's RGBA
      // path, which already flips by the orientation, and -auto-orient then
      // turns once more; its reference comes from the uncompressed file.
      const std::string plain = tmp.file("plain" + std::to_string(o) + ".tif");
      // tiffset -s 274 writes the Orientation tag. The chain runs its commands in order and stops
      // at the first failure, so a single exit status covers the whole chain.
      ASSERT_EQ(test::RunCommand("convert '" + source + "' -compress " + c.compress + " '" + tif +
                                 "' && tiffset -s 274 " + std::to_string(o) + " '" + tif + "' && convert '" + source +
                                 "' -compress None '" + plain + "' && tiffset -s 274 " + std::to_string(o) + " '" +
                                 plain + "' && convert '" + plain + "' -auto-orient '" + want + "'"),
                0);
      Loaded l = readFile(tif, kLoadMetadata);
      ASSERT_NE(l.image, nullptr);
      // An Exif block is expected only when there is a turn to record, so orientation 1 gives
      // none.
      EXPECT_EQ(FindMetadata(l.image, kMetaExif) != nullptr, o != 1);
      EXPECT_EQ(GetExifOrientation(l.image), o);
      ImageHandle turned(ApplyExifOrientationToImage(l.image, 0));
      // When no turned copy is returned, the loaded image is compared as it is.
      const ImageRecord* shown = turned ? turned.get() : l.image;
      int w = 0, h = 0;
      const std::vector<uint8_t> theirs = test::MagickRgba(want, &w, &h);
      ASSERT_EQ(ImageWidth(shown), w);
      ASSERT_EQ(ImageHeight(shown), h);
      const std::vector<uint8_t> ours = test::Rgba(shown);
      ASSERT_EQ(ours.size(), theirs.size());
      int worst = 0;
      for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int(ours[i]) - int(theirs[i])));
      // JPEG is lossy, so it is allowed a difference of up to 40 per byte; the uncompressed and
      // LZW files must match exactly.
      EXPECT_LE(worst, c.tolerance);
    }
  }
}

}  // namespace
}  // namespace lmx
