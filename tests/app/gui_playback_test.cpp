// Animation playback in the real viewer under Xvfb: an animated GIF of two
// solid frames plays in its file's order and timing, as screenshots taken
// while it runs show.  Skipped (visibly) without Xvfb, ImageMagick or
// xwininfo.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "codecs/bmp.h"
#include "support/test_support.h"
#include "support/xvfb_viewer.h"
#include "../codecs/codec_test_util.h"

namespace lmx {
namespace {

// What a screenshot shows of the animation: one frame whole, or neither.
enum class Shown { Neither, Red, Green };

Shown Classify(const ImageRecord* screen, int framePixels) {
  int red = 0, green = 0;
  for (int y = 0; y < ImageHeight(screen); ++y)
    for (int x = 0; x < ImageWidth(screen); ++x) {
      // ImageMagick's "green" is the web colour (0, 128, 0).
      const uint32_t c = GetColour(screen, x, y);
      const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
      red += r > 200 && g < 40 && b < 40;
      green += g > 100 && r < 40 && b < 40;
    }
  if (red == framePixels && green == 0) return Shown::Red;
  if (green == framePixels && red == 0) return Shown::Green;
  return Shown::Neither;
}

#ifdef LMX_BIN_DIR
// Plays `file` (red then green frames of 200 x 150, 600 ms each, looping)
// in the viewer under Xvfb and checks what the screen shows over time.
void ExpectAlternatingPlayback(const test::TempDir& tmp, const std::string& file, const std::string& name) {
  constexpr int kWanted = 24;     // screenshots showing a whole frame
  constexpr int kMostShots = 400;  // about 80 s or more: the sanitized program starts slowly on a loaded machine
  // Once the window is there, a screenshot about every 200 ms, each noted
  // with the time it was taken, until this side has seen enough whole
  // frames (it then leaves a "stop" file) or the ceiling is reached.
  const std::string dir = tmp.path();
  const std::string cmd = test::XvfbViewerCommand(
      std::string(LMX_BIN_DIR) + "/lumorex", dir, "'" + file + "'", name,
      "for i in \\$(seq 1 " + std::to_string(kMostShots) + "); do [ -e '" + dir + "'/stop ] && break; sleep 0.2; echo \\$i \\$(date +%s%N) >> '" +
          dir + "'/times.txt; import -window root bmp3:'" + dir + "'/shot\\$i.bmp; echo \\$i >> '" + dir +
          "'/done.txt; done");
  std::atomic<bool> finished{false};
  std::thread viewer([&] {
    test::RunCommand(cmd);
    finished = true;
  });

  std::vector<std::pair<int64_t, Shown>> seen;  // time in ms, what it showed
  std::map<int, int64_t> taken;                 // shot index -> time
  int checked = 0;                              // shots classified so far
  while (true) {
    const bool last = finished.load();
    std::ifstream times(dir + "/times.txt");
    int index = 0;
    int64_t ns = 0;
    while (times >> index >> ns) taken[index] = ns;
    std::ifstream done(dir + "/done.txt");
    int complete = 0;
    while (done >> index) complete = std::max(complete, index);
    for (; checked < complete; ++checked) {
      const int shot = checked + 1;
      auto bytes = test::ReadFileBytes(dir + "/shot" + std::to_string(shot) + ".bmp");
      if (bytes.empty() || !taken.count(shot)) continue;
      auto screen = test::ReadWith(BmpRead, bytes);
      if (!screen.image) continue;
      const Shown s = Classify(screen.image, 200 * 150);
      if (s != Shown::Neither) seen.push_back({taken[shot] / 1000000, s});
    }
    if (seen.size() >= size_t(kWanted)) test::WriteFileBytes(dir + "/stop", {});
    if (last) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  viewer.join();
  ASSERT_GE(seen.size(), 6u) << "the animation was hardly ever seen whole";
  int reds = 0, greens = 0, changes = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    (seen[i].second == Shown::Red ? reds : greens) += 1;
    if (i && seen[i].second != seen[i - 1].second) ++changes;
  }
  EXPECT_GT(reds, 0) << "the first frame never showed";
  EXPECT_GT(greens, 0) << "the second frame never showed";
  // Frames alternate, the file's loop count being endless.
  EXPECT_GE(changes, 3);
  // Each frame stays its 600 ms: in the time observed the picture cannot
  // change more often than that allows (a late timer only changes less; a
  // coarse platform timer may fire a few per cent early).
  const int64_t span = seen.back().first - seen.front().first;
  EXPECT_LE(changes, span / 550 + 2) << "frames changed faster than their delay over " << span << " ms";
}
#endif

TEST(ViewerPlayback, AnimatedGifAlternatesFramesUnderXvfb) {
#ifndef LMX_BIN_DIR
  GTEST_SKIP() << "front end not built";
#else
  for (const char* program : {"xvfb-run", "import", "convert", "xwininfo"})
    if (!test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  test::TempDir tmp;
  const std::string gif = tmp.file("anim.gif");
  ASSERT_EQ(test::RunCommand("convert -delay 60 -size 200x150 xc:red xc:green -loop 0 '" + gif + "'"), 0);
  ExpectAlternatingPlayback(tmp, gif, "anim.gif");
#endif
}

TEST(ViewerPlayback, AnimatedPngAlternatesFramesUnderXvfb) {
#ifndef LMX_BIN_DIR
  GTEST_SKIP() << "front end not built";
#else
  for (const char* program : {"xvfb-run", "import", "xwininfo"})
    if (!test::HaveProgram(program)) GTEST_SKIP() << program << " missing";
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "Pillow missing";
  test::TempDir tmp;
  const std::string png = tmp.file("anim.png");
  const std::string script = tmp.file("make.py");
  const std::string text =
      "import sys\nfrom PIL import Image\nframes = [Image.new('RGB', (200, 150), c) for c in ((255, 0, 0), (0, 255, 0))]\n"
      "frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=600, loop=0)\n";
  ASSERT_TRUE(test::WriteFileBytes(script, std::vector<uint8_t>(text.begin(), text.end())));
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 '" + script + "' '" + png + "'"), 0);
  ExpectAlternatingPlayback(tmp, png, "anim.png");
#endif
}

}  // namespace
}  // namespace lmx
