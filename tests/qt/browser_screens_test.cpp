// The browser on a real X server: a folder of 200 pictures in each of the
// five view types, looked at in screenshots of the whole screen.  The test
// starts this same program again inside xvfb-run (on Qt's X11 platform)
// with a variable that makes the second run do the looking.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPixmap>
#include <QScreen>
#include <QTreeView>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "app/settings/settings.h"
#include "frame_harness.h"
#include "qt/qt_browser.h"
#include "os/paths.h"
#include "qt/qt_browser_window.h"

namespace lmx {
namespace {

using test::WaitFor;

constexpr const char* kChildVariable = "LMX_BROWSER_XVFB_FOLDER";

// The screen as the X server shows it.
QImage Screen() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32) : QImage();
}

// The inside run: every view type shows the items; in the Thumbnails view
// each visible picture's cell is on the screen as the image list holds it.
void LookAtTheViews(const std::string& folder) {
  auto& b = Settings().browser;
  b.viewType = 0;
  b.supportedFilesOnly = 1;
  b.showFolders = 0;
  BrowserStartOptions o;
  o.flags = kBrowserStartFolder;
  o.folder = folder;
  auto* w = static_cast<BrowserWindow*>(OpenQtBrowser({}, o));
  ASSERT_NE(w, nullptr);
  w->setGeometry(0, 0, 1200, 900);
  w->show();
  WaitFor([&] { return w->isVisible() && w->model()->count() == 200; });
  ASSERT_EQ(w->model()->count(), 200) << w->folder();
  for (int view : {kViewThumbnails, kViewIcons, kViewSmallIcons, kViewList, kViewDetails, kViewThumbnails}) {
    SCOPED_TRACE(view);
    if (view != w->viewType()) {
      ASSERT_TRUE(w->execute(CommandOfViewType(view)));
    }
    ASSERT_TRUE(WaitFor([&] { return w->model()->count() == 200; }));
    // The worker has visited every item.
    ASSERT_TRUE(WaitFor([&] { return w->worker()->index() >= 200; }));
    QAbstractItemView* v = w->currentView();
    w->selectRow(-1);  // no selection colour over the pictures
    QTest::qWait(300);
    const QImage shot = Screen();
    ASSERT_FALSE(shot.isNull());
    shot.save(QString::fromStdString(FolderOf(folder) + "/shot" + std::to_string(view) + ".png"));
    // Items laid out on screen: the first 20 have distinct, visible places.
    int shown = 0;
    QRect viewport(v->viewport()->mapToGlobal(QPoint(0, 0)), v->viewport()->size());
    for (int r = 0; r < 20; ++r) {
      const QRect item = v->visualRect(w->model()->index(r, 0));
      if (item.isValid() && viewport.intersects(item.translated(viewport.topLeft()))) ++shown;
    }
    EXPECT_GE(shown, view == kViewDetails ? 15 : 20);
    // Something is drawn in the list: more than the background colour.
    QImage list = shot.copy(viewport);
    std::set<QRgb> colours;
    for (int y = 0; y < list.height(); y += 3)
      for (int x = 0; x < list.width(); x += 3) colours.insert(list.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);

    if (view != kViewThumbnails) continue;
    const QSize icon = static_cast<QListView*>(v)->iconSize();
    int matched = 0, looked = 0;
    for (int r = 0; r < w->model()->count() && looked < 12; ++r) {
      const QRect item = v->visualRect(w->model()->index(r, 0));
      if (!item.isValid() || item.bottom() > v->viewport()->height()) continue;
      auto cell = w->imageList().at(w->model()->row(r)->picture);
      ASSERT_NE(cell, nullptr);
      ++looked;
      // The centre of the cell as drawn, against the cell's own centre pixel.
      const QPoint at = viewport.topLeft() + QPoint(item.center().x(), item.top() + 3 + icon.height() / 2);
      const uint8_t* row = ImageRow(cell.get(), ImageHeight(cell.get()) / 2) + size_t(ImageWidth(cell.get()) / 2) * 3;
      const QColor want(row[2], row[1], row[0]), got(shot.pixel(at));
      if (std::abs(want.red() - got.red()) <= 8 && std::abs(want.green() - got.green()) <= 8 &&
          std::abs(want.blue() - got.blue()) <= 8)
        ++matched;
    }
    EXPECT_GE(looked, 12);
    EXPECT_EQ(matched, looked) << "cells drawn as the image list holds them";
  }
  QPointer<BrowserWindow> guard(w);
  w->close();
  WaitFor([&] { return guard.isNull(); });
}

TEST(BrowserScreens, FiveViewTypesOfTwoHundredPicturesUnderXvfb) {
  if (const char* folder = std::getenv(kChildVariable)) {
    LookAtTheViews(folder);
    return;
  }
  if (!test::HaveProgram("xvfb-run") || !test::HaveProgram("flock"))
    GTEST_SKIP() << "xvfb-run missing (scripts/deps.sh installs it)";
  test::TempDir dir;
  // 200 PNG pictures of different colours and sizes, made by Pillow.
  const std::string script = "from PIL import Image\nfor i in range(200):\n"
                             "    Image.new('RGB', (60 + i % 50, 40 + i % 30), ((i * 37) % 256, (i * 91) % 256, "
                             "(i * 53) % 256)).save('" + dir.path() + "/pictures/picture%03d.png' % i)\n";
  ::mkdir(dir.file("pictures").c_str(), 0755);
  ASSERT_TRUE(test::WriteFileBytes(dir.file("make.py"), std::vector<uint8_t>(script.begin(), script.end())));
  ASSERT_EQ(test::RunCommand("/usr/bin/python3 '" + dir.file("make.py") + "'"), 0) << "Pillow missing";
  char self[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string command = "flock /tmp/lumorex-xvfb-tests.lock timeout 300 xvfb-run -a -s '-screen 0 1280x1024x24' "
                              "env " + std::string(kChildVariable) + "='" + dir.file("pictures") +
                              "' QT_QPA_PLATFORM=xcb ASAN_OPTIONS=detect_leaks=0 '" + self +
                              "' --gtest_filter=BrowserScreens.* > '" + dir.file("run.txt") + "' 2>&1";
  const int status = test::RunCommand(command);
  const std::vector<uint8_t> out = test::ReadFileBytes(dir.file("run.txt"));
  EXPECT_EQ(status, 0) << std::string(out.begin(), out.end());
  for (int view = 0; view < 5; ++view)
    EXPECT_FALSE(test::ReadFileBytes(dir.file("shot" + std::to_string(view) + ".png")).empty()) << view;
}

}  // namespace
}  // namespace lmx
