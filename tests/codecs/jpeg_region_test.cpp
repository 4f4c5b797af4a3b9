// JPEG parts (kLoadRegion): a part decoded alone, at full size or with DCT
// scaling, matches the same pixels of the whole picture decoded at that
// scale, for baseline and progressive, colour and grey files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "codecs/codec_common.h"
#include "codecs/jpeg.h"
#include "core/output_buffer.h"

namespace lmx {
namespace {

constexpr int kW = 203, kH = 157;  // not a multiple of any block size

// Builds a kW by kH test picture, 8-bit grey with a 256-entry grey palette or 24-bit colour, fills
// it with a pattern, encodes it with JpegWrite and returns a copy of the encoded bytes, freeing
// the encoder's buffer and the image. options[0] selects progressive output.
std::vector<uint8_t> makeJpeg(bool grey, bool progressive) {
  ImageRecord* r = CreateImage(kW, kH, grey ? 8 : 24, nullptr, 0);
  if (grey) {
    PaletteEntry ramp[256];
    MakeGrayRamp(ramp, 256);
    SetPalette(r, ramp);
  }
  for (int y = 0; y < kH; ++y) {
    uint8_t* row = ImageRow(r, y);
    for (int x = 0; x < kW; ++x) {
      if (grey) {
        // The grey value changes along both axes, so a part taken from the wrong place yields
        // differing bytes.
        row[x] = uint8_t((x * 5 + y * 3) ^ (x / 7 * 40));
      } else {
        // Colour channels hold a horizontal ramp, a vertical ramp and a checkerboard of 9 by 7
        // pixel cells.
        row[3 * x] = uint8_t(x * 255 / kW);
        row[3 * x + 1] = uint8_t(y * 255 / kH);
        row[3 * x + 2] = uint8_t(((x / 9 + y / 7) % 2) ? 220 : 30);
      }
    }
  }
  SaveRequest save{};
  save.options[0] = progressive ? 1 : 0;
  save.options[1] = 85;
  EXPECT_EQ(JpegWrite(nullptr, r, &save, kSaveOptions), 1);
  std::vector<uint8_t> bytes(save.output->start, save.output->start + OutputBufferSize(save.output));
  FreeOutputBuffer(save.output);
  FreeImage(r);
  return bytes;
}

// Wraps JpegRead. A scale above 1 asks for kW/scale by kH/scale and adds kLoadReduced; for
// example, scale 4 asks for 50 by 39. A region adds kLoadRegion. The request is copied back
// through out so the caller can read error, resultFlags and the sizes the decoder wrote back.
ImageRecord* read(const std::vector<uint8_t>& bytes, uint32_t flags, int scale, const Rect* region,
                  LoadRequest* out = nullptr) {
  LoadRequest req{};
  req.source = bytes.data();
  req.sourceSize = uint32_t(bytes.size());
  if (scale > 1) {
    req.requestedWidth = kW / scale;
    req.requestedHeight = kH / scale;
    flags |= kLoadReduced;
  }
  if (region) {
    req.region = *region;
    flags |= kLoadRegion;
  }
  ImageRecord* image = JpegRead(nullptr, &req, flags);
  if (out) *out = req;
  return image;
}

TEST(JpegRegion, PartsMatchTheWholePicture) {
  // These are an interior box, the top-left corner, a box reaching the bottom-right edge, a box
  // hanging off the left and bottom edges, and a one-column strip.
  const Rect regions[] = {{37, 21, 150, 99}, {0, 0, 17, 9}, {190, 140, kW, kH}, {-30, 100, 60, 400}, {5, 0, 6, kH}};
  for (int grey = 0; grey < 2; ++grey)
    for (int progressive = 0; progressive < 2; ++progressive) {
      const std::vector<uint8_t> bytes = makeJpeg(grey, progressive);
      for (int scale : {1, 2, 4}) {
        ImageRecord* whole = read(bytes, 0, scale, nullptr);
        ASSERT_NE(whole, nullptr);
        const int ow = ImageWidth(whole), oh = ImageHeight(whole);
        for (const Rect& r : regions) {
          SCOPED_TRACE(testing::Message() << "grey " << grey << " progressive " << progressive << " scale " << scale
                                          << " region " << r.left << "," << r.top << "," << r.right << "," << r.bottom);
          LoadRequest req{};
          ImageRecord* part = read(bytes, 0, scale, &r, &req);
          ASSERT_NE(part, nullptr) << req.error;
          EXPECT_EQ(req.error, 0);
          EXPECT_TRUE(req.resultFlags & kReadRegion);
          EXPECT_EQ(req.requestedWidth, kW);  // the picture's own size is reported
          // The part's place at the output scale.
          const int l = std::max(r.left, 0), t = std::max(r.top, 0);
          // The start is scaled with floor and the end rounded up, clamped to the image, with at
          // least one pixel kept. At scale 1, {-30,100,60,400} gives x 0 to 60 and y 100 to 157, a
          // 60 by 57 part.
          const int x0 = l * ow / kW, y0 = t * oh / kH;
          const int right = std::min(r.right, kW), bottom = std::min(r.bottom, kH);
          const int x1 = std::min(ow, std::max(x0 + 1, (right * ow + kW - 1) / kW));
          const int y1 = std::min(oh, std::max(y0 + 1, (bottom * oh + kH - 1) / kH));
          ASSERT_EQ(ImageWidth(part), x1 - x0);
          ASSERT_EQ(ImageHeight(part), y1 - y0);
          const size_t bytesPerPixel = grey ? 1 : 3;
          int differing = 0;
          // Each row of the part is compared with the whole image's row y0+y, starting x0 pixels
          // in; every mismatching row counts once.
          for (int y = 0; y < y1 - y0; ++y)
            differing += std::memcmp(ImageRow(part, y), ImageRow(whole, y0 + y) + size_t(x0) * bytesPerPixel,
                                     size_t(x1 - x0) * bytesPerPixel) != 0;
          EXPECT_EQ(differing, 0);
          FreeImage(part);
        }
        FreeImage(whole);
      }
    }
}

TEST(JpegRegion, HeaderAndRefusals) {
  const std::vector<uint8_t> bytes = makeJpeg(false, false);
  const Rect inside{10, 20, 110, 70};
  // A header-only read with a region reports the region's size, 110-10 by 70-20, as the image
  // size.
  ImageRecord* header = read(bytes, kLoadHeaderOnly, 1, &inside);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(ImageWidth(header), 100);
  EXPECT_EQ(ImageHeight(header), 50);
  FreeImage(header);
  // Nothing of the picture inside: refused, nothing allocated.
  const Rect outside[] = {{kW, 0, kW + 10, 10}, {0, 0, 0, 10}, {50, 60, 40, 70}};
  for (const Rect& r : outside) {
    LoadRequest req{};
    EXPECT_EQ(read(bytes, 0, 1, &r, &req), nullptr);
    EXPECT_EQ(req.error, kErrInvalidData);
  }
}

}  // namespace
}  // namespace lmx
