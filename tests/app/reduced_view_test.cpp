// Large pictures in the viewer: decoded at the view's size, opened over the
// load pixel budget, zoomed past the held pixels, and protected from being
// saved or edited as their reduced copy.
#include "app/document/reduced_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>

#include "app/document/viewer.h"
#include "app/settings/settings.h"
#include "codecs/codec_common.h"
#include "core/pipeline.h"
#include "core/texts.h"
#include "support/recording_window_host.h"
#include "support/started_environment.h"
#include "support/test_support.h"

namespace lmx {
namespace {

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new test::StartedEnvironment);

// --- the rules ---

TEST(ReducedViewRules, LoadTarget) {
  const uint64_t budget = 100'000'000;
  struct Case {
    const char* what;
    int64_t areaW, areaH;
    int32_t fitMode;
    bool locked;
    uint64_t budget;
    int64_t w, h;
    int32_t wantW, wantH;  // 0 x 0: the whole picture
  };
  const Case cases[] = {
      {"fit at a fifth", 1280, 960, kFitReduce, false, budget, 6000, 4000, 1280, 854},
      {"fit always", 1280, 960, kFitAlways, false, budget, 6000, 4000, 1280, 854},
      {"fit above half", 4000, 3000, kFitReduce, false, budget, 6000, 4000, 0, 0},
      {"no fitting", 1280, 960, kFitNone, false, budget, 6000, 4000, 0, 0},
      {"locked zoom", 1280, 960, kFitReduce, true, budget, 6000, 4000, 0, 0},
      {"small picture", 1280, 960, kFitReduce, false, budget, 800, 600, 0, 0},
      {"no window yet", 0, 0, kFitReduce, false, budget, 6000, 4000, 0, 0},
      // Shown turned by its Exif orientation it needs more: the larger fit.
      {"portrait in landscape", 1920, 1080, kFitReduce, false, budget, 4000, 6000, 1080, 1620},
      {"over budget, no fitting", 1280, 960, kFitNone, false, 1'000'000, 2000, 2000, 960, 960},
      {"over budget, locked", 1280, 960, kFitReduce, true, 1'000'000, 2000, 2000, 960, 960},
      {"over budget, no window", 0, 0, kFitReduce, false, 1'000'000, 4000, 2000, 1920, 960},
      {"no budget", 1280, 960, kFitNone, false, 0, 60000, 60000, 0, 0},
  };
  for (const Case& c : cases) {
    ViewFitRequest r;
    r.areaW = c.areaW;
    r.areaH = c.areaH;
    r.fitMode = c.fitMode;
    r.zoomLocked = c.locked;
    r.budget = c.budget;
    const DecodeSize size = ReducedLoadTarget(r, c.w, c.h);
    EXPECT_EQ(size.whole() ? 0 : size.width, c.wantW) << c.what;
    EXPECT_EQ(size.whole() ? 0 : size.height, c.wantH) << c.what;
  }
}

TEST(ReducedViewRules, HeldPartZoomsAndStatus) {
  EXPECT_FALSE(MakeHeldPart(600, 400, Rect{0, 0, 600, 400}, 600, 400).reduced());
  const HeldPart held = MakeHeldPart(6000, 4000, Rect{0, 0, 6000, 4000}, 1500, 1000);
  ASSERT_TRUE(held.reduced());
  EXPECT_EQ(ReducedPercent(held), 25);
  EXPECT_EQ(ReducedViewText(held), "reduced view, 25 %");
  // The held image at 1:1 is the picture at 25 %; 20 % of the picture is
  // 80 % of the held image.
  EXPECT_EQ(PictureZoom(held, Zoom{1, 1}), (Zoom{1, 4}));
  EXPECT_EQ(ViewZoom(held, Zoom{1, 5}), (Zoom{4, 5}));
  EXPECT_TRUE(HeldSuffices(held, Zoom{1, 4}));
  EXPECT_FALSE(HeldSuffices(held, Zoom{1, 2}));

  StatusInfo info;
  ImageRecord* image = CreateImage(1500, 1000, 24, nullptr, 0);
  info.frame = image;
  DescribeReducedView(held, Zoom{4, 5}, &info);
  EXPECT_EQ(StatusFieldText(kFieldZoom, info), "20%");
  const std::string dimensions = StatusFieldText(kFieldDimensions, info);
  EXPECT_EQ(dimensions.rfind("6000 x 4000 x 24", 0), 0u) << dimensions;
  EXPECT_NE(dimensions.find(", reduced view, 25 %"), std::string::npos) << dimensions;
  FreeImage(image);
}

TEST(ReducedViewRules, RedecodePlans) {
  const HeldPart held = MakeHeldPart(8000, 6000, Rect{0, 0, 8000, 6000}, 1000, 750);
  // Within the budget: the whole picture at the new scale, or at full size
  // above half.
  RedecodePlan p = PlanRedecode(held, Zoom{1, 4}, Rect{0, 0, 8000, 6000}, 48'000'000);
  EXPECT_FALSE(p.region);
  EXPECT_EQ(p.size.width, 2000);
  EXPECT_EQ(p.size.height, 1500);
  p = PlanRedecode(held, Zoom{3, 4}, Rect{0, 0, 8000, 6000}, 48'000'000);
  EXPECT_FALSE(p.region);
  EXPECT_TRUE(p.size.whole());
  // Over it: the visible part, clamped to the picture.
  p = PlanRedecode(held, Zoom{1, 1}, Rect{7500, -20, 8600, 700}, 1'000'000);
  ASSERT_TRUE(p.region);
  EXPECT_EQ(p.part.left, 7500);
  EXPECT_EQ(p.part.top, 0);
  EXPECT_EQ(p.part.right, 8000);
  EXPECT_EQ(p.part.bottom, 700);
  EXPECT_TRUE(p.size.whole());
  p = PlanRedecode(held, Zoom{1, 4}, Rect{0, 0, 4000, 2000}, 1'000'000);
  ASSERT_TRUE(p.region);
  EXPECT_EQ(p.size.width, 1000);
  EXPECT_EQ(p.size.height, 500);
}

// --- a reader that reduces but cannot decode parts ---
// "LMXBIG" w h (two little-endian 32-bit numbers), then nothing: a flat
// grey picture of that size.

constexpr char kFakeMagic[] = "LMXBIG";

int fakeProbe(CodecRegistry*, LoadRequest* req, uint32_t) {
  return req->source && req->sourceSize >= 14 && std::memcmp(req->source, kFakeMagic, 6) == 0;
}

ImageRecord* fakeRead(CodecRegistry*, LoadRequest* req, uint32_t flags) {
  if (!req->source || req->sourceSize < 14) return Fail(req, kErrInvalidData);
  uint32_t w = 0, h = 0;
  std::memcpy(&w, req->source + 6, 4);
  std::memcpy(&h, req->source + 10, 4);
  uint32_t d = 1;
  if (flags & kLoadReduced)
    while (int64_t(w / (d * 2)) >= req->requestedWidth && int64_t(h / (d * 2)) >= req->requestedHeight) d *= 2;
  // Like the PNG, TIFF, BMP, Netpbm and Targa readers, it tells the full
  // size only to a reduced load, and a picture of more than 4 GiB gets no
  // record at all from any other.
  if (!(flags & kLoadReduced) && uint64_t(w) * h * 3 > UINT32_MAX) return Fail(req, kErrSize);
  if (flags & kLoadReduced) {
    req->requestedWidth = int32_t(w);
    req->requestedHeight = int32_t(h);
    req->resultFlags |= kReadFullSize;
  }
  ImageRecord* image = CreateForReader(req, int32_t(w / d), int32_t(h / d), 24, flags | kLoadZeroFill);
  if (image && !(flags & kLoadHeaderOnly)) FillImage(image, 0x808080);
  return image;
}

const CodecDescriptor kFakeCodec = {fakeProbe, fakeRead, nullptr, "Large test picture", "LMXBIG\0", 0, nullptr};

void writeFake(const std::string& path, uint32_t w, uint32_t h) {
  std::vector<uint8_t> bytes(kFakeMagic, kFakeMagic + 6);
  bytes.resize(14);
  std::memcpy(bytes.data() + 6, &w, 4);
  std::memcpy(bytes.data() + 10, &h, 4);
  ASSERT_TRUE(test::WriteFileBytes(path, bytes));
}

// --- the viewer ---

struct Host : DocumentHost {
  std::vector<std::string> messages;
  ViewArea largestViewArea() const override { return ViewArea{1200, 1000}; }
  void repaint() override {}
  void paintBand(const ImageRecord*, int32_t) override {}
  void statusMessage(const std::string& t, int) override {
    if (!t.empty()) messages.push_back(t);
  }
};

struct Prompt : UserPrompt {
  int ask(const std::string&, const std::string&, int) override { return kYes; }
  std::vector<std::string> errors;
  void error(const std::string& text) override { errors.push_back(text); }
};

struct Dialogs : CommandDialogs {
  // Crop takes the selection; every other dialog is cancelled.
  int fillArguments(int id, CommandArgs&, const CommandContext&) override { return id == kCmdCrop; }
  bool editPrograms(ProgramSlot*) override { return false; }
};

// The colour of a picture made of four quadrants, at x, y.
uint32_t quadrant(int32_t x, int32_t y, int32_t w, int32_t h) {
  static const uint32_t colours[4] = {0xE02020, 0x20E020, 0x2020E0, 0xE0E020};
  return colours[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)];
}

