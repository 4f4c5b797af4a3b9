// What a new user meets first, in the window itself: the frame appears with
// no file, a missing, a broken or a refused file (with the error in a box
// titled with the product name); an animation's frame commands work; a
// mouse selection enables Crop and Cut; the keys reach the view after a
// dialog; the status fields and the toolbar keep their room.
#include <gtest/gtest.h>

#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>

#include <fstream>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/settings/settings.h"
#include "app/frame/status_text.h"
#include "core/globals.h"
#include "core/texts.h"
#include "frame_harness.h"
#include "qt/qt_browser.h"

namespace lmx {
namespace {

using test::Frame;
using test::FrontEndLine;

// Closes every modal box or dialog as it appears and remembers what it was.
class ModalWatcher {
 public:
  struct Seen {
    std::string title, text;
    bool frameVisible = false;
  };
  ModalWatcher() {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      Seen s;
      s.title = modal->windowTitle().toStdString();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) s.text = box->text().toStdString();
      // The frame may still be being made when its first box comes.
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(w) && w->isVisible()) s.frameVisible = true;
      seen.push_back(s);
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
      else modal->close();
    });
    timer_.start();
  }
  std::vector<Seen> seen;

 private:
  QTimer timer_;
};

// A BMP header claiming `w` x `h` pixels at 24 bits, without the pixels.
// A 16-bit BMP header with no pixels: a reader cannot reduce 16-bit BMP
// rows while decoding, so at 20000 x 20000 it is refused outright.
std::vector<uint8_t> BmpHeaderOnly(int32_t w, int32_t h) {
  std::vector<uint8_t> b(54, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  b[0] = 'B', b[1] = 'M';
  put(2, 54);
  put(10, 54);
  put(14, 40);
  put(18, uint32_t(w));
  put(22, uint32_t(h));
  b[26] = 1;
  b[28] = 16;
  return b;
}

// The frame appears in each of these starts; a failed load shows its error
// in a box titled with the product name, over the frame already shown, and
// leaves it in the status bar.
TEST(FirstStart, TheFrameAppears) {
  test::TempDir dir;
  const std::string missing = dir.file("missing.png");
  const std::string broken = dir.file("broken.png");
  std::ofstream(broken, std::ios::binary) << "\x89PNG\r\n\x1a\n this is not a picture";
  const std::string huge = dir.file("huge.bmp");
  ASSERT_TRUE(test::WriteFileBytes(huge, BmpHeaderOnly(20000, 20000)));
  struct Case {
    const char* name;
    std::string line;
    std::string file;  // "" : no error expected
  };
  const Case cases[] = {
      {"no file", "lumorex", ""},
      {"missing file", FrontEndLine(missing), missing},
      {"broken file", FrontEndLine(broken), broken},
      {"refused 20000 x 20000 picture", FrontEndLine(huge), huge},
  };
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModalWatcher boxes;
    Frame f(c.line);
    ASSERT_TRUE(f);
    if (c.file.empty()) {
      // Without a command line the browser opens and the frame stays hidden.
      ASSERT_TRUE(test::WaitFor([] { return QtBrowserWindow() && QtBrowserWindow()->isVisible(); }, 15000))
          << "the browser never appeared";
      test::WaitFor([] { return false; }, 300);
      EXPECT_FALSE(f.window()->isVisible());
      EXPECT_TRUE(boxes.seen.empty());
      QPointer<QWidget> browser(QtBrowserWindow());
      browser->close();
      test::WaitFor([&] { return browser.isNull(); });
      continue;
    }
    ASSERT_TRUE(test::WaitFor([&] { return f.window()->isVisible(); }, 15000)) << "the frame never appeared";
    ASSERT_TRUE(test::WaitFor([&] { return !boxes.seen.empty(); }, 15000)) << "no error box";
    EXPECT_EQ(boxes.seen[0].title, ProductName());
    EXPECT_NE(boxes.seen[0].text.find(c.file), std::string::npos) << boxes.seen[0].text;
    EXPECT_TRUE(boxes.seen[0].frameVisible) << "the box came before the frame";
    // The whole report stays in the status bar (its tooltip when cut short).
    auto* slot = f.window()->findChild<QLabel*>(QString("StatusField%1").arg(kFieldTransient));
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->toolTip().toStdString(), boxes.seen[0].text);
    // A normal-size window, not a strip left by the header's fit.
    EXPECT_GE(f.window()->frameGeometry().width(), std::min(800, work.width()) - 1);
    EXPECT_GE(f.window()->frameGeometry().height(), std::min(600, work.height()) - 1);
  }
}

