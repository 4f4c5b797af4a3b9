// Every built viewer command with a visible effect, run the three ways a
// user reaches it: its menu item, its default shortcut key on the view, and
// the command-line parameter that maps to it (a fresh frame per route).  The
// effect is read back from the window: status fields, title, checked menu
// items, the pixels of the view.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QStatusBar>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/commands/commands.h"
#include "app/settings/settings.h"
#include "app/frame/status_text.h"
#include "core/texts.h"
#include "frame_harness.h"

namespace lmx {
namespace {

using test::Frame;
using test::FrontEndLine;
using test::ShownPicture;

// The test picture: 64 x 40, quadrants red, green (top), blue, yellow (bottom).
constexpr int kW = 64, kH = 40;

// What the window shows, as far as the cases look at it.
struct Shown {
  std::string dims, zoom, title;
  ShownPicture picture;
  bool checked = false;  // the command's menu item
  bool statusBar = false, toolbar = false;
  bool cropEnabled = false;
  bool clipboardHasImage = false;
  std::string mouseMode;
  bool closed = true, onTop = false, minimized = false, maximized = false;
};

bool ClipboardHasImage() {
  const QMimeData* d = QGuiApplication::clipboard()->mimeData();
  return d && (d->hasFormat("image/bmp") || d->hasImage());
}

Shown Look(const Frame& f, int command) {
  Shown s;
  s.dims = f.status(kFieldDimensions);
  s.zoom = f.status(kFieldZoom);
  s.title = f.title();
  s.picture = test::FindPicture(f.viewPixels());
  if (QAction* a = f.menuAction(command)) s.checked = a->isCheckable() && a->isChecked();
  if (f.window()) s.statusBar = f.window()->statusBar()->isVisible();
  if (QToolBar* t = f.toolbar()) s.toolbar = t->isVisible();
  if (QAction* a = f.menuAction(kCmdCrop)) s.cropEnabled = a->isEnabled();
  s.clipboardHasImage = ClipboardHasImage();
  s.mouseMode = f.status(kFieldMouseMode);
  if (QMainWindow* w = f.window()) {
    s.closed = false;
    s.onTop = w->windowFlags() & Qt::WindowStaysOnTopHint;
    s.minimized = w->isMinimized();
    s.maximized = w->isMaximized();
  }
  return s;
}

// "" when the effect is there, else what is wrong.
using Effect = std::function<std::string(const Shown& before, const Shown& now)>;

std::string Hex(uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06X", c);
  return buf;
}

int ZoomPercent(const std::string& text) { return text.empty() ? -1 : std::atoi(text.c_str()); }

Effect Dims(int w, int h) {
  return [w, h](const Shown&, const Shown& now) -> std::string {
    const std::string want = std::to_string(w) + " x " + std::to_string(h) + " x ";
    return now.dims.rfind(want, 0) == 0 ? "" : "dimensions \"" + now.dims + "\", want " + want + "...";
  };
}

// The picture with these quadrant colours (and size).
Effect Picture(int w, int h, uint32_t tl, uint32_t tr, uint32_t bl, uint32_t br) {
  return [=](const Shown& before, const Shown& now) -> std::string {
    std::string why = Dims(w, h)(before, now);
    if (!why.empty()) return why;
    const ShownPicture& p = now.picture;
    if (!p.found()) return "no picture in the view";
    if (p.topLeft != tl || p.topRight != tr || p.bottomLeft != bl || p.bottomRight != br)
      return "quadrants " + Hex(p.topLeft) + " " + Hex(p.topRight) + " " + Hex(p.bottomLeft) + " " +
             Hex(p.bottomRight) + ", want " + Hex(tl) + " " + Hex(tr) + " " + Hex(bl) + " " + Hex(br);
    return "";
  };
}

// New (red, green, blue) from old, as the five swap commands define it.
uint32_t Swap(uint32_t c, int type) {
  const uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
  const uint32_t out[5][3] = {{b, g, r}, {r, b, g}, {g, r, b}, {b, r, g}, {g, b, r}};
  return out[type][0] << 16 | out[type][1] << 8 | out[type][2];
}
Effect Swapped(int type) {
  using namespace test;
  return Picture(kW, kH, Swap(kTopLeft, type), Swap(kTopRight, type), Swap(kBottomLeft, type),
                 Swap(kBottomRight, type));
}

bool Grey(uint32_t c) { return (c >> 16 & 0xFF) == (c >> 8 & 0xFF) && (c >> 8 & 0xFF) == (c & 0xFF); }

Effect Grayscale() {
  return [](const Shown&, const Shown& now) -> std::string {
    const ShownPicture& p = now.picture;
    if (!p.found()) return "no picture in the view";
    if (!Grey(p.topLeft) || !Grey(p.topRight) || !Grey(p.bottomLeft) || !Grey(p.bottomRight))
      return "not grey: " + Hex(p.topLeft) + " " + Hex(p.topRight) + " " + Hex(p.bottomLeft) + " " + Hex(p.bottomRight);
    if (p.topLeft == p.topRight || p.topLeft == p.bottomLeft) return "the quadrants became one grey";
    return "";
  };
}

Effect ZoomIs(const char* relation, std::function<bool(int)> ok) {
  return [relation, ok](const Shown&, const Shown& now) -> std::string {
    return ok(ZoomPercent(now.zoom)) ? "" : "zoom \"" + now.zoom + "\", want " + relation;
  };
}

// The command's menu item changed its checked state.
Effect Toggled() {
  return [](const Shown& before, const Shown& now) -> std::string {
    return now.checked != before.checked ? "" : std::string("menu item still ") + (now.checked ? "checked" : "unchecked");
  };
}
Effect CheckedNow() {
  return [](const Shown&, const Shown& now) -> std::string { return now.checked ? "" : "menu item not checked"; };
}

Effect Both(Effect a, Effect b) {
  return [a, b](const Shown& before, const Shown& now) {
    std::string why = a(before, now);
    return why.empty() ? b(before, now) : why;
  };
}

// --- actions used to prepare a case ---

void Trigger(Frame& f, int id) {
  QAction* a = f.menuAction(id);
  ASSERT_NE(a, nullptr) << "no menu item for " << id;
  ASSERT_TRUE(a->isEnabled()) << "menu item " << a->text().toStdString() << " is disabled";
  a->trigger();
  QApplication::processEvents();
}

std::vector<uint8_t> BmpBytes(int w, int h, uint32_t colour) {
  ImageRecord* r = CreateImage(w, h, 24, nullptr, kCreateZeroFill);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) SetPixel(r, x, y, colour);
  auto written = test::WriteWith(BmpWrite, r);
  FreeImage(r);
  return written.bytes;
}

// Another program put a 20 x 10 picture on the clipboard (a BMP file).
void ForeignPictureOnClipboard() {
  const std::vector<uint8_t> bmp = BmpBytes(20, 10, 0x336699);
  auto* data = new QMimeData;
  data->setData("image/bmp", QByteArray(reinterpret_cast<const char*>(bmp.data()), qsizetype(bmp.size())));
  QGuiApplication::clipboard()->setMimeData(data);
}

struct Key {
  Qt::Key key = Qt::Key_unknown;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  bool present() const { return key != Qt::Key_unknown; }
};

struct CommandCase {
  const char* name;
  int command;
  Key shortcut;              // the default key, if the command has one
  const char* parameter;     // command-line parameter mapped to it, or null
  std::function<void(Frame&)> prepare;  // before the menu and key routes
  Effect effect;             // after the menu and key routes
  std::function<void()> prepareLine = nullptr;  // before the command-line frame is made
  Effect lineEffect = nullptr;  // after the command line ran (null: `effect`)
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

using namespace test;  // colours

const Key kNone{};
constexpr auto Shift = Qt::ShiftModifier;
constexpr auto Ctrl = Qt::ControlModifier;
constexpr auto Keypad = Qt::KeypadModifier;

const CommandCase kCases[] = {
    // Geometry.  Rotating left moves the top-right quadrant to the top left.
    {"RotateLeft", kCmdRotateLeft, {Qt::Key_L}, "/rotate:Left", nullptr,
     Picture(kH, kW, kTopRight, kBottomRight, kTopLeft, kBottomLeft)},
    {"RotateRight", kCmdRotateRight, {Qt::Key_R}, "/rotate:Right", nullptr,
     Picture(kH, kW, kBottomLeft, kTopLeft, kBottomRight, kTopRight)},
    {"Rotate180", kCmdRotate180Degrees, kNone, "/rotate:180", nullptr,
     Picture(kW, kH, kBottomRight, kBottomLeft, kTopRight, kTopLeft)},
    {"HorizontalFlip", kCmdHorizontalFlip, {Qt::Key_H}, "/mirror", nullptr,
     Picture(kW, kH, kTopRight, kTopLeft, kBottomRight, kBottomLeft)},
    {"VerticalFlip", kCmdVerticalFlip, {Qt::Key_V}, "/flip", nullptr,
     Picture(kW, kH, kBottomLeft, kBottomRight, kTopLeft, kTopRight)},
    // Colours.
    {"Grayscale", kCmdGrayscale, {Qt::Key_G, Shift}, "/grayscale", nullptr, Grayscale()},
    {"Negative", kCmdNegative, {Qt::Key_T, Shift}, "/negative", nullptr,
     Picture(kW, kH, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0x0000FF)},
    {"RgbToBgr", kCmdRgbToBgr, kNone, "/swapcol:BGR", nullptr, Swapped(0)},
    {"RgbToRbg", kCmdRgbToRbg, kNone, "/swapcol:RBG", nullptr, Swapped(1)},
    {"RgbToGrb", kCmdRgbToGrb, kNone, "/swapcol:GRB", nullptr, Swapped(2)},
    {"RgbToBrg", kCmdRgbToBrg, kNone, "/swapcol:BRG", nullptr, Swapped(3)},
    {"RgbToGbr", kCmdRgbToGbr, kNone, "/swapcol:GBR", nullptr, Swapped(4)},
    // Zoom and fit.
    {"ZoomIn", kCmdZoomIn, {Qt::Key_Plus, Keypad}, nullptr, nullptr,
     ZoomIs("above 100%", [](int z) { return z > 100; })},
    {"ZoomOut", kCmdZoomOut, {Qt::Key_Minus, Keypad}, nullptr, nullptr,
     ZoomIs("below 100%", [](int z) { return z > 0 && z < 100; })},
    {"ZoomTo100", kCmdZoomTo100, {Qt::Key_Asterisk, Keypad}, nullptr, [](Frame& f) { Trigger(f, kCmdZoomIn); },
     ZoomIs("100%", [](int z) { return z == 100; })},
    {"AlwaysFit", kCmdAlwaysFitImageToWindowSize, kNone, nullptr, nullptr,
     Both(CheckedNow(), ZoomIs("above 100%", [](int z) { return z > 100; }))},
    {"DontFit", kCmdDontFitImage, kNone, nullptr, [](Frame& f) { Trigger(f, kCmdAlwaysFitImageToWindowSize); },
     Both(CheckedNow(), ZoomIs("100%", [](int z) { return z == 100; }))},
    {"ReduceIfLarger", kCmdReduceImageIfLargerThanWindow, kNone, nullptr,
     [](Frame& f) { Trigger(f, kCmdAlwaysFitImageToWindowSize); },
     Both(CheckedNow(), ZoomIs("100%", [](int z) { return z == 100; }))},
    {"LockZoom", kCmdLockZoom, kNone, nullptr, nullptr, Toggled()},
    // View toggles.
    {"ShowTransparency", kCmdShowTransparency, {Qt::Key_T}, nullptr, nullptr, Toggled()},
    {"AntiAliasing", kCmdUseAntiAliasing, {Qt::Key_D}, nullptr, nullptr, Toggled()},
    {"TiledView", kCmdTiledView, kNone, nullptr, nullptr, Toggled()},
    {"StatusBar", kCmdStatusBar, kNone, nullptr, nullptr,
     Both(Toggled(), [](const Shown& before, const Shown& now) -> std::string {
       return now.statusBar != before.statusBar ? "" : "the status bar did not change";
     })},
    {"Toolbar", kCmdToolbar, {Qt::Key_A, Shift}, nullptr, nullptr,
     Both(Toggled(), [](const Shown& before, const Shown& now) -> std::string {
       return now.toolbar != before.toolbar ? "" : "the toolbar did not change";
     })},
    {"ZoomToDesktop", kCmdZoomToDesktop, {Qt::Key_Return, Ctrl}, nullptr, nullptr,
     ZoomIs("above 100%", [](int z) { return z > 100; })},
    {"NextMouseMode", kCmdNextMouseMode, kNone, nullptr, nullptr,
     [](const Shown& before, const Shown& now) -> std::string {
       return now.mouseMode != before.mouseMode ? "" : "mouse mode still \"" + now.mouseMode + "\"";
     }},
    // The window.
    {"AlwaysOnTop", kCmdAlwaysOnTop, {Qt::Key_A, Ctrl}, "/top", nullptr,
     Both(CheckedNow(), [](const Shown&, const Shown& now) -> std::string {
       return now.onTop ? "" : "the window is not kept on top";
     })},
    {"MinimizeWindow", kCmdMinimizeWindow, {Qt::Key_Escape, Shift}, nullptr, nullptr,
     [](const Shown&, const Shown& now) -> std::string { return now.minimized ? "" : "not minimised"; }},
    {"MaximizeWindow", kCmdMaximizeWindow, kNone, nullptr, nullptr,
     [](const Shown&, const Shown& now) -> std::string { return now.maximized ? "" : "not maximised"; }},
    {"Close", kCmdClose, {Qt::Key_Escape}, nullptr, nullptr,
     [](const Shown&, const Shown& now) -> std::string { return now.closed ? "" : "the window stays open"; }},
    {"Exit", kCmdExit, kNone, nullptr, nullptr,
     [](const Shown&, const Shown& now) -> std::string { return now.closed ? "" : "the window stays open"; }},
    {"Reopen", kCmdReopen, {Qt::Key_R, Ctrl}, nullptr, [](Frame& f) { Trigger(f, kCmdRotateLeft); },
     Picture(kW, kH, kTopLeft, kTopRight, kBottomLeft, kBottomRight)},
    // Selection, crop, undo and redo.
    {"SelectAll", kCmdSelectAll, kNone, nullptr, nullptr,
     [](const Shown&, const Shown& now) -> std::string { return now.cropEnabled ? "" : "Crop stays disabled"; }},
    {"CropSelectAll", kCmdCrop, kNone, "/crop:(0,0,31,19)", [](Frame& f) { Trigger(f, kCmdSelectAll); },
     Picture(kW, kH, kTopLeft, kTopRight, kBottomLeft, kBottomRight), nullptr, Picture(32, 20, kTopLeft, kTopLeft, kTopLeft, kTopLeft)},
    {"Undo", kCmdUndo, {Qt::Key_Z, Ctrl}, nullptr, [](Frame& f) { Trigger(f, kCmdRotateLeft); },
     Picture(kW, kH, kTopLeft, kTopRight, kBottomLeft, kBottomRight)},
    {"Redo", kCmdRedo, {Qt::Key_Y, Ctrl}, nullptr,
     [](Frame& f) {
       Trigger(f, kCmdRotateLeft);
       Trigger(f, kCmdUndo);
     },
     Picture(kH, kW, kTopRight, kBottomRight, kTopLeft, kBottomLeft)},
    // Clipboard.  The copy made before rotating comes back unrotated.
    {"Copy", kCmdCopy, {Qt::Key_C, Ctrl}, "/copy", [](Frame&) { QGuiApplication::clipboard()->clear(); },
     [](const Shown&, const Shown& now) -> std::string { return now.clipboardHasImage ? "" : "the clipboard is empty"; },
     [] { QGuiApplication::clipboard()->clear(); }},
    {"Paste", kCmdPaste, {Qt::Key_V, Ctrl}, "/paste",
     [](Frame& f) {
       Trigger(f, kCmdCopy);
       Trigger(f, kCmdRotateLeft);
     },
     Picture(kW, kH, kTopLeft, kTopRight, kBottomLeft, kBottomRight), ForeignPictureOnClipboard, Dims(20, 10)},
    // Rotate Free and Resize open dialogs from the menu; the command line
    // carries their arguments.
    {"RotateFree", kCmdRotateFree, kNone, "/rotate:90", nullptr, nullptr, nullptr,
     [](const Shown&, const Shown& now) -> std::string {
       int w = 0, h = 0;
       return std::sscanf(now.dims.c_str(), "%d x %d", &w, &h) == 2 && w < h && h >= kW ? ""
                                                                                         : "dimensions \"" + now.dims + "\"";
     }},
    {"Resize", kCmdResize, kNone, "/resize:(32,20)", nullptr, nullptr, nullptr, Dims(32, 20)},
    {"ResizePercent", kCmdResize, kNone, "/resize:(50,50)%", nullptr, nullptr, nullptr, Dims(32, 20)},
    {"ChangeColorDepth", kCmdChangeColorDepth, kNone, "/depth:8", nullptr, nullptr, nullptr,
     [](const Shown&, const Shown& now) -> std::string {
       return now.dims.rfind("64 x 40 x 8 ", 0) == 0 ? "" : "dimensions \"" + now.dims + "\"";
     }},
    {"Filter", kCmdFilter, kNone, "/filter:emboss", nullptr, nullptr, nullptr,
     [](const Shown&, const Shown& now) -> std::string {
       const ShownPicture& p = now.picture;
       if (!p.found()) return "no picture in the view";
       return p.topLeft != kTopLeft && p.bottomRight != kBottomRight ? "" : "the picture did not change";
     }},
};

class CommandRoutes : public ::testing::TestWithParam<CommandCase> {
 protected:
  void SetUp() override {
    image_ = dir_.file("quarters.bmp");
    ASSERT_TRUE(WriteQuadrantBmp(image_, kW, kH));
    saved_ = {Settings().toolbar.show, Settings().statusBar.show};
  }
  void TearDown() override {
    Settings().toolbar.show = saved_.first;
    Settings().statusBar.show = saved_.second;
  }

