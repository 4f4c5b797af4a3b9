// The load pixel budget: every reader refuses a picture larger than the
// budget with error 12 before allocating it, still reports its size when only
// the header is asked for, and tiny GIF files that declare giant frames (found
// by fuzzing) are refused at once.
#include <gtest/gtest.h>

#include <string>

#include "codec_test_util.h"
#include "codecs/bmp.h"
#include "codecs/gif.h"
#include "codecs/jpeg.h"
#include "codecs/png.h"
#include "core/pipeline.h"

namespace lmx {
namespace {

using test::ReadWith;
using test::WriteWith;

using test::BudgetGuard;

struct Codec {
  const char* name;
  CodecReadFn read;
  CodecWriteFn write;
  int32_t depth;
};

std::vector<uint8_t> Encode(const Codec& c, int32_t w, int32_t h) {
  ImageRecord* image = CreateImage(w, h, c.depth, nullptr, kCreateZeroFill);
  if (c.depth <= 8) {
    PaletteEntry pal[256] = {};
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    SetPalette(image, pal);
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetPixel(image, x, y, c.depth <= 8 ? uint32_t((x + y) & 0xFF) : uint32_t(x * 4 << 8 | y));
  auto written = WriteWith(c.write, image);
  FreeImage(image);
  return written.bytes;
}

TEST(PixelBudget, EveryReaderRefusesPicturesOverTheBudget) {
  const Codec codecs[] = {{"BMP", BmpRead, BmpWrite, 24},
                          {"PNG", PngRead, PngWrite, 24},
                          {"JPEG", JpegRead, JpegWrite, 24},
                          {"GIF", GifRead, GifWrite, 8}};
  for (const Codec& c : codecs) {
    SCOPED_TRACE(c.name);
    const auto bytes = Encode(c, 64, 40);
    ASSERT_FALSE(bytes.empty());
    {
      BudgetGuard budget(64 * 40 - 1);
      auto full = ReadWith(c.read, bytes);
      EXPECT_EQ(full.image, nullptr);
      EXPECT_EQ(full.error, kErrSize);
      auto header = ReadWith(c.read, bytes, kLoadHeaderOnly);
      ASSERT_NE(header.image, nullptr);
      EXPECT_EQ(header.image->header.width, 64);
      EXPECT_EQ(header.image->header.height, 40);
    }
    for (uint64_t budget : {uint64_t(64 * 40), uint64_t(0)}) {
      BudgetGuard guard(budget);
      auto full = ReadWith(c.read, bytes);
      ASSERT_NE(full.image, nullptr) << "budget " << budget;
      EXPECT_EQ(full.error, 0);
      EXPECT_NE(full.image->pixels, nullptr);
    }
  }
}

// A reduced JPEG is within the budget by its output size, unless the file is
// progressive: the library then buffers it whole at full size.
TEST(PixelBudget, ReducedJpegsCountTheirBufferedSize) {
  ImageRecord* image = CreateImage(64, 40, 24, nullptr, kCreateZeroFill);
  for (int progressive : {0, 1}) {
    SCOPED_TRACE(progressive);
    auto bytes = WriteWith(JpegWrite, image, {progressive, 75}).bytes;
    ASSERT_FALSE(bytes.empty());
    BudgetGuard budget(64 * 40 - 1);
    LoadRequest req{};
    req.source = bytes.data();
    req.sourceSize = static_cast<uint32_t>(bytes.size());
    req.requestedWidth = 8;
    req.requestedHeight = 5;
    ImageRecord* reduced = JpegRead(nullptr, &req, kLoadReduced);
    if (progressive) {
      EXPECT_EQ(reduced, nullptr);
      EXPECT_EQ(req.error, kErrSize);
    } else {
      ASSERT_NE(reduced, nullptr);
      EXPECT_EQ(reduced->header.width, 8);
    }
    FreeImage(reduced);
  }
  FreeImage(image);
}

TEST(PixelBudget, TinyGifsDeclaringGiantFramesAreRefused) {
  // Fuzzing finds: a 2x2 logical screen with one frame descriptor declaring
  // 23298 x 65283, 16920 x 17997 and 56283 x 56283 pixels.
  const char* const kFiles[] = {
      "R0lGODhhAgACAPAAAAAA/wAAACH5BAAAAAAALAAAAAACWwP/AAIChFEAOw==",
      "R0lGOGECAC0CAPAAAAAA/wAAACH5BAAAAAAALAAAAAAYQk1GAAAAAAAAADYAPZ5eAAAAJXRFWHRkYXRlOm1vZGlmeQAyMDI2LTEyLTEzVDE5OjAwOjABAH/+0Vdc3QAAKAAAAAIAAAACAAAAAQAYAA==",
      "R0lGODlhAgACAPAAAAAA/wAAACH5BPr///wALCoA29vb29vb29va29vb29vb29vb29vb29vb29vbJtvb29vb29vb29vb29vb2zkwYQIAAgDwKQAAAAD/AAAA+QAEIQAFAAAsAAAA/QIAAv8AAAD9AgAC/wACFgAAADs=",
  };
  BudgetGuard budget(kDefaultLoadPixelBudget);
  for (const char* b64 : kFiles) {
    const auto bytes = test::DecodeBase64(b64);
    ASSERT_GT(bytes.size(), 40u);
    auto r = ReadWith(GifRead, bytes);
    EXPECT_EQ(r.image, nullptr);
    EXPECT_EQ(r.error, kErrSize);
  }
}

}  // namespace
}  // namespace lmx
