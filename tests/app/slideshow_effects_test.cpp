// The slide show's drawing: pictures fitted (reduced, never enlarged) and
// centred, the averaging reduction, and every transition effect rendered
// frame by frame into an off-screen surface: the midpoint frames hold the
// blends and line counts the effect's increments give, the last frame is
// the incoming picture, and the timings are those of each effect.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/slideshow/show_directory.h"
#include "app/slideshow/transitions.h"

namespace lmx {
namespace {

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

Slide Solid(int32_t w, int32_t h, uint32_t rgb, const Rect& area) {
  Slide s;
  EXPECT_TRUE(InitSurface(s.picture, w, h, 32));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) SurfaceSetColour(s.picture, x, y, rgb);
  s.rect = FitPictureRect(w, h, area);
  return s;
}

struct EffectRun {
  std::vector<Surface> frames;
  std::vector<int> times;
};

EffectRun RunEffect(const std::string& name, const Slide* out, const Slide* in, uint32_t seed = 7) {
  int count = 0;
  const TransitionEffect* effects = TransitionEffects(&count);
  const int index = FindEffect(name);
  EXPECT_GE(index, 0);
  EXPECT_EQ(std::string(effects[index].name), name);
  const Rect area{0, 0, 100, 60};
  Surface target;
  EXPECT_TRUE(InitSurface(target, 100, 60, 32));
  EffectState st;
  st.seed = seed;
  effects[index].start(area, out, in, kGreen, st);
  EffectRun run;
  for (int step = 0; step < 1000; ++step) {
    const int ms = effects[index].step(step, target, area, out, in, kGreen, st);
    run.frames.push_back(target);
    run.times.push_back(ms);
    if (ms == 0) break;
  }
  effects[index].finish(st);
  return run;
}

uint32_t At(const Surface& s, int x, int y) { return SurfaceGetColour(s, x, y); }

TEST(SlidePicture, FittedReducedNeverEnlargedAndCentred) {
  const Rect area{0, 0, 100, 60};
  struct Case {
    int32_t w, h;
    Rect expected;
  };
  for (const Case& c : {Case{40, 20, {30, 20, 70, 40}}, Case{100, 60, {0, 0, 100, 60}}, Case{200, 60, {0, 15, 100, 45}},
                        Case{50, 120, {37, 0, 62, 60}}, Case{1000, 1, {0, 29, 100, 30}}}) {
    const Rect r = FitPictureRect(c.w, c.h, area);
    EXPECT_EQ(r.left, c.expected.left) << c.w << "x" << c.h;
    EXPECT_EQ(r.top, c.expected.top) << c.w << "x" << c.h;
    EXPECT_EQ(r.right, c.expected.right) << c.w << "x" << c.h;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.w << "x" << c.h;
  }
}

TEST(SlidePicture, ReductionAveragesTheCoveredPixels) {
  Surface src;
  ASSERT_TRUE(InitSurface(src, 4, 2, 32));
  // Left 2x2 block: red 0, 100, 200, 100 (mean 100); right block blue 40.
  const uint32_t left[4] = {0x000000, 0x640000, 0xC80000, 0x640000};
  SurfaceSetColour(src, 0, 0, left[0]);
  SurfaceSetColour(src, 1, 0, left[1]);
  SurfaceSetColour(src, 0, 1, left[2]);
  SurfaceSetColour(src, 1, 1, left[3]);
  for (int y = 0; y < 2; ++y)
    for (int x = 2; x < 4; ++x) SurfaceSetColour(src, x, y, 0x000028);
  Surface out;
  ASSERT_TRUE(ScalePicture(src, 2, 1, out));
  EXPECT_EQ(At(out, 0, 0), 0x640000u);
  EXPECT_EQ(At(out, 1, 0), 0x000028u);
  ASSERT_TRUE(ScalePicture(src, 4, 2, out));  // same size: a copy
  EXPECT_EQ(At(out, 0, 1), 0xC80000u);
  EXPECT_FALSE(ScalePicture(src, 0, 1, out));
}

TEST(SlideEffects, FadeGoesThroughTheBackgroundColour) {
  const Rect area{0, 0, 100, 60};
  const Slide out = Solid(40, 20, kRed, area), in = Solid(80, 60, kBlue, area);
  const EffectRun run = RunEffect("Fade in/out", &out, &in);
  // Levels 0, 36, ... 252 over the outgoing picture, then 255, 219, ... 3
  // over the incoming one, then 0: 17 frames, 40 ms apart.
  ASSERT_EQ(run.frames.size(), 17u);
  for (size_t i = 0; i + 1 < run.times.size(); ++i) EXPECT_EQ(run.times[i], 40) << i;
  EXPECT_EQ(run.times.back(), 0);
  EXPECT_EQ(At(run.frames[0], 50, 30), kRed);
  // Level 144 of green over red: (0*144 + 255*111 + 127) / 255 = 111 red,
  // (255*144 + 127) / 255 = 144 green.
  EXPECT_EQ(At(run.frames[4], 50, 30), 0x6F9000u);
  EXPECT_EQ(At(run.frames[4], 5, 5), kGreen);  // outside the picture: background
  EXPECT_EQ(At(run.frames[8], 50, 30), kGreen);  // the turning point
  EXPECT_EQ(At(run.frames[8], 15, 30), kGreen);
  // Level 111 of green over blue.
  EXPECT_EQ(At(run.frames[12], 15, 30), 0x006F90u);
  EXPECT_EQ(At(run.frames.back(), 15, 30), kBlue);
  EXPECT_EQ(At(run.frames.back(), 5, 30), kGreen);
}

TEST(SlideEffects, OverlapBlendsBothPictures) {
  const Rect area{0, 0, 100, 60};
  const Slide out = Solid(40, 20, kRed, area), in = Solid(80, 60, kBlue, area);
  const EffectRun run = RunEffect("Overlap", &out, &in);
  ASSERT_EQ(run.frames.size(), 9u);  // incoming opacity 0, 32, ... 256 -> 255
  for (size_t i = 0; i + 1 < run.times.size(); ++i) EXPECT_EQ(run.times[i], 50) << i;
  EXPECT_EQ(At(run.frames[0], 50, 30), kRed);
  // Step 4: red at 127 over green gives (127, 128, 0); blue at 128 over it
  // gives (63, 64, 128).
  EXPECT_EQ(At(run.frames[4], 50, 30), 0x3F4080u);
  EXPECT_EQ(At(run.frames[4], 15, 30), 0x007F80u);  // only the incoming picture there
  EXPECT_EQ(At(run.frames.back(), 50, 30), kBlue);
}

int CountRows(const Surface& s, int x, int top, int bottom, uint32_t rgb) {
  int n = 0;
  for (int y = top; y < bottom; ++y) n += At(s, x, y) == rgb;
  return n;
}
int CountColumns(const Surface& s, int y, int left, int right, uint32_t rgb) {
  int n = 0;
  for (int x = left; x < right; ++x) n += At(s, x, y) == rgb;
  return n;
}

TEST(SlideEffects, LinesCoverThenUncover32AtATime) {
  const Rect area{0, 0, 100, 60};
  const Slide out = Solid(40, 20, kRed, area), in = Solid(80, 60, kBlue, area);
  {
    // 20 rows covered in one frame; then the 60 rows of the incoming
    // picture uncovered 32 per frame; the last frame draws it whole.
    const EffectRun run = RunEffect("Horizontal Line", &out, &in);
    ASSERT_EQ(run.frames.size(), 4u);
    for (size_t i = 0; i + 1 < run.times.size(); ++i) EXPECT_EQ(run.times[i], 40);
    EXPECT_EQ(CountRows(run.frames[0], 50, 20, 40, kGreen), 20);
    EXPECT_EQ(CountRows(run.frames[1], 50, 0, 60, kBlue), 32);
    EXPECT_EQ(CountRows(run.frames[1], 50, 0, 60, kGreen), 28);
    // Whole rows turn: every column of the picture agrees.
    for (int y = 0; y < 60; ++y) EXPECT_EQ(At(run.frames[1], 11, y), At(run.frames[1], 88, y)) << y;
    EXPECT_EQ(CountRows(run.frames.back(), 50, 0, 60, kBlue), 60);
    // The same seed gives the same order of rows.
    const EffectRun again = RunEffect("Horizontal Line", &out, &in);
    EXPECT_EQ(again.frames[1].data, run.frames[1].data);
  }
  {
    const EffectRun run = RunEffect("Vertical Line", &out, &in);
    ASSERT_EQ(run.frames.size(), 6u);  // 40 columns, then 80
    EXPECT_EQ(CountColumns(run.frames[0], 30, 30, 70, kRed), 8);  // 32 of 40 columns covered
    EXPECT_EQ(CountColumns(run.frames[1], 30, 30, 70, kRed), 0);
    EXPECT_EQ(CountColumns(run.frames[2], 30, 10, 90, kBlue), 32);
    for (int x = 10; x < 90; ++x) EXPECT_EQ(At(run.frames[2], x, 1), At(run.frames[2], x, 58)) << x;
    EXPECT_EQ(CountColumns(run.frames.back(), 30, 10, 90, kBlue), 80);
  }
}

TEST(SlideEffects, FromAndToNothing) {
  const Rect area{0, 0, 100, 60};
  const Slide in = Solid(80, 60, kBlue, area);
  for (const char* name : {"Fade in/out", "Overlap", "Horizontal Line", "Vertical Line", "None"}) {
    SCOPED_TRACE(name);
    const EffectRun first = RunEffect(name, nullptr, &in);
    ASSERT_FALSE(first.frames.empty());
    EXPECT_LT(first.frames.size(), 40u);
    if (std::string(name) != "None") EXPECT_EQ(At(first.frames.back(), 50, 30), kBlue);
    const EffectRun last = RunEffect(name, &in, nullptr);  // the end of a show
    ASSERT_FALSE(last.frames.empty());
    EXPECT_LT(last.frames.size(), 40u);
    if (std::string(name) != "None") EXPECT_EQ(At(last.frames.back(), 50, 30), kGreen);
  }
  // "None" ends at once.
  EXPECT_EQ(RunEffect("None", &in, &in).times, std::vector<int>{0});
}

}  // namespace
}  // namespace lmx