void writeJpeg(const std::string& path, int32_t w, int32_t h) {
  ImageRecord* r = CreateImage(w, h, 24, nullptr, 0);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SetPixel(r, x, y, quadrant(x, y, w, h));
  SaveRequest req{};
  req.formatName = "JPEG - JFIF Compliant";
  ASSERT_GT(SaveToFile(Codecs(), r, path.c_str(), &req, 0), 0u);
  FreeImage(r);
}

bool near(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 24) return false;
  return true;
}

class ReducedViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool registered = Register(Codecs(), &kFakeCodec) != nullptr;
    ASSERT_TRUE(registered);
    saved_ = LoadPixelBudget();
    Settings().option.displayWhileLoading = 0;
    Settings().option.useUndo = 1;
    Settings().option.imageFitMode = kFitReduce;
    viewer = std::make_unique<Viewer>(queue, host, window, prompt, dialogs, timers);
    viewer->document().view().resize(1000, 1000);
    viewer->document().view().fitMode = kFitReduce;
  }
  void TearDown() override {
    viewer.reset();
    SetLoadPixelBudget(saved_);
  }
  Document& doc() { return viewer->document(); }
  void open(const std::string& path) {
    doc().open(path);
    ASSERT_TRUE(test::WaitUntil([&] { return !doc().loading() && queue.pending() == 0; }, [&] {
      queue.waitForMessage(10);
      queue.pump();
    })) << "the document kept loading";
  }

  uint64_t saved_ = 0;
  test::TempDir tmp;
  MessageQueue queue;
  Host host;
  test::RecordingWindowHost window;
  Prompt prompt;
  Dialogs dialogs;
  FakeTimerService timers;
  std::unique_ptr<Viewer> viewer;
};

