// The slide show window on the offscreen platform: a directory of two
// pictures (one file vanished between them) plays on its delay through the
// loader thread, the window takes each picture's size and title, and the
// show ends by itself after the last picture; the owner is usable again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <string>
#include <vector>

#include "app/slideshow/show_directory.h"
#include "codecs/bmp.h"
#include "core/image.h"
#include "qt/qt_slideshow.h"
#include "support/test_support.h"
#include "../codecs/codec_test_util.h"

namespace lmx {
namespace {

bool WriteSolidBmp(const std::string& path, int w, int h, uint32_t rgb) {
  ImageRecord* r = CreateImage(w, h, 24, nullptr, kCreateZeroFill);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetPixel(r, x, y, rgb);
  auto written = test::WriteWith(BmpWrite, r);
  FreeImage(r);
  return test::WriteFileBytes(path, written.bytes);
}

QWidget* ShowWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "SlideShow" && w->isVisible()) return w;
  return nullptr;
}

TEST(SlideShowWindowQt, PlaysOnItsDelayAndEndsAfterTheLast) {
  test::TempDir dir;
  ASSERT_TRUE(WriteSolidBmp(dir.file("first.bmp"), 120, 80, 0xFF0000));
  ASSERT_TRUE(WriteSolidBmp(dir.file("third.bmp"), 60, 90, 0x0000FF));
  ShowBuildInput in;
  in.paths = {dir.file("first.bmp"), dir.file("gone.bmp"), dir.file("third.bmp")};
  in.flags = kShowBackColour | kShowAutomatic;
  in.delay = 150;
  const std::vector<uint8_t> directory = BuildShowDirectory(in);

  QWidget owner;
  owner.show();
  std::vector<std::string> titles;
  std::vector<QSize> sizes;
  bool ownerDisabled = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QWidget* w = ShowWindow();
    if (!w) return;
    ownerDisabled = ownerDisabled || !owner.isEnabled();
    const std::string t = w->windowTitle().toStdString();
    if (!t.empty() && (titles.empty() || titles.back() != t)) {
      titles.push_back(t);
      sizes.push_back(w->size());
    }
  });
  watch.start(10);
  EXPECT_EQ(RunSlideShow(&owner, directory.data(), directory.size()), 1);
  watch.stop();
  EXPECT_EQ(titles, (std::vector<std::string>{dir.file("first.bmp"), dir.file("third.bmp")}));
  if (sizes.size() == 2) {
    EXPECT_EQ(sizes[0], QSize(120, 80));
    EXPECT_EQ(sizes[1], QSize(60, 90));
  }
  EXPECT_TRUE(ownerDisabled);
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_EQ(ShowWindow(), nullptr);
  // Bytes that are no directory run nothing.
  const uint8_t junk[40] = {40, 0, 0, 0, 9};
  EXPECT_EQ(RunSlideShow(&owner, junk, sizeof junk), 0);
}

}  // namespace
}  // namespace lmx
