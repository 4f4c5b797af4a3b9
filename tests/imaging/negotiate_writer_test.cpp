// The depth-negotiating writer driven directly with fake codec writers that
// accept a single depth.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/image.h"
#include "core/pipeline_types.h"
#include "imaging/negotiate.h"
#include "imaging/quantize.h"

namespace lmx {
namespace {

// The registry holds only the Wu quantizer and is filled on the first call only.
QuantizerRegistry* TestQuantizers() {
  static QuantizerRegistry registry{};
  if (!registry.first) Register(&registry, &kWuQuantizer);
  return &registry;
}

uint32_t Rgb(int r, int g, int b) { return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

// A snapshot of one writer call. image is kept as a pointer so tests can check whether the writer
// received the caller's own record or a conversion of it.
struct Call {
  int32_t depth;
  bool test;
  const ImageRecord* image;
  uint32_t flags;
  int frames;
  int pages;
};

// The fake codec: accepts one depth, records every call.
struct FakeCodec {
  // The single depth key this fake accepts for every frame.
  int32_t accepts = 24;
  int32_t acceptsUpTo = 0;  // with 1 ... 8: every palette depth up to it (as GIF does)
  // The error the fake stores in the request when it refuses a call.
  int32_t refusalError = kErrColour;
  int32_t throwAt = 0;  // depth whose test call throws
  std::vector<Call> calls;
  ImageRecord* written = nullptr;  // copy of what the real write received
};
// The writer is a plain function with no context argument, so the fixture publishes its FakeCodec
// here in SetUp and clears it in TearDown.
FakeCodec* gFake = nullptr;

// The call is recorded before any refusal or throw, so refused and throwing calls also appear in
// calls. The distinct status flags for test calls (0x1002) and real calls (0x8000) show which
// call's flags reached the request. An accepted real write keeps a duplicate, so the pixels can be
// inspected after the call returns.
int FakeWriter(CodecRegistry*, ImageRecord* image, SaveRequest* request, uint32_t flags) {
  const bool test = flags & kSaveTest;
  gFake->calls.push_back({GetDepthKey(image), test, image, flags, CountFrames(image), CountPages(image)});
  request->statusFlags |= test ? 0x1002 : 0x8000;
  if (GetDepthKey(image) == gFake->throwAt) throw std::runtime_error("writer failed");
  for (const ImageRecord* f = image; f; f = f->nextFrame)
    if (GetDepthKey(f) != gFake->accepts && !(GetDepthKey(f) <= 8 && GetDepthKey(f) <= gFake->acceptsUpTo)) {
      request->error = gFake->refusalError;
      return 0;
    }
  if (!test) gFake->written = DuplicateImage(image, 0);
  return 1;
}

// answer is returned by every confirm call, and depths records the depth each call asked about.
struct ConfirmLog {
  int answer = 1;
  std::vector<int32_t> depths;
  uintptr_t word = 0;
};

// The log is recovered from the request's confirm word. The zero position and maximum show that
// the call is a question, not a progress report.
int Confirm(ProgressRecord* r) {
  auto* log = reinterpret_cast<ConfirmLog*>(r->word);
  log->depths.push_back(GetDepthKey(r->image));
  EXPECT_EQ(r->position, 0u);
  EXPECT_EQ(r->maximum, 0u);
  return log->answer;
}

class NegotiatingWriter : public ::testing::Test {
 protected:
  // request is value-initialized, so confirm stays null unless a test calls UseConfirm.
  void SetUp() override {
    gFake = &fake;
    request.codecWriter = FakeWriter;
    request.quantizers = TestQuantizers();
  }
  // image holds the whole chain a test builds, so frames and pages linked into it are freed
  // through it.
  void TearDown() override {
    FreeImage(fake.written);
    FreeImage(image);
    gFake = nullptr;
  }
  void UseConfirm(ConfirmLog* log) {
    request.confirm = Confirm;
    request.confirmWord = reinterpret_cast<uintptr_t>(log);
  }
  // Test-call depths in call order, which is the order in which the negotiating writer tried them.
  std::vector<int32_t> TestedDepths() const {
    std::vector<int32_t> d;
    for (const Call& c : fake.calls)
      if (c.test) d.push_back(c.depth);
    return d;
  }
  // Writes with the registry argument null and, by default, only kSaveWrapper.
  int Write(uint32_t flags = kSaveWrapper) { return DepthNegotiatingWriter(nullptr, image, &request, flags); }

  FakeCodec fake;
  SaveRequest request{};
  ImageRecord* image = nullptr;
};

// Palette records use the entries (i, i, 0) and pixel values (x + y) masked to the depth, so at 1
// bit the pixels alternate 0 and 1. Deeper records get the colour (40x, 60y, 200), which is Rgb(0,
// 0, 200) at the top-left.
ImageRecord* Make(int32_t key, int32_t w = 6, int32_t h = 4) {
  ImageRecord* r = CreateImage(w, h, key, nullptr, kCreateZeroFill);
  if (key <= 8) {
    PaletteEntry pal[256] = {};
    for (int i = 0; i < 256; ++i) pal[i] = {uint8_t(i), uint8_t(i), 0, 0};
    SetPalette(r, pal);
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      if (key <= 8)
        SetPixel(r, x, y, uint32_t(x + y) & ((1u << (key > 8 ? 8 : key)) - 1));
      else
        SetColour(r, x, y, Rgb(40 * x, 60 * y, 200));
  return r;
}

// Upwards from 8 bits the walk tries 8, 16, 565 and 24, and stops at the first accepted depth.
// That gives four test calls plus one real call, and confirm is never asked, because no colour
// depth is lost.
TEST_F(NegotiatingWriter, UpwardsToTheAcceptedDepthWithoutConfirming) {
  image = Make(8);
  ConfirmLog log;
  UseConfirm(&log);
  fake.accepts = 24;
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(TestedDepths(), (std::vector<int32_t>{8, 16, 565, 24}));
  ASSERT_EQ(fake.calls.size(), 5u);
  const Call& real = fake.calls.back();
  EXPECT_FALSE(real.test);
  EXPECT_EQ(real.depth, 24);
  // The real call gets exactly the caller's flags; the test calls carried an extra kSaveTest.
  EXPECT_EQ(real.flags, kSaveWrapper);
  EXPECT_EQ(fake.calls[0].flags, kSaveWrapper | kSaveTest);
  EXPECT_TRUE(log.depths.empty());
  EXPECT_EQ(request.error, kErrNone);
  // The status flags of the accepted test call are copied back.
  EXPECT_EQ(request.statusFlags, 0x1002u);
  // The real write gets converted pixels, not a blank conversion.
  ASSERT_NE(fake.written, nullptr);
  // The written 24-bit copy must show the palette colours (i, i, 0) that the 8-bit source pixels
  // stand for.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(GetColour(fake.written, x, y) & 0xFFFFFF, GetColour(image, x, y) & 0xFFFFFF);
}

// The confirm answer, and the expected return value, error and presence of a real write for that
// answer.
struct DownCase {
  int answer;
  int expectResult;
  int32_t expectError;
  bool expectWrite;
};
class NegotiatingWriterDown : public NegotiatingWriter, public ::testing::WithParamInterface<DownCase> {};

// Downwards from 32 bits, the refused depths 32, 24, 565 and 16 ask nothing. Confirm is asked
// exactly once, for the accepted depth 8.
TEST_P(NegotiatingWriterDown, ConfirmsOnceBelowTheImageDepth) {
  const DownCase c = GetParam();
  image = Make(32);
  ConfirmLog log;
  log.answer = c.answer;
  UseConfirm(&log);
  fake.accepts = 8;
  EXPECT_EQ(Write(), c.expectResult);
  EXPECT_EQ(TestedDepths(), (std::vector<int32_t>{32, 24, 565, 16, 8}));
  EXPECT_EQ(log.depths, std::vector<int32_t>{8});
  EXPECT_EQ(request.error, c.expectError);
  EXPECT_EQ(fake.written != nullptr, c.expectWrite);
  if (c.expectWrite) {
    EXPECT_EQ(GetDepthKey(fake.written), 8);
    // Quantized, not blank: the top-left pixel keeps its colour.
    EXPECT_EQ(GetColour(fake.written, 0, 0) & 0xFFFFFF, Rgb(0, 0, 200));
  }
}

// kConfirmGoOn writes the result. kConfirmRefuse fails with kErrColour, and kConfirmCancel fails
// with kErrAborted.
INSTANTIATE_TEST_SUITE_P(Answers, NegotiatingWriterDown,
                         ::testing::Values(DownCase{kConfirmGoOn, 1, kErrNone, true},
                                           DownCase{kConfirmRefuse, 0, kErrColour, false},
                                           DownCase{kConfirmCancel, 0, kErrAborted, false}));

// With no confirm function the reduction goes ahead unasked. From 24 bits the walk tries deeper
// (32) before going down through 565, 16 and 8 to 4.
TEST_F(NegotiatingWriter, WithoutConfirmFunctionWritesBelow) {
  image = Make(24);
  fake.accepts = 4;
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(TestedDepths(), (std::vector<int32_t>{24, 32, 565, 16, 8, 4}));
  ASSERT_NE(fake.written, nullptr);
  EXPECT_EQ(GetDepthKey(fake.written), 4);
}

// When the caller's own call is a test, the walk ends at the first accepted test call. No real
// write and no confirm follow, and that call's status flags stay in the request.
TEST_F(NegotiatingWriter, TestCallEndsAtTheFirstAcceptedDepth) {
  image = Make(32);
  ConfirmLog log;
  UseConfirm(&log);
  fake.accepts = 8;
  EXPECT_EQ(Write(kSaveWrapper | kSaveTest), 1);
  ASSERT_EQ(fake.calls.size(), 5u);
  EXPECT_TRUE(fake.calls.back().test);
  EXPECT_TRUE(log.depths.empty());
  EXPECT_EQ(fake.written, nullptr);
  EXPECT_EQ(request.statusFlags, 0x1002u);
}

// When the image's own depth is accepted, both the test call and the real call receive the
// caller's record itself, not a copy.
TEST_F(NegotiatingWriter, ImageItselfWhenItsDepthFits) {
  image = Make(24);
  fake.accepts = 24;
  EXPECT_EQ(Write(), 1);
  ASSERT_EQ(fake.calls.size(), 2u);
  EXPECT_EQ(fake.calls[0].image, image);
  EXPECT_EQ(fake.calls[1].image, image);
}

// The walk starts at the deepest frame: going below it is a reduction of
// that frame and is confirmed like one.
TEST_F(NegotiatingWriter, DeeperLaterFrameStartsTheWalk) {
  image = Make(8);
  LinkFrameAfter(Make(24), image);
  ConfirmLog log;
  UseConfirm(&log);
  fake.accepts = 8;
  EXPECT_EQ(Write(), 1);
  // The walk starts from the 24-bit second frame. Every call, including the one accepted at 8,
  // receives a converted two-frame chain rather than the caller's records.
  EXPECT_EQ(TestedDepths(), (std::vector<int32_t>{24, 32, 565, 16, 8}));
  EXPECT_EQ(log.depths, (std::vector<int32_t>{8}));
  for (const Call& c : fake.calls) {
    EXPECT_NE(c.image, image);
    EXPECT_EQ(c.frames, 2);
  }
}

// An animation whose first frame has two colours and whose later frame has
// more (a GIF frame with its own colour table is composed in true colour):
// a format that takes any palette depth gets 8 bits, and every frame keeps
// its colours instead of being squeezed into the first frame's 1 bit.
TEST_F(NegotiatingWriter, LaterFramesKeepTheirColoursWhenTheFirstIsShallower) {
  image = CreateImage(4, 2, 1, nullptr, kCreateZeroFill);
  PaletteEntry redWhite[2] = {{255, 0, 0, 0}, {255, 255, 255, 0}};
  SetPalette(image, redWhite);
  SetPixel(image, 1, 0, 1);
  ImageRecord* second = CreateImage(4, 2, 24, nullptr, kCreateZeroFill);
  const uint32_t colours[4] = {0xFF0000, 0xFFFFFF, 0x0000FF, 0x000000};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) SetColour(second, x, y, colours[(x + y) % 4]);
  LinkFrameAfter(second, image);
  ConfirmLog log;
  UseConfirm(&log);
  // No deep depth is accepted, but every palette depth up to 8 is. Walking down from 24, the first
  // one reached is 8, so 1 bit is never tried.
  fake.acceptsUpTo = 8;
  fake.accepts = 0;
  ASSERT_EQ(Write(), 1);
  EXPECT_EQ(TestedDepths(), (std::vector<int32_t>{24, 32, 565, 16, 8}));
  ASSERT_NE(fake.written, nullptr);
  ASSERT_EQ(CountFrames(fake.written), 2);
  const ImageRecord* first = fake.written;
  const ImageRecord* later = NextFrame(fake.written);
  EXPECT_EQ(GetDepthKey(later), 8);
  // The first frame's red and white are kept through the widening to 8 bits.
  EXPECT_EQ(GetColour(first, 0, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(GetColour(first, 1, 0) & 0xFFFFFF, 0xFFFFFFu);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x)
      EXPECT_EQ(GetColour(later, x, y) & 0xFFFFFF, colours[(x + y) % 4]) << x << "," << y;
}

// Three frames and one extra page. With kSaveFirstFrame the real write gets one frame but both
// pages, and the 4-bit page is converted to the chosen 24 bits as well.
TEST_F(NegotiatingWriter, FirstFrameFlagAndPages) {
  image = Make(8);
  LinkFrameAfter(Make(8), image);
  LinkFrameAfter(Make(8), NextFrame(image));
  LinkPageAfter(Make(4), image);
  fake.accepts = 24;
  EXPECT_EQ(Write(kSaveWrapper | kSaveFirstFrame), 1);
  const Call& real = fake.calls.back();
  EXPECT_FALSE(real.test);
  EXPECT_EQ(real.frames, 1);
  EXPECT_EQ(real.pages, 2);
  ASSERT_NE(fake.written, nullptr);
  EXPECT_EQ(GetDepthKey(NextPage(fake.written)), 24);
  // The test calls see every frame.
  EXPECT_EQ(fake.calls.front().frames, 3);
}

// When nothing is accepted, the walk goes up from 8 to 32, then down through 4 and 1, and the
// error of the last refusal (kErrSize) is what the caller sees.
TEST_F(NegotiatingWriter, NoDepthAcceptedReportsTheRefusal) {
  image = Make(8);
  fake.accepts = 99;
  fake.refusalError = kErrSize;
  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(TestedDepths(), (std::vector<int32_t>{8, 16, 565, 24, 32, 4, 1}));
  EXPECT_EQ(request.error, kErrSize);
  EXPECT_EQ(fake.written, nullptr);
}

// Reaching 8 bits from 24 needs a quantizer. With an empty registry the call fails with
// kErrNoMemory and nothing is written.
TEST_F(NegotiatingWriter, FailedRealConversionWritesNothing) {
  QuantizerRegistry empty{};
  request.quantizers = &empty;
  image = Make(24);
  fake.accepts = 8;
  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(request.error, kErrNoMemory);
  EXPECT_EQ(fake.written, nullptr);
}

// Writers may throw (the save pipeline catches it); the conversions made for
// the walk are freed on the way out (the leak checker watches this).
TEST_F(NegotiatingWriter, ThrowingWriterLeaksNothing) {
  // A throw during the upward walk from 8 (at 16) propagates out of the writer, with earlier
  // conversions still to be freed.
  image = Make(8);
  fake.throwAt = 16;
  EXPECT_THROW(Write(), std::runtime_error);
  fake.calls.clear();
  fake.throwAt = 0;
  fake.accepts = 24;
  FreeImage(image);
  // A second case throws on a two-frame 4-bit chain at the accepted depth 24.
  image = Make(4);
  LinkFrameAfter(Make(4), image);
  fake.throwAt = 24;
  EXPECT_THROW(Write(), std::runtime_error);
}

TEST_F(NegotiatingWriter, BadInputs) {
  // A 16-bit record with bit fields that are not 5:6:5 has no depth key.
  image = CreateImage(2, 2, 565, nullptr, kCreateZeroFill);
  // Changing the first bit-field entry makes the layout not 5:6:5. The writer is never called, and
  // the error is kErrColour.
  image->colours[0] = {0, 0x7C, 0, 0};
  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(request.error, kErrColour);
  EXPECT_TRUE(fake.calls.empty());

  // A missing codec writer gives kErrUnsupported, and a null request simply returns 0.
  request.error = 0;
  request.codecWriter = nullptr;
  EXPECT_EQ(Write(), 0);
  EXPECT_EQ(request.error, kErrUnsupported);
  EXPECT_EQ(DepthNegotiatingWriter(nullptr, image, nullptr, kSaveWrapper), 0);
}

// A pair installs the confirm function and its word; a null pair clears both. The writer and the
// global Quantizers() registry are installed each time, and a null request returns 0.
TEST(PrepareDepthNegotiation, InstallsWriterRegistryAndConfirmPair) {
  SaveRequest request{};
  ConfirmPair pair{Confirm, 77};
  EXPECT_EQ(PrepareDepthNegotiation(&request, &pair), 1);
  EXPECT_EQ(request.wrapperWriter, DepthNegotiatingWriter);
  EXPECT_EQ(request.quantizers, Quantizers());
  EXPECT_EQ(request.confirm, Confirm);
  EXPECT_EQ(request.confirmWord, 77u);
  EXPECT_EQ(PrepareDepthNegotiation(&request, nullptr), 1);
  EXPECT_EQ(request.confirm, nullptr);
  EXPECT_EQ(request.confirmWord, 0u);
  EXPECT_EQ(PrepareDepthNegotiation(nullptr, nullptr), 0);
}

}  // namespace
}  // namespace lmx
