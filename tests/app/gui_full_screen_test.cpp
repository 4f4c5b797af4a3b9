// The real viewer in a real X server goes full screen with Alt+Enter: the
// window covers the whole screen, a screenshot holds only the picture and
// the full-screen background (no menu bar, toolbar, status bar or title),
// the resting mouse cursor disappears after its delay and comes back with a
// movement, and Escape gives the window back its earlier geometry exactly.
// The cursor is read with ffmpeg's X11 grabber, which draws the cursor the
// server shows.  Skipped (visibly) without Xvfb, xdotool, xwininfo,
// ImageMagick or ffmpeg.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "codecs/bmp.h"
#include "core/output_buffer.h"
#include "support/test_support.h"
#include "support/xvfb_viewer.h"
#include "../codecs/codec_test_util.h"

namespace lmx {
namespace {

struct WindowBox {
  int x = -1, y = -1, w = 0, h = 0;
  bool valid() const { return x >= 0 && y >= 0 && w > 0 && h > 0; }
  bool operator==(const WindowBox&) const = default;
};

WindowBox ReadWindowBox(const std::string& path) {
  const auto bytes = test::ReadFileBytes(path);
  const std::string text(bytes.begin(), bytes.end());
  auto number = [&](const char* label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::string(label).size());
  };
  return WindowBox{number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
                   number("Height:")};
}

std::string Describe(const WindowBox& b) {
  return std::to_string(b.w) + "x" + std::to_string(b.h) + " at " + std::to_string(b.x) + "," + std::to_string(b.y);
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(FullScreenUnderXvfb, CoversTheScreenHidesTheCursorAndEscapeRestores) {
#ifndef LMX_BIN_DIR
  GTEST_SKIP() << "front end not built";
#else
  for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import", "ffmpeg"})
    if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " missing";
  test::TempDir tmp;
  constexpr uint32_t kPicture = 0x2080E0;
  ImageRecord* r = CreateImage(320, 200, 24, nullptr, kCreateZeroFill);
  FillImage(r, kPicture);
  auto written = test::WriteWith(BmpWrite, r);
  FreeImage(r);
  const std::string image = tmp.file("full.bmp");
  ASSERT_TRUE(test::WriteFileBytes(image, written.bytes));

  // The steps inside the X server, each waiting for its condition with a
  // ceiling: the window before; Alt+Enter and the window covering the
  // screen, its screenshot; the cursor over the picture drawn (moving it a
  // little until a grab shows it), then gone while the mouse rests, then
  // back after a movement; Escape and the window's size back.
  const std::string d = tmp.path();
  const std::string title = "full.bmp - Lumorex";
  const std::string steps =
      "d='" + d + "'\n"
      "t='" + title + "'\n"
      "grab() { ffmpeg -loglevel error -f x11grab -draw_mouse 1 -video_size 40x40 -i \"$DISPLAY+492,364\" "
      "-frames:v 1 -f rawvideo -pix_fmt rgb24 -y \"$d/grab.raw\" </dev/null && "
      "od -An -v -tx1 -w3 \"$d/grab.raw\" | sort -u | wc -l; }\n"
      "wait_for() { end=$(($(date +%s) + 60)); while [ $(date +%s) -lt $end ]; do eval \"$1\" && return 0; "
      "sleep 0.2; done; return 1; }\n"
      "mark() { echo \"$(date +%s) $1\" >> \"$d/steps.log\"; }\n"
      "mark window\n"
      "sleep 1\n"
      "xwininfo -name \"$t\" > \"$d/before.txt\"\n"
      "xdotool search --name \"$t\" windowfocus --sync key alt+Return\n"
      "wait_for 'xwininfo -name \"$t\" | grep -q \"Height: *768\"' || exit 0\n"
      "sleep 1\n"
      "xwininfo -name \"$t\" > \"$d/full.txt\"; mark full\n"
      "import -window root bmp3:\"$d/full.bmp\"\n"
      "wait_for 'xdotool mousemove 512 384 mousemove 513 385; [ \"$(grab)\" -gt 1 ]' && touch \"$d/cursor-shown\"; mark cursor-shown\n"
      "wait_for '[ \"$(grab)\" -eq 1 ]' && touch \"$d/cursor-hidden\"; mark cursor-hidden\n"
      "xdotool mousemove 530 400\n"
      "wait_for '[ \"$(grab)\" -gt 1 ]' && touch \"$d/cursor-back\"; mark cursor-back\n"
      "xdotool search --name \"$t\" windowfocus --sync key Escape; mark escape\n"
      "wait_for '! xwininfo -name \"$t\" | grep -q \"Height: *768\"'; mark left\n"
      "sleep 1\n"
      "xwininfo -name \"$t\" > \"$d/after.txt\"; mark after\n";
  ASSERT_TRUE(test::WriteFileBytes(d + "/steps.sh", std::vector<uint8_t>(steps.begin(), steps.end())));
  test::RunCommand(test::XvfbViewerCommand(std::string(LMX_BIN_DIR) + "/lumorex", d, "'" + image + "'", title,
                                           "sh '" + d + "/steps.sh'", "1024x768x24"));

  const auto log = test::ReadFileBytes(d + "/steps.log");
  SCOPED_TRACE("steps (seconds): " + std::string(log.begin(), log.end()));
  const WindowBox before = ReadWindowBox(d + "/before.txt");
  const WindowBox full = ReadWindowBox(d + "/full.txt");
  const WindowBox after = ReadWindowBox(d + "/after.txt");
  ASSERT_TRUE(before.valid()) << "no window";
  ASSERT_NE(Describe(before), Describe(full)) << "the window covered the screen before";
  ASSERT_EQ(Describe(full), "1024x768 at 0,0") << "before: " << Describe(before);

  // The screenshot: the picture in the middle, the full-screen background
  // (black by default) everywhere else, nothing of the window's parts; the
  // file name in white at the top left.
  auto shot = test::ReadWith(BmpRead, test::ReadFileBytes(d + "/full.bmp"));
  ASSERT_TRUE(shot.image) << "no screenshot";
  ASSERT_EQ(ImageWidth(shot.image), 1024);
  std::set<uint32_t> colours;
  bool white = false;
  for (int y = 0; y < 768; ++y)
    for (int x = 0; x < 1024; ++x) {
      const uint32_t c = GetColour(shot.image, x, y) & 0xFFFFFF;
      if (x < 300 && y < 50) white = white || c == 0xFFFFFF;
      else colours.insert(c);
    }
  EXPECT_TRUE(white) << "no file name drawn";
  EXPECT_EQ(GetColour(shot.image, 512, 384) & 0xFFFFFF, kPicture);
  EXPECT_EQ(GetColour(shot.image, 0, 0) & 0xFFFFFF, 0u);
  EXPECT_EQ(GetColour(shot.image, 1023, 767) & 0xFFFFFF, 0u);
  EXPECT_EQ(colours.size(), 2u) << "more than the picture and the background on the screen";
  // The picture at 1:1 in the centre.
  EXPECT_EQ(GetColour(shot.image, 352, 284) & 0xFFFFFF, kPicture);
  EXPECT_EQ(GetColour(shot.image, 351, 284) & 0xFFFFFF, 0u);

  EXPECT_TRUE(Exists(d + "/cursor-shown")) << "the cursor was never drawn";
  EXPECT_TRUE(Exists(d + "/cursor-hidden")) << "the resting cursor stayed";
  EXPECT_TRUE(Exists(d + "/cursor-back")) << "the moved cursor stayed hidden";

  EXPECT_EQ(Describe(after), Describe(before));
#endif
}

}  // namespace
}  // namespace lmx