// A 3-frame GIF: Pause, Next Frame and Previous Frame are enabled and work.
TEST(Playback, FrameCommandsWorkOnAThreeFrameGif) {
  if (!test::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick missing";
  test::TempDir dir;
  const std::string gif = dir.file("three.gif");
  ASSERT_EQ(test::RunCommand("convert -delay 50 -size 40x30 xc:red xc:lime xc:blue -loop 0 '" + gif + "'"), 0);
  Frame f(FrontEndLine(gif));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(40, 30));
  for (int id : {kCmdPause, kCmdNextFrame, kCmdPreviousFrame}) {
    QAction* a = f.menuAction(id);
    ASSERT_NE(a, nullptr) << id;
    ASSERT_TRUE(test::WaitFor([&] { return a->isEnabled(); }, 5000)) << id;
    EXPECT_NE(a->statusTip().toStdString(), Text(kTextNotAvailable)) << id;
  }
  auto centre = [&] {
    const QImage grab = f.viewPixels();
    return grab.isNull() ? 0u : uint32_t(grab.pixel(grab.width() / 2, grab.height() / 2) & 0xFFFFFF);
  };
  f.menuAction(kCmdPause)->trigger();
  ASSERT_TRUE(test::WaitFor([&] { return f.menuAction(kCmdPause)->isChecked(); }, 5000));
  const uint32_t paused = centre();
  const std::vector<uint32_t> order = {0xFF0000, 0x00FF00, 0x0000FF};
  const auto at = std::find(order.begin(), order.end(), paused);
  ASSERT_NE(at, order.end()) << std::hex << paused;
  const size_t i = size_t(at - order.begin());
  f.menuAction(kCmdNextFrame)->trigger();
  EXPECT_TRUE(test::WaitFor([&] { return centre() == order[(i + 1) % 3]; }, 5000)) << std::hex << centre();
  f.menuAction(kCmdPreviousFrame)->trigger();
  EXPECT_TRUE(test::WaitFor([&] { return centre() == order[i]; }, 5000)) << std::hex << centre();
}

