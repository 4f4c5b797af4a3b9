// The slide show in a real X server: the viewer started with a list file
// opens the dialog, Enter starts the show, the show window steps through
// three pictures on its timer (screenshots over time see them in list
// order) and Escape ends the show while the dialog stays.  Skipped
// (visibly) without Xvfb, xdotool, xwininfo or ImageMagick.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/bmp.h"
#include "core/image.h"
#include "support/test_support.h"
#include "support/xvfb_viewer.h"
#include "../codecs/codec_test_util.h"

namespace lmx {
namespace {

bool WriteSolidBmp(const std::string& path, uint32_t rgb) {
  ImageRecord* r = CreateImage(300, 200, 24, nullptr, kCreateZeroFill);
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) SetPixel(r, x, y, rgb);
  auto w = test::WriteWith(BmpWrite, r);
  FreeImage(r);
  return test::WriteFileBytes(path, w.bytes);
}

std::string FileText(const std::string& path) {
  const auto b = test::ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

TEST(SlideShowWindow, AdvancesOnItsTimerAndEscapeEndsItUnderXvfb) {
#ifndef LMX_BIN_DIR
  GTEST_SKIP() << "front end not built";
#else
  for (const char* tool : {"xvfb-run", "xdotool", "xwininfo", "import"})
    if (!test::HaveProgram(tool)) GTEST_SKIP() << tool << " missing";
  test::TempDir tmp;
  const std::vector<std::pair<std::string, uint32_t>> pictures = {
      {tmp.file("one red.bmp"), 0xFF0000}, {tmp.file("two green.bmp"), 0x00FF00}, {tmp.file("three blue.bmp"), 0x0000FF}};
  std::string list;
  for (const auto& [path, rgb] : pictures) {
    ASSERT_TRUE(WriteSolidBmp(path, rgb));
    list += "\"" + path + "\"\r\n";
  }
  // In a window (no effects), looping, two seconds per picture.
  list += "--automatic:2\r\n--loop\r\n--fullscreen:no\r\n--randomize:no\r\n";
  // The settings the dialog writes go to the test's own folder.
  ASSERT_EQ(test::RunCommand("mkdir -p '" + tmp.path() + "/Lumorex'"), 0);
  const std::string perUser = "[Option]\nIndividualOptionPerUser=1\n";
  ASSERT_TRUE(test::WriteFileBytes(tmp.path() + "/Lumorex/Lumorex.ini",
                                   std::vector<uint8_t>(perUser.begin(), perUser.end())));
  const std::string listFile = tmp.file("show.lst");
  ASSERT_TRUE(test::WriteFileBytes(listFile, std::vector<uint8_t>(list.begin(), list.end())));

  // Enter on the dialog starts the show; then a screenshot about every
  // half second for up to 20 s until the third picture was seen; then
  // Escape to the show window and the window list once it had time to go.
  const std::string shots = tmp.path() + "/shots";
  const std::string after =
      "sleep 1; xdotool search --name 'Slide Show' windowfocus --sync key Return; mkdir '" + shots +
      "'; end=\\$((\\$(date +%s) + 20)); i=0; while [ \\$(date +%s) -lt \\$end ]; do i=\\$((i+1)); import -window root "
      "-crop 1x1+512+384 -depth 8 txt:- > '" + shots + "'/\\$i.txt 2>/dev/null; grep -qi '#0000FF' '" + shots +
      "'/\\$i.txt && [ \\$i -gt 3 ] && break; sleep 0.4; done; xwininfo -root -tree > '" + tmp.path() +
      "'/during.txt; xdotool search --name 'three blue.bmp' windowfocus --sync key Escape; for j in \\$(seq 1 40); do "
      "sleep 0.25; xwininfo -root -tree > '" + tmp.path() + "'/after.txt; grep -q 'blue.bmp' '" + tmp.path() +
      "'/after.txt || break; done";
  test::RunCommand(test::XvfbViewerCommand(std::string(LMX_BIN_DIR) + "/lumorex", tmp.path(),
                                           "'/slide:" + listFile + "'", "Slide Show", after, "1024x768x24"));

  // The centre of the screen over time: the pictures in list order.
  std::vector<char> seen;
  for (int i = 1; i < 200; ++i) {
    const std::string t = FileText(shots + "/" + std::to_string(i) + ".txt");
    if (t.empty()) break;
    char c = 0;
    if (t.find("#FF0000") != std::string::npos) c = 'R';
    if (t.find("#00FF00") != std::string::npos) c = 'G';
    if (t.find("#0000FF") != std::string::npos) c = 'B';
    if (c && (seen.empty() || seen.back() != c)) seen.push_back(c);
  }
  const std::string order(seen.begin(), seen.end());
  EXPECT_NE(order.find("RGB"), std::string::npos) << "pictures seen in this order: " << order;
  const std::string during = FileText(tmp.path() + "/during.txt");
  EXPECT_NE(during.find("three blue.bmp"), std::string::npos) << "no show window titled by the picture";
  const std::string afterEscape = FileText(tmp.path() + "/after.txt");
  EXPECT_EQ(afterEscape.find(".bmp\""), std::string::npos) << "the show window is still there after Escape:\n" << afterEscape;
  EXPECT_NE(afterEscape.find("\"Slide Show\""), std::string::npos) << "the dialog should stay after the show";
#endif
}

}  // namespace
}  // namespace lmx