TEST_F(ReducedViewerTest, LargeJpegOpensAtTheViewSizeAndZoomsToFull) {
  const std::string path = tmp.file("big.jpg");
  writeJpeg(path, 2400, 1600);
  for (int background = 0; background < 2; ++background) {
    SCOPED_TRACE(background ? "background load" : "synchronous load");
    Settings().option.displayWhileLoading = background;
    open(path);
    ASSERT_NE(doc().image(), nullptr);
    // Fit zoom 1000 / 2400 is below half: decoded at 1/2.
    ASSERT_TRUE(doc().reduced());
    EXPECT_EQ(ImageWidth(doc().image()), 1200);
    EXPECT_EQ(ImageHeight(doc().image()), 800);
    EXPECT_EQ(doc().held().pictureW, 2400);
    EXPECT_EQ(doc().held().pictureH, 1600);
    EXPECT_EQ(doc().view().imageW, 1200);
    EXPECT_EQ(PictureZoom(doc().held(), doc().view().zoom), (Zoom{5, 12}));
    EXPECT_TRUE(near(GetColour(doc().image(), 900, 600) & 0xFFFFFF, 0xE0E020));

    // 100 %: the whole picture at full size (it fits the budget).
    ASSERT_TRUE(viewer->execute(kCmdZoomTo100));
    EXPECT_FALSE(doc().reduced());
    EXPECT_EQ(ImageWidth(doc().image()), 2400);
    EXPECT_EQ(doc().view().zoom, (Zoom{1, 1}));
    // The centre stays where it was.
    const Rect src = doc().view().visibleSource();
    EXPECT_NEAR((src.left + src.right) / 2, 1200, 2);
  }
}