// Dragging a selection with the mouse enables Crop and Cut at once; a click
// that removes it disables them again.
TEST(Selection, MouseSelectionRefreshesTheCommandStates) {
  test::TempDir dir;
  const std::string image = dir.file("quarters.bmp");
  ASSERT_TRUE(test::WriteQuadrantBmp(image, 200, 150));
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(200, 150));
  const int32_t mode = Settings().mouse.modeNumber;
  Settings().mouse.modeNumber = 0;  // the default mode: the left button selects
  QWidget* view = f.view();
  ASSERT_FALSE(f.menuAction(kCmdCrop)->isEnabled());
  const QPoint c = view->rect().center();
  QTest::mousePress(view, Qt::LeftButton, Qt::NoModifier, c - QPoint(40, 30));
  QMouseEvent move(QEvent::MouseMove, QPointF(c + QPoint(40, 30)), view->mapToGlobal(QPointF(c + QPoint(40, 30))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(view, &move);
  QTest::mouseRelease(view, Qt::LeftButton, Qt::NoModifier, c + QPoint(40, 30));
  EXPECT_TRUE(test::WaitFor([&] { return f.menuAction(kCmdCrop)->isEnabled(); }, 3000)) << "Crop stays grey";
  EXPECT_TRUE(f.menuAction(kCmdCut)->isEnabled());
  QTest::mouseClick(view, Qt::LeftButton, Qt::NoModifier, c + QPoint(80, 60));  // outside it
  EXPECT_TRUE(test::WaitFor([&] { return !f.menuAction(kCmdCrop)->isEnabled(); }, 3000)) << "Crop stays enabled";
  Settings().mouse.modeNumber = mode;
}

// After a command's dialog closes, the keys go to the view again.
TEST(Focus, TheViewHasTheKeysAfterADialog) {
  test::TempDir dir;
  const std::string image = dir.file("quarters.bmp");
  ASSERT_TRUE(test::WriteQuadrantBmp(image, 64, 40));
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(64, 40));
  // The window's focus widget is the one that has the keys whenever the
  // window is active.
  auto keysAt = [&] { return f.window()->focusWidget(); };
  ASSERT_EQ(keysAt(), f.view()) << "the view starts without the keys";
  for (int id : {kCmdSupportedFileFormats, kCmdConfiguredShortcuts, kCmdResize}) {
    SCOPED_TRACE(id);
    ModalWatcher dialogs;
    f.menuAction(id)->trigger();
    ASSERT_TRUE(test::WaitFor([&] { return !dialogs.seen.empty(); }, 5000)) << "no dialog";
    if (id != kCmdResize) {
      EXPECT_EQ(dialogs.seen[0].title, Text(id));
    }
    EXPECT_TRUE(test::WaitFor([&] { return keysAt() == f.view(); }, 3000))
        << "focus on " << (keysAt() ? keysAt()->metaObject()->className() : "nothing");
  }
}

// A narrow window: the status fields shrink and cut their texts short
// instead of overlapping; the window keeps a sensible minimum size.  A
// small picture gets a window wide enough for the whole toolbar.
TEST(Layout, NarrowWindowKeepsFieldsApartAndTheToolbarWhole) {
  test::TempDir dir;
  const std::string image = dir.file("a rather long file name for the status bar fields.bmp");
  ASSERT_TRUE(test::WriteQuadrantBmp(image, 64, 40));
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(64, 40));
  QMainWindow* w = f.window();
  // The toolbar's buttons all fit (as far as the screen allows).
  QToolBar* bar = f.toolbar();
  ASSERT_NE(bar, nullptr);
  int buttons = 0;
  for (QAction* a : bar->actions())
    if (QWidget* b = bar->widgetForAction(a)) buttons += b->sizeHint().width();
  const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_GE(w->width(), std::min(buttons, work.width() - 40)) << "the toolbar hides behind its chevron";

  EXPECT_GE(w->minimumWidth(), 320);
  EXPECT_GE(w->minimumHeight(), 240);
  w->resize(w->minimumWidth(), 300);
  QApplication::processEvents();
  test::WaitFor([] { return false; }, 200);
  const int barWidth = w->statusBar()->width();
  std::vector<QRect> fields;
  bool cut = false;
  for (QLabel* label : w->statusBar()->findChildren<QLabel*>()) {
    if (!label->isVisible() || !label->objectName().startsWith("StatusField") ||
        label->objectName() == QString("StatusField%1").arg(kFieldTransient))
      continue;
    const QRect r(label->mapTo(w->statusBar(), QPoint(0, 0)), label->size());
    EXPECT_LE(r.right(), barWidth) << label->objectName().toStdString();
    for (const QRect& other : fields) EXPECT_FALSE(r.intersects(other)) << label->objectName().toStdString();
    fields.push_back(r);
    if (label->fontMetrics().horizontalAdvance(label->text()) > label->contentsRect().width()) {
      cut = true;
      // Cut short on the screen, whole in its text and tooltip.
      EXPECT_EQ(label->toolTip(), label->text()) << label->objectName().toStdString();
    }
  }
  EXPECT_GE(fields.size(), 3u);
  EXPECT_TRUE(cut) << "nothing needed cutting short: the window is not narrow";
}

}  // namespace
}  // namespace lmx
