// Full screen without a window system: the frame's decoration and placement
// saved on entering and given back on leaving (a maximised frame comes back
// maximised), the monitor the frame covers, the frame kept hidden when it
// was entered before the frame was first shown, the Escape rule, and the
// mouse cursor that hides itself when the mouse rests.  The Qt shell
// implements FullScreenWindow; tests drive it with fake screens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/commands/commands_args.h"
#include "app/playback/playback_timer.h"
#include "app/settings/settings_records.h"
#include "core/image.h"

namespace lmx {

// Decoration bits of a frame window.
constexpr uint32_t kFrameCaption = 0x1;
constexpr uint32_t kFrameSystemMenu = 0x2;
constexpr uint32_t kFrameSizingBorder = 0x4;
constexpr uint32_t kFrameMaximized = 0x8;

// Show states of a placement (WindowPlacement::showState).
constexpr uint32_t kPlacementHidden = 0, kPlacementNormal = 1, kPlacementMinimized = 2, kPlacementMaximized = 3;

// The frame window as full screen sees it.
class FullScreenWindow {
 public:
  virtual ~FullScreenWindow() = default;
  virtual bool isVisible() const = 0;
  // kFrame* bits as the window has them now.
  virtual uint32_t decoration() const = 0;
  virtual void setDecoration(uint32_t bits) = 0;
  // Show state and normal-state rectangle (screen coordinates).
  virtual WindowPlacement placement() const = 0;
  // Applies a placement.  `hidden`: the window keeps its rectangle and show
  // state but stays hidden until it is shown.
  virtual void setPlacement(const WindowPlacement& placement, bool hidden) = 0;
  // The outer rectangle on the screen.
  virtual Rect frameRect() const = 0;
  virtual void moveTo(int32_t left, int32_t top) = 0;
  // The whole rectangle of every monitor, the primary one first.
  virtual std::vector<Rect> screens() const = 0;
  // The show state a frame that was never shown will first be shown with.
  virtual uint32_t pendingShowState() const { return kPlacementNormal; }
  // Parts of the viewer's frame; a plain window has none of them.
  // Detaches the menu bar and keeps it; false when none was attached.
  virtual bool detachMenuBar() { return false; }
  virtual void attachMenuBar() {}
  // The view's sunken client edge.
  virtual void setViewEdge(bool sunken) { (void)sunken; }
  // Toolbar, status bar and page navigator follow the state (none in full
  // screen; outside it as their settings say), the panes are laid out
  // again and the keyboard focus goes to the view.
  virtual void rebuildPanes() {}
};

// The monitor a frame covers in full screen: with one monitor the whole
// screen; with several the one that holds most of the frame, the primary
// one (the first) when the frame lies on none.  `frame` itself when the
// list is empty.
Rect ScreenForFrame(const std::vector<Rect>& screens, const Rect& frame);

// The text drawn over the picture in full screen with [FullScreen]
// ShowFileName: the file name, then " (" the folder position ")" when the
// file is in a folder list.
std::string FullScreenFileNameText(const std::string& fileName, const std::string& folderPosition);

class FullScreen {
 public:
  explicit FullScreen(FullScreenWindow* window = nullptr) : window_(window) {}
  FullScreen(const FullScreen&) = delete;
  FullScreen& operator=(const FullScreen&) = delete;

  // The window may come later (null: requests change nothing).
  void setWindow(FullScreenWindow* window) { window_ = window; }
  FullScreenWindow* window() const { return window_; }

  bool on() const { return on_; }
  // Full screen was entered while the frame was not visible (a file opened
  // from the browser): Escape then goes to the shortcut table.
  bool enteredHidden() const { return enteredHidden_; }
  // What was saved on entering (valid while on).
  const WindowPlacement& savedPlacement() const { return savedPlacement_; }
  uint32_t savedDecoration() const { return savedDecoration_; }

  // The monitor the window covers when it enters now.
  Rect windowScreen() const;
  // Covers `screen` (a whole monitor rectangle) without decoration; false
  // when already on or without a window.
  bool enter(const Rect& screen, bool keepHidden = false);
  // Gives back the saved decoration and placement; false when off or
  // without a window.
  bool leave(bool keepHidden = false);

  // A full-screen request (command 40045, the command line, an open
  // request): the wanted state is the negation of the current one with
  // kFullScreenToggle, else `value` != 0; on the monitor of the window.
  // True when the state changed.
  bool request(const FullScreenArgs& args);

  // Escape with `modifiers` (kShortcut* bits) while on: true when the key
  // leaves full screen (the caller posts 40045 with the toggle flag and the
  // key goes no further).  `escapeCommand` is the command plain Escape is
  // bound to (0: none).  Plain Escape leaves when it has no binding or is
  // bound to Close, unless full screen was entered while the frame was
  // hidden; every other case goes through the shortcut table.
  bool escapeLeaves(uint16_t modifiers, int escapeCommand) const;

 private:
  FullScreenWindow* window_ = nullptr;
  bool on_ = false;
  bool enteredHidden_ = false;
  bool menuDetached_ = false;
  uint32_t savedDecoration_ = 0;
  WindowPlacement savedPlacement_{};
};

// The cursor that hides itself when the mouse rests over the view in full
// screen: every cursor request of the view (each mouse movement) restarts a
// 1,500 ms countdown when the cursor moved; when it expires and the mouse
// still rests over the view with no button held, the cursor is hidden.  The
// next movement shows it again (the view sets its cursor on every move).
class CursorHider {
 public:
  static constexpr uint32_t kDelayMs = 1500;

  explicit CursorHider(TimerService& timers) : timers_(timers) {}
  ~CursorHider() { stop(); }
  CursorHider(const CursorHider&) = delete;
  CursorHider& operator=(const CursorHider&) = delete;

  // True when the mouse rests over the view (the window under the screen
  // point is the view) and none of the three buttons is held.
  std::function<bool(Point screen)> restingOverView;
  // Hides the cursor over the view.
  std::function<void()> hide;

  // A cursor request at screen point `at`; `active`: full screen is on and
  // [FullScreen] HideCursor is 1.  True when the view is to set its own
  // cursor (inactive); while active the countdown decides.
  bool request(Point at, bool active);
  // Stops a running countdown (context menu, Close, leaving full screen).
  void stop();
  bool running() const { return timer_ != 0; }
  Point lastPosition() const { return last_; }

 private:
  void expired();

  TimerService& timers_;
  TimerId timer_ = 0;
  Point last_{0, 0};
};

}  // namespace lmx
