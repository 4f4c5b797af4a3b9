// Full screen on a fake frame window and fake monitors: what is saved on
// entering comes back exactly on leaving (a maximised frame maximised), the
// monitor that is covered, a frame kept hidden until its load shows it, the
// Escape rule and the resting cursor.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/document/view_model.h"
#include "app/document/viewer.h"
#include "app/frame/full_screen.h"
#include "app/settings/settings.h"
#include "app/settings/settings_records.h"
#include "support/recording_window_host.h"
#include "support/test_support.h"

namespace lmx {
namespace {


bool Same(const Rect& a, const Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Text(const Rect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// A frame as a simple window system keeps it: a normal rectangle, a show
// state, the decoration bits; maximised it fills the work area of its
// monitor.  `placementOffset` plays a window manager that puts a placed
// window a little away from where it was asked to go.
struct FakeFrame : FullScreenWindow {
  std::vector<Rect> monitors{{0, 0, 1920, 1080}};
  bool visible = true;
  uint32_t deco = kFrameCaption | kFrameSystemMenu | kFrameSizingBorder;
  uint32_t state = kPlacementNormal;
  Rect normal{100, 80, 900, 680};
  uint32_t pending = kPlacementNormal;
  bool menuBar = true;
  bool sunken = true;
  int panesRebuilt = 0;
  int placementOffset = 0;
  std::vector<std::string> log;

  bool isVisible() const override { return visible; }
  uint32_t decoration() const override { return deco | (state == kPlacementMaximized ? kFrameMaximized : 0); }
  void setDecoration(uint32_t bits) override {
    deco = bits & ~kFrameMaximized;
    log.push_back("decoration " + std::to_string(bits));
  }
  WindowPlacement placement() const override {
    WindowPlacement p;
    p.showState = state;
    p.left = normal.left, p.top = normal.top, p.right = normal.right, p.bottom = normal.bottom;
    return p;
  }
  void setPlacement(const WindowPlacement& p, bool hidden) override {
    normal = Rect{p.left + placementOffset, p.top + placementOffset, p.right + placementOffset,
                  p.bottom + placementOffset};
    state = p.showState == kPlacementMaximized ? kPlacementMaximized : kPlacementNormal;
    if (!hidden) visible = p.showState != kPlacementHidden;
    log.push_back(std::string("placement ") + (hidden ? "hidden " : "") + std::to_string(p.showState) + " " +
                  Text(Rect{p.left, p.top, p.right, p.bottom}));
  }
  Rect frameRect() const override {
    if (state == kPlacementMaximized) return ScreenForFrame(monitors, normal);
    return normal;
  }
  void moveTo(int32_t left, int32_t top) override {
    normal = Rect{left, top, left + normal.right - normal.left, top + normal.bottom - normal.top};
    log.push_back("move " + std::to_string(left) + "," + std::to_string(top));
  }
  std::vector<Rect> screens() const override { return monitors; }
  uint32_t pendingShowState() const override { return pending; }
  bool detachMenuBar() override {
    const bool had = menuBar;
    menuBar = false;
    return had;
  }
  void attachMenuBar() override { menuBar = true; }
  void setViewEdge(bool s) override { sunken = s; }
  void rebuildPanes() override { ++panesRebuilt; }
};

constexpr FullScreenArgs kToggle{0, kFullScreenToggle};

// Toggled in and back: the frame covers its monitor without decoration,
// menu bar or client edge, and afterwards is exactly as it was - a
// maximised frame maximised again with the same normal rectangle.
TEST(FullScreenModel, EnterAndLeaveGiveTheFrameBack) {
  struct Case {
    const char* name;
    uint32_t state;
    bool menuBar;
  };
  for (const Case& c : {Case{"normal", kPlacementNormal, true}, Case{"maximised", kPlacementMaximized, true},
                        Case{"without menu bar", kPlacementNormal, false}}) {
    SCOPED_TRACE(c.name);
    FakeFrame w;
    w.state = c.state;
    w.menuBar = c.menuBar;
    const WindowPlacement before = w.placement();
    const uint32_t decoBefore = w.decoration();
    FullScreen fs(&w);

    ASSERT_TRUE(fs.request(kToggle));
    EXPECT_TRUE(fs.on());
    EXPECT_FALSE(fs.enteredHidden());
    EXPECT_EQ(w.decoration(), 0u);
    EXPECT_EQ(w.state, kPlacementNormal);
    EXPECT_TRUE(Same(w.frameRect(), Rect{0, 0, 1920, 1080})) << Text(w.frameRect());
    EXPECT_TRUE(w.visible);
    EXPECT_FALSE(w.menuBar);
    EXPECT_FALSE(w.sunken);
    EXPECT_EQ(w.panesRebuilt, 1);

    ASSERT_TRUE(fs.request(kToggle));
    EXPECT_FALSE(fs.on());
    EXPECT_EQ(w.placement(), before);
    EXPECT_EQ(w.decoration(), decoBefore);
    EXPECT_EQ(w.menuBar, c.menuBar);
    EXPECT_TRUE(w.sunken);
    EXPECT_EQ(w.panesRebuilt, 2);
  }
}

// The monitor covered: the one holding most of the frame, the primary one
// (first) when the frame lies on none; one monitor is the whole screen.
TEST(FullScreenModel, CoversTheMonitorOfTheFrame) {
  const std::vector<Rect> two{{0, 0, 1920, 1080}, {1920, -200, 3200, 824}};
  struct Case {
    const char* name;
    std::vector<Rect> monitors;
    Rect frame;
    Rect covered;
  };
  const Case cases[] = {
      {"on the second", two, {2000, 0, 2600, 500}, two[1]},
      {"mostly on the second", two, {1800, 0, 2600, 500}, two[1]},
      {"mostly on the first", two, {1000, 0, 2000, 500}, two[0]},
      {"on none", two, {-3000, -3000, -2000, -2000}, two[0]},
      {"one monitor, frame outside", {{0, 0, 1024, 768}}, {2000, 2000, 2100, 2100}, {0, 0, 1024, 768}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Same(ScreenForFrame(c.monitors, c.frame), c.covered));
    FakeFrame w;
    w.monitors = c.monitors;
    w.normal = c.frame;
    FullScreen fs(&w);
    ASSERT_TRUE(fs.request({1, 0}));
    EXPECT_TRUE(Same(w.frameRect(), c.covered)) << Text(w.frameRect());
    ASSERT_TRUE(fs.request({0, 0}));
    EXPECT_TRUE(Same(w.frameRect(), c.frame)) << Text(w.frameRect());
  }
}

// A window manager that puts the placed frame elsewhere: the frame is moved
// to the monitor's corner afterwards.
TEST(FullScreenModel, MovesTheFrameToTheMonitorCorner) {
  FakeFrame w;
  w.placementOffset = 7;
  FullScreen fs(&w);
  ASSERT_TRUE(fs.enter(Rect{0, 0, 1920, 1080}));
  EXPECT_EQ(w.log.back(), "move 0,0");
  EXPECT_TRUE(Same(w.frameRect(), Rect{0, 0, 1920, 1080})) << Text(w.frameRect());
}

// Opened from the browser: the request keeps the frame hidden (the load
// shows it), Escape is not the leave, and leaving by the command shows the
// frame the way it would first have been shown.
TEST(FullScreenModel, EnteredWhileHiddenLeavesWithThePendingShowState) {
  FakeFrame w;
  w.visible = false;
  w.pending = kPlacementMaximized;
  FullScreen fs(&w);
  ASSERT_TRUE(fs.request({1, kFullScreenKeepHidden}));
  EXPECT_TRUE(fs.on());
  EXPECT_TRUE(fs.enteredHidden());
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(w.log[1], "placement hidden 1 0,0 1920,1080");
  EXPECT_EQ(fs.savedPlacement().showState, kPlacementMaximized);
  EXPECT_FALSE(fs.escapeLeaves(0, 0));
  w.visible = true;  // the load's showing step

  ASSERT_TRUE(fs.request(kToggle));
  EXPECT_FALSE(fs.enteredHidden());
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.state, kPlacementMaximized);
  EXPECT_TRUE(Same(w.normal, Rect{100, 80, 900, 680}));
}

TEST(FullScreenModel, RequestsThatChangeNothing) {
  FakeFrame w;
  FullScreen fs(&w);
  EXPECT_FALSE(fs.request({0, 0}));  // off already
  EXPECT_TRUE(w.log.empty());
  ASSERT_TRUE(fs.request({5, 0}));   // any non-zero value is on
  const size_t calls = w.log.size();
  EXPECT_FALSE(fs.request({1, 0}));
  EXPECT_FALSE(fs.enter(Rect{0, 0, 10, 10}));
  EXPECT_EQ(w.log.size(), calls);
  FullScreen none;
  EXPECT_FALSE(none.request(kToggle));
  EXPECT_FALSE(none.on());
}

TEST(FullScreenModel, EscapeRule) {
  struct Case {
    const char* name;
    bool hidden;
    uint16_t modifiers;
    int binding;
    bool leaves;
  };
  const Case cases[] = {
      {"unbound", false, 0, 0, true},
      {"bound to Close", false, 0, kCmdClose, true},
      {"bound to another command", false, 0, kCmdNext, false},
      {"Shift+Escape", false, kShortcutShift, kCmdClose, false},
      {"Ctrl+Escape", false, kShortcutControl, 0, false},
      {"Alt+Escape", false, kShortcutAlt, 0, false},
      {"entered while hidden", true, 0, kCmdClose, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFrame w;
    w.visible = !c.hidden;
    FullScreen fs(&w);
    EXPECT_FALSE(fs.escapeLeaves(c.modifiers, c.binding));  // off: never
    ASSERT_TRUE(fs.request({1, c.hidden ? kFullScreenKeepHidden : 0u}));
    EXPECT_EQ(fs.escapeLeaves(c.modifiers, c.binding), c.leaves);
  }
}

// Full screen with HideScrollBars: the view keeps its whole client, the bars
// are computed in one pass and scrolling still works.
TEST(FullScreenModel, HiddenBarsLeaveTheWholeClient) {
  ViewModel v;
  v.fitMode = kFitNone;
  v.setImageSize(1000, 1000);
  v.resize(400, 300);
  ASSERT_TRUE(v.hbar.visible && v.vbar.visible);
  EXPECT_EQ(v.clientW(), 400 - v.metrics.scrollBarW);
  v.barsHidden = true;
  v.updateScrollBars();
  EXPECT_EQ(v.clientW(), 400);
  EXPECT_EQ(v.clientH(), 300);
  EXPECT_EQ(v.hbar.page, 400);
  EXPECT_EQ(v.vbar.page, 300);
  EXPECT_TRUE(v.scrollLines(1, 1));
}

TEST(FullScreenModel, FileNameText) {
  EXPECT_EQ(FullScreenFileNameText("a.png", "3/12"), "a.png (3/12)");
  EXPECT_EQ(FullScreenFileNameText("a.png", ""), "a.png");
  EXPECT_EQ(FullScreenFileNameText("", "3/12"), "");
}

// The cursor hides 1.5 s after the last movement while the mouse rests
// over the view with no button held, and a movement restarts the wait.
TEST(CursorHiderModel, HidesAfterTheMouseRests) {
  FakeTimerService timers;
  CursorHider hider(timers);
  bool resting = true;
  int hidden = 0;
  Point asked{-1, -1};
  hider.restingOverView = [&](Point p) {
    asked = p;
    return resting;
  };
  hider.hide = [&] { ++hidden; };

  // Inactive (not full screen, or HideCursor 0): the view sets its cursor.
  EXPECT_TRUE(hider.request({5, 5}, false));
  EXPECT_FALSE(hider.running());

  EXPECT_FALSE(hider.request({10, 10}, true));
  timers.advance(1000);
  EXPECT_FALSE(hider.request({10, 10}, true));  // no movement: the countdown runs on
  timers.advance(499);
  EXPECT_EQ(hidden, 0);
  timers.advance(1);
  EXPECT_EQ(hidden, 1);
  EXPECT_EQ(asked.x, 10);
  EXPECT_FALSE(hider.running());  // it fired once

  // Movements restart it.
  hider.request({20, 20}, true);
  timers.advance(1400);
  hider.request({21, 20}, true);
  timers.advance(1400);
  EXPECT_EQ(hidden, 1);
  timers.advance(100);
  EXPECT_EQ(hidden, 2);
  EXPECT_EQ(asked.x, 21);

  // A held button (or the mouse off the view) keeps it shown.
  resting = false;
  hider.request({30, 30}, true);
  timers.advance(5000);
  EXPECT_EQ(hidden, 2);

  // The context menu and Close stop a running countdown.
  resting = true;
  hider.request({40, 40}, true);
  hider.stop();
  timers.advance(5000);
  EXPECT_EQ(hidden, 2);
  EXPECT_EQ(timers.pending(), 0u);
}

// --- the viewer's Full Screen command and open requests ---

struct NoHost : DocumentHost {
  void repaint() override {}
  void paintBand(const ImageRecord*, int32_t) override {}
};
struct NoPrompt : UserPrompt {
  int ask(const std::string&, const std::string&, int) override { return kCancel; }
  void error(const std::string&) override {}
};
struct NoDialogs : CommandDialogs {
  int fillArguments(int, CommandArgs&, const CommandContext&) override { return 0; }
  bool editPrograms(ProgramSlot*) override { return false; }
};

class ViewerFullScreenTest : public ::testing::Test {
 protected:
  void make(uint32_t creationFlags = 0) {
    window.fullScreenFrame = &frame;
    viewer = std::make_unique<Viewer>(queue, host, window, prompt, dialogs, timers, creationFlags);
  }
  void TearDown() override {
    viewer.reset();
    Settings().fullScreen.hideCursor = 1;
  }
  // Runs what the command posted (its second phase, an open request).
  void pump() {
    test::WaitUntil([&] { return queue.pending() == 0; }, [&] {
      queue.waitForMessage(10);
      queue.pump();
    });
  }

  MessageQueue queue;
  NoHost host;
  test::RecordingWindowHost window;
  NoPrompt prompt;
  NoDialogs dialogs;
  FakeTimerService timers;
  FakeFrame frame;
  std::unique_ptr<Viewer> viewer;
};

// The command asks nothing: its first phase posts the toggle, the second
// changes the state; the checked state follows.
TEST_F(ViewerFullScreenTest, CommandTogglesAndChecks) {
  make();
  ASSERT_EQ(viewer->execute(kCmdFullScreen), 1);
  EXPECT_FALSE(viewer->isFullScreen());
  pump();
  EXPECT_TRUE(viewer->isFullScreen());
  EXPECT_EQ(frame.decoration(), 0u);
  EXPECT_TRUE(viewer->dispatcher().states().checked(kCmdFullScreen));
  viewer->execute(kCmdFullScreen);
  pump();
  EXPECT_FALSE(viewer->isFullScreen());
  EXPECT_TRUE(Same(frame.frameRect(), Rect{100, 80, 900, 680}));
  EXPECT_FALSE(viewer->dispatcher().states().checked(kCmdFullScreen));
}

// Quick view and a document without a frame refuse, changing nothing.
TEST_F(ViewerFullScreenTest, RefusedWithoutAFrameOfItsOwn) {
  make(kDocEmbedded);
  CommandArgs on{};
  SetFullScreenArgs(on, FullScreenArgs{1, 0});
  EXPECT_EQ(viewer->dispatcher().execute(kCmdFullScreen, &on, kRunForce | kRunWithArguments), 0);
  EXPECT_FALSE(viewer->isFullScreen());
  EXPECT_TRUE(frame.log.empty());
  viewer.reset();
  make();
  window.fullScreenFrame = nullptr;
  EXPECT_EQ(viewer->dispatcher().execute(kCmdFullScreen, &on, kRunWithArguments), 0);
  EXPECT_FALSE(viewer->isFullScreen());
}

// An open request with the full-screen flag sets the state it carries and
// keeps a hidden frame hidden; one without the flag keeps the state.
TEST_F(ViewerFullScreenTest, OpenRequestCarriesTheState) {
  make();
  frame.visible = false;
  auto post = [&](uint32_t flags, int32_t value) {
    Message m;
    m.id = MsgId(Msg::OpenFile);
    m.payload = Payload::Of(new OpenRequestPayload{flags, "", value});
    queue.post(viewer->document().target(), std::move(m));
    pump();
  };
  post(kOpenFullScreen, 1);
  EXPECT_TRUE(viewer->isFullScreen());
  EXPECT_TRUE(viewer->fullScreen().enteredHidden());
  EXPECT_FALSE(frame.visible);
  post(0, 0);
  EXPECT_TRUE(viewer->isFullScreen());
  post(kOpenFullScreen, 0);
  EXPECT_FALSE(viewer->isFullScreen());
}

// The cursor request: the view sets its own cursor outside full screen and
// with HideCursor 0; in full screen the countdown decides.
TEST_F(ViewerFullScreenTest, CursorRequestFollowsStateAndSetting) {
  make();
  EXPECT_TRUE(viewer->cursorRequest({1, 1}));
  ASSERT_TRUE(viewer->setFullScreen({1, 0}));
  EXPECT_FALSE(viewer->cursorRequest({2, 2}));
  EXPECT_TRUE(viewer->cursorHider().running());
  Settings().fullScreen.hideCursor = 0;
  EXPECT_TRUE(viewer->cursorRequest({3, 3}));
  Settings().fullScreen.hideCursor = 1;
  ASSERT_TRUE(viewer->setFullScreen({0, 0}));
  EXPECT_FALSE(viewer->cursorHider().running());  // leaving stops it
}

}  // namespace
}  // namespace lmx
