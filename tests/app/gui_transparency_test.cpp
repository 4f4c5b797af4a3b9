// Set Transparency in the real viewer under a real X server: Ctrl+T on a
// colour-keyed GIF opens the dialog, whose preview shows the kept colour
// over the checkerboard where the key colour was.  Skipped (visibly)
// without Xvfb, xdotool, xwininfo or ImageMagick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "codecs/bmp.h"
#include "support/test_support.h"
#include "support/xvfb_viewer.h"
#include "../codecs/codec_test_util.h"

namespace lmx {
namespace {

struct Box {
  int x = -1, y = -1, w = 0, h = 0;
  bool valid() const { return x >= 0 && y >= 0 && w > 0 && h > 0; }
};

Box ParseBox(const std::string& text) {
  auto number = [&](const char* label) {
    const size_t at = text.find(label);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + std::string(label).size());
  };
  return Box{number("Absolute upper-left X:"), number("Absolute upper-left Y:"), number("Width:"),
             number("Height:")};
}

TEST(SetTransparencyWindow, PreviewShowsTheKeyTransparentUnderXvfb) {
#ifndef LMX_BIN_DIR
  GTEST_SKIP() << "front end not built";
#else
  for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import", "convert"})
    if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " missing (scripts/deps.sh)";
  test::TempDir tmp;
  // Left half red (the key), right half blue.
  const std::string image = tmp.file("keyed.gif");
  ASSERT_EQ(test::RunCommand("convert -size 120x80 xc:blue -fill red -draw 'rectangle 0,0 59,79' -transparent red '" +
                             image + "'"),
            0);
  const std::string title = "keyed.gif - Lumorex";
  const std::string cmd = test::XvfbViewerCommand(
      std::string(LMX_BIN_DIR) + "/lumorex", tmp.path(), "'" + image + "'", title,
      // Ctrl+T again every few seconds until the dialog shows: a busy
      // machine may map the window before it takes keys.
      "sleep 2; for i in \\$(seq 1 20); do xdotool search --name '" + title + "' windowfocus --sync key ctrl+t; "
      "sleep 3; xwininfo -name 'Set Transparency' > '" + tmp.path() + "'/dialog.txt 2>/dev/null && break; done; "
      "sleep 1; xwininfo -name 'Set Transparency' > '" + tmp.path() + "'/dialog.txt; import -window root bmp3:'" +
          tmp.path() + "'/shot.bmp",
      "1024x768x24");
  test::RunCommand(cmd);
  const auto info = test::ReadFileBytes(tmp.path() + "/dialog.txt");
  const Box dialog = ParseBox(std::string(info.begin(), info.end()));
  ASSERT_TRUE(dialog.valid()) << "no Set Transparency window";
  auto screen = test::ReadWith(BmpRead, test::ReadFileBytes(tmp.path() + "/shot.bmp"));
  ASSERT_NE(screen.image, nullptr) << "no screenshot";
  // Inside the dialog: the blue half and the checkerboard's grey, no red.
  int blue = 0, checker = 0, red = 0;
  for (int y = dialog.y; y < dialog.y + dialog.h && y < ImageHeight(screen.image); ++y)
    for (int x = dialog.x; x < dialog.x + dialog.w && x < ImageWidth(screen.image); ++x) {
      const uint32_t c = GetColour(screen.image, x, y) & 0xFFFFFF;
      blue += c == 0x0000FF;
      checker += c == 0xCCCCCC;
      red += c == 0xFF0000;
    }
  EXPECT_GT(blue, 1000) << "dialog " << dialog.w << "x" << dialog.h;
  EXPECT_GT(checker, 300);
  EXPECT_EQ(red, 0);
#endif
}

}  // namespace
}  // namespace lmx
