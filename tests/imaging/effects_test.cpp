// Effect filters: convolutions against a direct model, the tint, ApplyEffect
// status words and the Filter operation.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/image.h"
#include "core/registry.h"
#include "imaging/effects.h"

namespace lmx {
namespace {

// Lets std::unique_ptr release records through FreeImage, so each test image is freed even when an
// ASSERT leaves the test early.
struct ImageDeleter {
  void operator()(ImageRecord* r) const { FreeImage(r); }
};
using ImagePtr = std::unique_ptr<ImageRecord, ImageDeleter>;

// Every byte of every row, up to ImageRowBytes, gets the low 8 bits of one Mersenne Twister draw.
// On 32-bit records this also randomizes the alpha byte, which ModelConvolve must carry through.
// The same seed always gives the same picture.
ImagePtr RandomImage(int w, int h, int key, uint32_t seed) {
  ImagePtr r(CreateImage(w, h, key, nullptr, kCreateZeroFill));
  std::mt19937 rng(seed);
  for (int y = 0; y < h; ++y)
    for (size_t i = 0; i < ImageRowBytes(r.get()); ++i) ImageRow(r.get(), y)[i] = static_cast<uint8_t>(rng());
  return r;
}

// The static registry is filled only while it is still empty, so later calls return the same
// registry without registering the eight descriptors a second time.
EffectFilterRegistry* BuiltinRegistry() {
  static EffectFilterRegistry reg{};
  if (!reg.first)
    for (const EffectFilterDescriptor* d : {&kBlurEffect, &kEdgeEffect, &kEmbossEffect, &kGaussian3Effect,
                                            &kGaussian5Effect, &kSharpenEffect, &kSoftenEffect, &kTintEffect})
      Register(&reg, d);
  return &reg;
}

// Direct reading of the convolution rule, one pixel at a time.
uint32_t ModelConvolve(const ImageRecord* r, const ConvolutionKernel& k, int x, int y) {
  // half centres the kernel on the pixel: a size of 3 reads offsets -1..1 and a size of 5 reads
  // -2..2.
  const int w = r->header.width, h = r->header.height, half = k.size / 2;
  long sum[3] = {0, 0, 0};
  for (int ky = 0; ky < k.size; ++ky)
    for (int kx = 0; kx < k.size; ++kx) {
      // Taps outside the picture are clamped to the nearest edge pixel, so border pixels are read
      // repeatedly. At (0,0) with a 3x3 kernel, every tap at -1 reads column or row 0.
      const uint32_t c = GetColour(r, std::clamp(x + kx - half, 0, w - 1), std::clamp(y + ky - half, 0, h - 1));
      const int wt = k.weights[ky * k.size + kx];
      sum[0] += wt * long((c >> 16) & 0xFF);
      sum[1] += wt * long((c >> 8) & 0xFF);
      sum[2] += wt * long(c & 0xFF);
    }
  // A 32-bit source keeps its own alpha byte; every other depth is expected to come out with an
  // opaque 0xFF top byte.
  uint32_t out = r->header.bitCount == 32 ? GetPixel(r, x, y) & 0xFF000000u : 0xFF000000u;
  for (int i = 0; i < 3; ++i) {
    // The offset is added after the division, and a divisor of 0 leaves the weighted sum unscaled.
    // Integer division truncates toward zero, so a sum of -7 over 3 gives -2, not -3.
    long v = k.offset + (k.divisor ? sum[i] / k.divisor : sum[i]);
    // Each channel saturates to 0..255 rather than wrapping.
    v = std::clamp(v, 0L, 255L);
    // i = 0 places red in bits 16-23, i = 1 green in bits 8-15, and i = 2 blue in bits 0-7.
    out |= uint32_t(v) << (16 - 8 * i);
  }
  return out;
}

// All seven kernels are compared pixel by pixel at 24 and 32 bits. The small odd-sized 9x7 picture
// puts most pixels within reach of the clamped border, two pixels deep for the 5x5 Gaussian.
TEST(Convolve, EveryKernelMatchesModel) {
  const ConvolutionKernel* kernels[] = {&kBlurKernel,     &kEdgeKernel,    &kEmbossKernel, &kGaussian3Kernel,
                                        &kGaussian5Kernel, &kSharpenKernel, &kSoftenKernel};
  for (int key : {24, 32}) {
    ImagePtr src = RandomImage(9, 7, key, uint32_t(key));
    for (const ConvolutionKernel* k : kernels) {
      int32_t status = kStatusPending;
      ImagePtr out(Convolve(src.get(), k, &status));
      ASSERT_TRUE(out);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x) ASSERT_EQ(GetPixel(out.get(), x, y), ModelConvolve(src.get(), *k, x, y));
    }
  }
}

TEST(Convolve, UniformAreasAndCorners) {
  ImagePtr flat(CreateImage(5, 5, 24, nullptr, 0));
  FillImage(flat.get(), 0x405060);
  int32_t status = 0;
  ImagePtr edge(Convolve(flat.get(), &kEdgeKernel, &status));
  ImagePtr emboss(Convolve(flat.get(), &kEmbossKernel, &status));
  // On a flat picture every tap reads 0x405060, so only the weights, divisor and offset decide the
  // result: edge gives white, and emboss gives mid-grey, even at a corner.
  EXPECT_EQ(GetPixel(edge.get(), 2, 2) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(GetPixel(emboss.get(), 0, 4) & 0xFFFFFF, 0x7F7F7Fu);

  // Blur at the top-left corner of a 2x2 picture: the corner pixel counts
  // four times, its neighbours twice, the far one once.
  ImagePtr small(CreateImage(2, 2, 24, nullptr, 0));
  // These are raw 24-bit values, so only the blue byte is non-zero, and only that byte is checked
  // below.
  SetPixel(small.get(), 0, 0, 90);
  SetPixel(small.get(), 1, 0, 18);
  SetPixel(small.get(), 0, 1, 9);
  SetPixel(small.get(), 1, 1, 0);
  ImagePtr blur(Convolve(small.get(), &kBlurKernel, &status));
  // At (0,0) the clamped rows -1,0,1 read 0,0,1 and the columns do the same, so (0,0) is counted 4
  // times, (1,0) and (0,1) twice each, and (1,1) once: (360 + 36 + 18) / 9 = 46.
  EXPECT_EQ(GetPixel(blur.get(), 0, 0) & 0xFF, (4u * 90 + 2 * 18 + 2 * 9) / 9);
}

TEST(Effects, StatusWordsAndTint) {
  EffectFilterRegistry* reg = BuiltinRegistry();
  ImagePtr tc = RandomImage(4, 4, 32, 1);
  ImagePtr indexed = RandomImage(4, 4, 8, 1);

  // On success the request's status is set to kStatusOk, and the returned record belongs to the
  // caller.
  EffectRequest ok{"gaussian 5X5", 0};
  ImagePtr a(ApplyEffect(reg, tc.get(), &ok, 0));
  EXPECT_TRUE(a);
  EXPECT_EQ(ok.status, kStatusOk);
  // Both an unknown name and a null name give no record and kStatusNoFilter.
  EffectRequest missing{"Posterize", 0};
  EXPECT_EQ(ApplyEffect(reg, tc.get(), &missing, 0), nullptr);
  EXPECT_EQ(missing.status, kStatusNoFilter);
  EffectRequest unnamed{nullptr, 0};
  EXPECT_EQ(ApplyEffect(reg, tc.get(), &unnamed, 0), nullptr);
  EXPECT_EQ(unnamed.status, kStatusNoFilter);
  // A convolution and the tint alike refuse 8-bit indexed input with kStatusDepth instead of
  // converting it, unlike FilterPage below.
  for (const char* name : {"Blur", "Tint"}) {
    EffectRequest depth{name, 0};
    EXPECT_EQ(ApplyEffect(reg, indexed.get(), &depth, 0), nullptr);
    EXPECT_EQ(depth.status, kStatusDepth) << name;
  }

  // This separate registry holds only a descriptor that throws. ApplyEffect must catch the
  // exception, return null and report kStatusFailed, instead of letting it escape.
  EffectFilterRegistry throwing{};
  const EffectFilterDescriptor thrower{
      [](EffectFilterRegistry*, ImageRecord*, EffectRequest*, uintptr_t) -> ImageRecord* {
        throw std::runtime_error("broken filter");
      },
      "Broken"};
  Register(&throwing, &thrower);
  EffectRequest broken{"Broken", 0};
  EXPECT_EQ(ApplyEffect(&throwing, tc.get(), &broken, 0), nullptr);
  EXPECT_EQ(broken.status, kStatusFailed);

  // Tint: c = (77 R + 150 G + 29 B) >> 8; red (255 c) >> 8, green (136 c) >> 8, blue 0, alpha kept.
  ImagePtr px(CreateImage(1, 1, 32, nullptr, 0));
  SetPixel(px.get(), 0, 0, 0x7A6496C8);  // alpha 0x7A, R 100, G 150, B 200
  ImagePtr tinted(TintEffect(px.get()));
  ASSERT_TRUE(tinted);
  // Here c = (7700 + 22500 + 5800) >> 8 = 140, so red is 35700 >> 8 = 139 (0x8B) and green is
  // 19040 >> 8 = 74 (0x4A), giving 0x7A8B4A00.
  const uint32_t c = (77 * 100 + 150 * 150 + 29 * 200) >> 8;
  EXPECT_EQ(GetPixel(tinted.get(), 0, 0), 0x7A000000u | (((255 * c) >> 8) << 16) | (((136 * c) >> 8) << 8));
  EXPECT_EQ(TintEffect(indexed.get()), nullptr);
}

TEST(Effects, FilterPageConvertsIndexedPages) {
  EffectFilterRegistry* reg = BuiltinRegistry();
  ImagePtr page = RandomImage(6, 5, 8, 3);
  PaletteEntry pal[256];
  MakeGrayRamp(pal, 256);
  SetPalette(page.get(), pal);
  // Taken out of its ImagePtr before being linked after page, so that the frame chain is its only
  // owner.
  ImageRecord* second = RandomImage(6, 5, 8, 4).release();
  SetPalette(second, pal);
  second->frameDelay = 120;
  LinkFrameAfter(second, page.get());

  // Starting from -1 shows that FilterPage writes the status itself.
  int32_t status = -1;
  ImagePtr out(FilterPage(reg, page.get(), "Sharpen", &status));
  ASSERT_TRUE(out);
  EXPECT_EQ(status, kStatusOk);
  // The 8-bit page is converted to 24 bits before the filter runs, and the linked second frame is
  // carried along with its frame delay.
  ASSERT_EQ(CountFrames(out.get()), 2);
  EXPECT_EQ(out->header.bitCount, 24);
  EXPECT_EQ(out->nextFrame->frameDelay, 120u);

  status = -1;
  // An unknown filter name yields no page and kStatusNoFilter.
  EXPECT_EQ(FilterPage(reg, page.get(), "Nothing", &status), nullptr);
  EXPECT_EQ(status, kStatusNoFilter);
}

}  // namespace
}  // namespace lmx