  // A frame showing the test picture.
  std::unique_ptr<Frame> open(const std::string& params = {}) {
    auto f = std::make_unique<Frame>(FrontEndLine(image_, params));
    return f;
  }

  // Runs the command by `route` and waits for the effect.
  void check(const char* route, const std::function<void(Frame&)>& run) {
    SCOPED_TRACE(route);
    const CommandCase& c = GetParam();
    auto f = open();
    ASSERT_TRUE(*f);
    ASSERT_TRUE(f->waitForImage(kW, kH)) << "the picture never showed: \"" << f->status(kFieldDimensions) << "\"";
    if (c.prepare) c.prepare(*f);
    if (HasFatalFailure()) return;
    const Shown before = Look(*f, c.command);
    run(*f);
    if (HasFatalFailure()) return;
    std::string why;
    test::WaitFor([&] { return (why = c.effect(before, Look(*f, c.command))).empty(); });
    EXPECT_EQ(why, "");
  }

  test::TempDir dir_;
  std::string image_;
  std::pair<int32_t, int32_t> saved_;
};

// One suite per route, each with the commands that have it.
class MenuRoute : public CommandRoutes {};
class ShortcutRoute : public CommandRoutes {};
class LineRoute : public CommandRoutes {};

std::vector<CommandCase> CasesWith(bool (*has)(const CommandCase&)) {
  std::vector<CommandCase> out;
  for (const CommandCase& c : kCases)
    if (has(c)) out.push_back(c);
  return out;
}

TEST_P(MenuRoute, FromItsMenuItem) {
  const CommandCase& c = GetParam();
  check("menu", [&](Frame& f) {
    QAction* a = f.menuAction(c.command);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->isEnabled()) << a->text().toStdString() << " is disabled";
    a->trigger();
  });
}

TEST_P(ShortcutRoute, FromItsShortcut) {
  const CommandCase& c = GetParam();
  check("shortcut", [&](Frame& f) {
    QWidget* view = f.view();
    ASSERT_NE(view, nullptr);
    QTest::keyClick(view, c.shortcut.key, c.shortcut.modifiers);
  });
}

TEST_P(LineRoute, FromTheCommandLine) {
  const CommandCase& c = GetParam();
  if (c.prepareLine) c.prepareLine();
  Frame f(FrontEndLine(image_, c.parameter));
  ASSERT_TRUE(f);
  const Effect& effect = c.lineEffect ? c.lineEffect : c.effect;
  Shown base;  // what a freshly opened picture shows
  std::string why;
  test::WaitFor([&] { return (why = effect(base, Look(f, c.command))).empty(); }, 8000);
  EXPECT_EQ(why, "") << "with " << c.parameter;
}

std::string CaseName(const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; }
// Dialog commands have no effect to check from the menu (the dialog would
// wait for the user); they are covered by their parameters.
INSTANTIATE_TEST_SUITE_P(Viewer, MenuRoute,
                         ::testing::ValuesIn(CasesWith([](const CommandCase& c) { return bool(c.effect); })), CaseName);
INSTANTIATE_TEST_SUITE_P(Viewer, ShortcutRoute, ::testing::ValuesIn(CasesWith([](const CommandCase& c) {
                           return bool(c.effect) && c.shortcut.present();
                         })),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(Viewer, LineRoute,
                         ::testing::ValuesIn(CasesWith([](const CommandCase& c) { return c.parameter != nullptr; })),
                         CaseName);

// The parameter copy with a file: the picture goes to the clipboard without
// the frame showing, and the program ends (the window closes).
TEST(CommandLineUtility, CopyEndsTheFrame) {
  test::TempDir dir;
  const std::string image = dir.file("quarters.bmp");
  ASSERT_TRUE(WriteQuadrantBmp(image, kW, kH));
  QGuiApplication::clipboard()->clear();
  Frame f(FrontEndLine(image, "/copy"));
  ASSERT_TRUE(f);
  EXPECT_TRUE(test::WaitFor([] { return ClipboardHasImage(); }));
  EXPECT_TRUE(test::WaitFor([&] { return !f; })) << "the frame stayed open";
}

// Next and Previous walk the folder in name order; the title follows.
TEST(FolderNavigation, NextAndPreviousFromMenuKeysAndCommandLine) {
  test::TempDir dir;
  const int widths[3] = {30, 40, 50};
  const char* names[3] = {"a.bmp", "b.bmp", "c.bmp"};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(WriteQuadrantBmp(dir.file(names[i]), widths[i], 20));
  auto shows = [](Frame& f, int index, const char* const* names, const int* widths) {
    return f.waitForImage(widths[index], 20) &&
           test::WaitFor([&] { return f.title().find(names[index]) != std::string::npos; });
  };
  struct Route {
    const char* name;
    int command;
    Key key;
    int expected;  // index shown after the step from b.bmp
  };
  const Route routes[] = {{"Next", kCmdNext, {Qt::Key_Space}, 2}, {"Previous", kCmdPrevious, {Qt::Key_Backspace}, 0}};
  for (const Route& r : routes) {
    for (bool byKey : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (byKey ? " by key" : " by menu"));
      Frame f(FrontEndLine(dir.file("b.bmp")));
      ASSERT_TRUE(f);
      ASSERT_TRUE(shows(f, 1, names, widths)) << f.title();
      // The folder list is read in the background; the item is enabled
      // once it is there.
      ASSERT_TRUE(test::WaitFor([&] { return f.menuAction(r.command) && f.menuAction(r.command)->isEnabled(); }, 10000));
      if (byKey)
        QTest::keyClick(f.view(), r.key.key, r.key.modifiers);
      else
        f.menuAction(r.command)->trigger();
      EXPECT_TRUE(shows(f, r.expected, names, widths)) << "title \"" << f.title() << "\"";
    }
  }
}

// Commands whose operation is not in this build are shown disabled, say so
// in their status tip, and their keys do nothing.
TEST(UnavailableCommands, AreDisabledWithAStatusTip) {
  test::TempDir dir;
  const std::string image = dir.file("quarters.bmp");
  ASSERT_TRUE(WriteQuadrantBmp(image, kW, kH));
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(kW, kH));
  for (int id : {kCmdPrint, kCmdPreferences,
                 kCmdCaptureScreen, kCmdWallpaperCentered}) {
    SCOPED_TRACE(id);
    ASSERT_FALSE(CommandAvailable(id));
    QAction* a = f.menuAction(id);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->isEnabled());
    EXPECT_EQ(a->statusTip().toStdString(), Text(kTextNotAvailable));
    if (QAction* button = f.toolbarAction(id)) {
      EXPECT_FALSE(button->isEnabled());
    }
  }
  // Ctrl+P is Print: nothing happens.
  const std::string title = f.title();
  QTest::keyClick(f.view(), Qt::Key_P, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_TRUE(f);
  EXPECT_EQ(f.title(), title);
}