TEST_F(ReducedViewerTest, AReducedViewIsNeverWrittenOverItsFile) {
  const std::string path = tmp.file("big.jpg");
  writeJpeg(path, 2400, 1600);
  const std::vector<uint8_t> original = test::ReadFileBytes(path);
  open(path);
  ASSERT_TRUE(doc().reduced());
  // Save goes to Save as, whose dialog is cancelled here.
  EXPECT_EQ(doc().save(), -1);
  EXPECT_FALSE(viewer->execute(kCmdSave));
  // Save as under its own name, however it is spelt, is refused with a message.
  const std::string spelt = tmp.path() + "/./big.jpg";
  EXPECT_NE(doc().saveAs(spelt, "JPEG - JFIF Compliant", true, false), 0);
  ASSERT_EQ(prompt.errors.size(), 1u);
  EXPECT_NE(prompt.errors[0].find("big.jpg"), std::string::npos);
  EXPECT_EQ(test::ReadFileBytes(path), original);
  // A new name gets what is shown.
  const std::string copy = tmp.file("copy.bmp");
  ASSERT_EQ(doc().saveAs(copy, "Windows or OS/2 Bitmap", true, false), 0);
  LoadRequest req{};
  ImageRecord* saved = static_cast<ImageRecord*>(LoadFromFile(Codecs(), copy.c_str(), &req, 0));
  ASSERT_NE(saved, nullptr);
  EXPECT_EQ(ImageWidth(saved), 1200);
  FreeImage(saved);
}

TEST_F(ReducedViewerTest, EditsLoadTheWholePictureOrAreRefused) {
  const std::string path = tmp.file("big.jpg");
  writeJpeg(path, 2400, 1600);
  open(path);
  ASSERT_TRUE(doc().reduced());
  // Within the budget the edit works on the whole picture.
  ASSERT_TRUE(viewer->execute(kCmdRotateLeft));
  EXPECT_FALSE(doc().reduced());
  EXPECT_EQ(ImageWidth(doc().image()), 1600);
  EXPECT_EQ(ImageHeight(doc().image()), 2400);
  ASSERT_TRUE(viewer->execute(kCmdUndo));
  EXPECT_EQ(ImageWidth(doc().image()), 2400);

  // A selection made on the reduced view crops the same part of the whole
  // picture: 100 x 50 held pixels are 200 x 100 of the picture.
  open(path);
  ASSERT_TRUE(doc().reduced());
  Selection& selection = doc().view().selection;
  selection.state = SelectionState::Present;
  selection.left = 600, selection.top = 400, selection.right = 699, selection.bottom = 449;
  ASSERT_TRUE(viewer->execute(kCmdCrop));
  queue.pump();  // the second phase
  EXPECT_FALSE(doc().reduced());
  EXPECT_EQ(ImageWidth(doc().image()), 200);
  EXPECT_EQ(ImageHeight(doc().image()), 100);
  EXPECT_TRUE(near(GetColour(doc().image(), 10, 10) & 0xFFFFFF, quadrant(1210, 810, 2400, 1600)));

  // Over the budget it is refused, and the reduced view stays as it was.
  SetLoadPixelBudget(2400 * 1600 - 1);
  open(path);
  ASSERT_TRUE(doc().reduced());
  EXPECT_FALSE(viewer->execute(kCmdRotateLeft));
  EXPECT_EQ(ImageWidth(doc().image()), 1200);
  ASSERT_FALSE(prompt.errors.empty());
  EXPECT_EQ(prompt.errors.back(), Text(kTextReducedEditRefused));
  EXPECT_FALSE(viewer->history().modified());
}

