// Full screen in the real viewer window on Qt's offscreen platform: Alt+Enter
// covers the window's monitor without decoration, menu bar, toolbar or
// status bar; Escape gives back the geometry exactly, a maximised window
// comes back maximised, and on a second monitor that monitor is covered.
// The resting mouse cursor disappears and comes back with a movement.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/commands/commands.h"
#include "app/frame/status_text.h"
#include "app/settings/settings.h"
#include "frame_harness.h"
#include "support/test_support.h"

namespace lmx {
namespace {

using test::Frame;
using test::FrontEndLine;
using test::WaitFor;
using test::WriteQuadrantBmp;

// Full screen for the window system: no title bar or border.
bool Frameless(const QWidget* w) { return (w->windowState() & Qt::WindowFullScreen) != 0; }

std::string Text(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

class FullScreenGui : public ::testing::Test {
 protected:
  void SetUp() override {
    image = dir.file("quarters.bmp");
    ASSERT_TRUE(WriteQuadrantBmp(image, 120, 80));
  }
  // Presses a key in the view (where the keys go).
  static void key(Frame& f, Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) { QTest::keyClick(f.view(), k, m); }
  // Waits until the window covers `screen` without decoration.
  static bool covers(Frame& f, const QRect& screen) {
    return WaitFor([&] { return Frameless(f.window()) && f.window()->frameGeometry() == screen; });
  }

  test::TempDir dir;
  std::string image;
};

TEST_F(FullScreenGui, AltEnterCoversTheScreenAndEscapeRestores) {
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(120, 80));
  QMainWindow* w = f.window();
  ASSERT_TRUE(WaitFor([&] { return w->isVisible(); }));
  const QRect before = w->geometry();
  const QRect screen = w->screen()->geometry();
  ASSERT_FALSE(Frameless(w));
  ASSERT_TRUE(w->menuBar()->isVisible());

  key(f, Qt::Key_Return, Qt::AltModifier);
  ASSERT_TRUE(covers(f, screen)) << Text(w->frameGeometry()) << " on " << Text(screen);
  EXPECT_FALSE(w->menuBar()->isVisible());
  EXPECT_FALSE(w->statusBar()->isVisible());
  EXPECT_FALSE(f.toolbar() && f.toolbar()->isVisible());
  ASSERT_TRUE(f.menuAction(kCmdFullScreen));
  EXPECT_TRUE(f.menuAction(kCmdFullScreen)->isChecked());
  // The view has the whole window and the keys.
  EXPECT_TRUE(WaitFor([&] { return f.view()->size() == w->size(); })) << Text(f.view()->geometry());
  EXPECT_EQ(w->focusWidget(), f.view());

  key(f, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !Frameless(w) && w->geometry() == before; })) << Text(w->geometry());
  EXPECT_TRUE(w->menuBar()->isVisible());
  EXPECT_TRUE(w->statusBar()->isVisible());
  EXPECT_TRUE(f.toolbar() && f.toolbar()->isVisible());
  EXPECT_FALSE(f.menuAction(kCmdFullScreen)->isChecked());
}

// Escape bound by the user to another command runs it and stays full screen.
TEST_F(FullScreenGui, EscapeBoundElsewhereStaysFullScreen) {
  auto& records = Settings().shortcuts.records;
  const auto saved = records;
  bool rebound = false;
  for (auto& r : records)
    if (r.key == 0x1B && (r.modifiers & (kShortcutShift | kShortcutControl | kShortcutAlt)) == 0) {
      r.command = kCmdZoomIn;
      rebound = true;
    }
  ASSERT_TRUE(rebound) << "no plain Escape among the shortcuts";
  {
    Frame f(FrontEndLine(image));
    ASSERT_TRUE(f);
    ASSERT_TRUE(f.waitForImage(120, 80));
    QMainWindow* w = f.window();
    f.menuAction(kCmdFullScreen)->trigger();
    ASSERT_TRUE(covers(f, w->screen()->geometry()));
    const std::string zoom = f.status(kFieldZoom);
    key(f, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return f.status(kFieldZoom) != zoom; })) << "Escape did not zoom in";
    EXPECT_TRUE(Frameless(w));
  }
  records = saved;
}

