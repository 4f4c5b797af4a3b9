// The real viewer in a real X server: Xvfb runs the front end with an image
// and a screenshot shows it.  Skipped (visibly) without Xvfb or ImageMagick.
#include <gtest/gtest.h>

#include <string>

#include "codecs/bmp.h"
#include "core/output_buffer.h"
#include "support/test_support.h"
#include "support/xvfb_viewer.h"
#include "../codecs/codec_test_util.h"

namespace lmx {
namespace {

TEST(ViewerWindow, ShowsTheImageUnderXvfb) {
#ifndef LMX_BIN_DIR
  GTEST_SKIP() << "front end not built";
#else
  if (!test::HaveProgram("xvfb-run") || !test::HaveProgram("import") || !test::HaveProgram("xwininfo"))
    GTEST_SKIP() << "Xvfb, xwininfo or ImageMagick missing";
  test::TempDir tmp;
  // A 300 x 200 picture: left half red, right half green.
  ImageRecord* r = CreateImage(300, 200, 24, nullptr, kCreateZeroFill);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) SetPixel(r, x, y, x < 150 ? 0xFF0000 : 0x00FF00);
  auto w = test::WriteWith(BmpWrite, r);
  FreeImage(r);
  const std::string image = tmp.file("two halves.bmp");
  ASSERT_TRUE(test::WriteFileBytes(image, w.bytes));
  // Wait (up to 60 s: a loaded machine starts the sanitized program slowly)
  // for the window, then a screenshot every second for 8 s.  The program is
  // stopped by its process id when done.
  const std::string cmd = test::XvfbViewerCommand(
      std::string(LMX_BIN_DIR) + "/lumorex", tmp.path(), "'" + image + "'", "two halves",
      "for i in \\$(seq 1 8); do sleep 1; import -window root bmp3:'" + tmp.path() + "'/shot\\$i.bmp; done");
  test::RunCommand(cmd);
  int best = 0;
  for (int i = 8; i >= 1 && best < 2 * 150 * 200; --i) {
    auto bytes = test::ReadFileBytes(tmp.path() + "/shot" + std::to_string(i) + ".bmp");
    if (bytes.empty()) continue;
    auto screen = test::ReadWith(BmpRead, bytes);
    if (!screen.image) continue;
    // Both halves of the image are shown whole.
    int red = 0, green = 0;
    for (int y = 0; y < ImageHeight(screen.image); ++y)
      for (int x = 0; x < ImageWidth(screen.image); ++x) {
        const uint32_t c = GetColour(screen.image, x, y) & 0xFFFFFF;
        red += c == 0xFF0000;
        green += c == 0x00FF00;
      }
    if (red == 150 * 200 && green == 150 * 200) best = red + green;
  }
  EXPECT_EQ(best, 2 * 150 * 200) << "the image never showed whole";
#endif
}

// A command line of utility items runs without the frame and ends the
// program when its items are done.
TEST(ViewerWindow, UtilityCommandLineEndsTheProgram) {
#ifndef LMX_BIN_DIR
  GTEST_SKIP() << "front end not built";
#else
  if (!test::HaveProgram("xvfb-run") || !test::HaveProgram("timeout")) GTEST_SKIP() << "Xvfb missing";
  test::TempDir tmp;
  ImageRecord* r = CreateImage(20, 10, 24, nullptr, kCreateZeroFill);
  auto w = test::WriteWith(BmpWrite, r);
  FreeImage(r);
  const std::string image = tmp.file("copy me.bmp");
  ASSERT_TRUE(test::WriteFileBytes(image, w.bytes));
  // Leak checking is off for the program: the system's D-Bus library keeps
  // a buffer to the end.
  const std::string cmd = "XDG_CONFIG_HOME='" + tmp.path() + "' flock /tmp/lumorex-xvfb-tests.lock timeout 120 " +
                          "xvfb-run -a -s '-screen 0 800x600x24' sh -c \"ASAN_OPTIONS=detect_leaks=0 " +
                          "QT_QPA_PLATFORM=xcb '" + std::string(LMX_BIN_DIR) + "/lumorex' '" + image +
                          "' /copy\" > /dev/null 2>&1";
  EXPECT_EQ(test::RunCommand(cmd), 0);
#endif
}

}  // namespace
}  // namespace lmx