TEST_F(ReducedViewerTest, OverTheBudgetAJpegZoomsIntoAPart) {
  const std::string path = tmp.file("big.jpg");
  writeJpeg(path, 3200, 2400);
  SetLoadPixelBudget(2'000'000);
  open(path);
  ASSERT_NE(doc().image(), nullptr) << (prompt.errors.empty() ? "" : prompt.errors[0]);
  ASSERT_TRUE(doc().reduced());
  EXPECT_EQ(ReducedViewText(doc().held()), "reduced view, 50 %");  // 1000 / 3200 -> 1/2
  // Scroll to the lower right quarter and look at it at 100 %: only a part
  // is decoded, about the size of the view.
  doc().view().setZoom(Zoom{1, 1});
  doc().view().scrollTo(1000, 800);
  ASSERT_TRUE(viewer->execute(kCmdZoomTo100)) << (host.messages.empty() ? "" : host.messages.back())
                                              << (prompt.errors.empty() ? "" : prompt.errors.back());
  ASSERT_TRUE(doc().reduced());
  const HeldPart& held = doc().held();
  EXPECT_FALSE(held.wholePicture());
  EXPECT_EQ(held.heldW, held.region.right - held.region.left);
  EXPECT_LE(uint64_t(ImageWidth(doc().image())) * ImageHeight(doc().image()), 2'000'000u);
  EXPECT_GT(held.region.left, 1600);
  EXPECT_GT(held.region.top, 600);
  for (const Point p : {Point{10, 10}, Point{10, 700}, Point{900, 700}})
    EXPECT_TRUE(near(GetColour(doc().image(), p.x, p.y) & 0xFFFFFF,
                     quadrant(held.region.left + p.x, held.region.top + p.y, 3200, 2400)))
        << p.x << "," << p.y;
  EXPECT_EQ(doc().view().zoom, (Zoom{1, 1}));
  // Back out to the fit: the whole picture reduced again.
  ASSERT_TRUE(viewer->execute(kCmdFitBiggerImageToWindowSize));
  EXPECT_TRUE(doc().held().wholePicture());
}

TEST_F(ReducedViewerTest, OverTheBudgetWithoutPartsItCannotZoomFurther) {
  const std::string path = tmp.file("huge.lmxbig");
  writeFake(path, 40000, 40000);
  open(path);
  ASSERT_NE(doc().image(), nullptr) << (prompt.errors.empty() ? "" : prompt.errors[0]);
  ASSERT_TRUE(doc().reduced());
  EXPECT_LE(ImageWidth(doc().image()), 2500);
  EXPECT_GE(ImageWidth(doc().image()), 1000);
  const int percent = ReducedPercent(doc().held());
  host.messages.clear();
  EXPECT_FALSE(viewer->execute(kCmdZoomTo100));
  ASSERT_FALSE(host.messages.empty());
  EXPECT_EQ(host.messages.back(), Text(kTextCannotZoomFurther));
  // The view stops at the held pixels at 1:1.
  EXPECT_EQ(doc().view().zoom, (Zoom{1, 1}));
  EXPECT_EQ(ReducedPercent(doc().held()), percent);
}

}  // namespace
}  // namespace lmx