TEST_F(FullScreenGui, MaximisedComesBackMaximised) {
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(120, 80));
  QMainWindow* w = f.window();
  w->showMaximized();
  ASSERT_TRUE(WaitFor([&] { return w->isMaximized(); }));
  const QRect normal = w->normalGeometry();
  const QRect maximised = w->geometry();
  f.menuAction(kCmdFullScreen)->trigger();
  ASSERT_TRUE(covers(f, w->screen()->geometry()));
  EXPECT_FALSE(w->isMaximized());
  f.menuAction(kCmdFullScreen)->trigger();
  ASSERT_TRUE(WaitFor([&] { return !Frameless(w) && w->isMaximized() && w->geometry() == maximised; }))
      << Text(w->geometry());
  w->showNormal();
  EXPECT_TRUE(WaitFor([&] { return w->geometry() == normal; })) << Text(w->geometry()) << " for " << Text(normal);
}

// The mouse resting over the view hides the cursor after the delay; a
// movement shows it again.
TEST_F(FullScreenGui, RestingCursorHides) {
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(120, 80));
  f.menuAction(kCmdFullScreen)->trigger();
  ASSERT_TRUE(covers(f, f.window()->screen()->geometry()));
  QWidget* v = f.view();
  QTest::mouseMove(v, QPoint(100, 100));
  EXPECT_NE(v->cursor().shape(), Qt::BlankCursor);
  ASSERT_TRUE(WaitFor([&] { return v->cursor().shape() == Qt::BlankCursor; }, 20000)) << "the cursor stays";
  QTest::mouseMove(v, QPoint(140, 120));
  EXPECT_NE(v->cursor().shape(), Qt::BlankCursor);
}

// With two monitors the window's own is covered, not the primary one.  The
// monitors come from a configuration of the offscreen platform, so the test
// runs itself again in a process started with it.
TEST(FullScreenScreens, CoversTheSecondMonitor) {
  if (!std::getenv("LMX_TWO_SCREENS")) {
    test::TempDir dir;
    const std::string config = dir.file("screens.json");
    const std::string json =
        R"({"screens": [{"name": "one", "x": 0, "y": 0, "width": 800, "height": 600},)"
        R"( {"name": "two", "x": 800, "y": 0, "width": 1024, "height": 768}]})";
    ASSERT_TRUE(test::WriteFileBytes(config, std::vector<uint8_t>(json.begin(), json.end())));
    const std::string cmd = "LMX_TWO_SCREENS=1 QT_QPA_PLATFORM='offscreen:configfile=" + config +
                            "' /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=FullScreenScreens.CoversTheSecondMonitor > '" + dir.file("out.txt") +
                            "' 2>&1";
    const int status = std::system(cmd.c_str());
    const auto out = test::ReadFileBytes(dir.file("out.txt"));
    EXPECT_EQ(status, 0) << std::string(out.begin(), out.end());
    return;
  }
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  test::TempDir dir;
  const std::string image = dir.file("quarters.bmp");
  ASSERT_TRUE(WriteQuadrantBmp(image, 120, 80));
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(120, 80));
  QMainWindow* w = f.window();
  w->move(900, 50);
  ASSERT_TRUE(WaitFor([&] { return w->screen() == QGuiApplication::screens()[1]; }));
  const QRect before = w->geometry();
  f.menuAction(kCmdFullScreen)->trigger();
  ASSERT_TRUE(WaitFor([&] { return Frameless(w) && w->frameGeometry() == QRect(800, 0, 1024, 768); }))
      << Text(w->frameGeometry());
  f.menuAction(kCmdFullScreen)->trigger();
  EXPECT_TRUE(WaitFor([&] { return !Frameless(w) && w->geometry() == before; })) << Text(w->geometry());
}

}  // namespace
}  // namespace lmx