// Another program fills the clipboard while the picture is shown: Paste
// becomes available without any other command running first.
TEST(ClipboardWatch, PasteFollowsTheClipboard) {
  test::TempDir dir;
  const std::string image = dir.file("quarters.bmp");
  ASSERT_TRUE(WriteQuadrantBmp(image, kW, kH));
  QGuiApplication::clipboard()->clear();
  Frame f(FrontEndLine(image));
  ASSERT_TRUE(f);
  ASSERT_TRUE(f.waitForImage(kW, kH));
  QAction* paste = f.menuAction(kCmdPaste);
  ASSERT_NE(paste, nullptr);
  // Everything the opening does is over: the folder list is in (its arrival
  // refreshes the states too).
  QAction* next = f.menuAction(kCmdNext);
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return next->isEnabled(); }, 10000));
  QTest::qWait(100);
  EXPECT_FALSE(paste->isEnabled());
  ForeignPictureOnClipboard();
  EXPECT_TRUE(test::WaitFor([&] { return paste->isEnabled(); }, 5000)) << "Paste stays disabled";
  if (paste->isEnabled()) {
    paste->trigger();
    EXPECT_TRUE(f.waitForImage(20, 10)) << f.status(kFieldDimensions);
  }
}

}  // namespace
}  // namespace lmx
