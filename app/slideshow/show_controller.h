// The slide show window without its window: the play order and the
// position in it, advancing (skipping entries that are no image or do not
// load), the transition running frame by frame on the back buffer, the
// delay, the input table, looping, full screen and the screensaver's rules.
// The window supplies the host below, a timer service and the loader; the
// controller draws every frame into its back buffer and asks the window to
// present it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/playback/playback_timer.h"
#include "app/slideshow/show_directory.h"
#include "app/slideshow/slide_loader.h"
#include "app/slideshow/transitions.h"

namespace lmx {

class ShowWindowHost {
 public:
  virtual ~ShowWindowHost() = default;
  // The client area (origin 0, 0).
  virtual Rect clientArea() const = 0;
  // The largest client area a window may get outside full screen.
  virtual Rect workArea() const = 0;
  // Shows the back buffer.
  virtual void present(const Surface& frame) = 0;
  virtual void setTitle(const std::string& title) = 0;
  // Outside full screen: the window takes the picture's size (bounded by
  // the work area) and is centred on it.
  virtual void fitToPicture(int32_t width, int32_t height) = 0;
  virtual void setFullScreen(bool on) = 0;
  // Starts loading a picture; the result comes back through
  // ShowController::loaded on the window's thread.
  virtual void load(SlideLoadJob job) = 0;
  // A message for the user (the show then closes).
  virtual void message(const std::string& text) = 0;
  // The show is over: the window closes.
  virtual void close() = 0;
};

// The inputs of the table, already told apart by the window.
enum class ShowInput {
  Next,            // Space, Page Down, left button, wheel towards the user
  Previous,        // Backspace, Page Up, right button, wheel away from the user
  Close,           // Enter, Escape, middle button
  FullScreen,      // F11, Alt+Enter
  Other,           // any other key (ends a screensaver only)
};

class ShowController {
 public:
  // `directory` and the bytes it came from (embedded data is read from
  // them; they must outlive the controller).  `seed` seeds the play order
  // and the line effects.
  ShowController(ShowWindowHost& host, TimerService& timers, ShowDirectory directory, const uint8_t* data = nullptr,
                 size_t size = 0, std::function<uint32_t()> seed = TickSeed);
  ~ShowController();
  ShowController(const ShowController&) = delete;
  ShowController& operator=(const ShowController&) = delete;

  // Builds the play order, enters full screen when asked and starts the
  // first picture.
  void start();
  // A picture the host loaded (stale tickets are ignored).
  void loaded(SlideLoadResult& result);
  void input(ShowInput in);
  // Screensaver: any later move to another position than the first ends it.
  void mouseMove(int32_t x, int32_t y);
  // The client area changed (full screen on or off, a resize).
  void resized();

  // --- state, for the window and tests ---
  bool transitionRunning() const { return mode_ == Mode::Transition; }
  bool loading() const { return pendingTicket_ != 0; }
  bool closed() const { return closed_; }
  bool fullScreen() const { return fullScreen_; }
  int position() const { return position_; }
  // The directory entry shown (-1 before the first).
  int currentEntry() const { return currentEntry_; }
  const std::vector<PlayStep>& playOrder() const { return order_; }
  int currentEffect() const { return effect_; }
  const Surface& frame() const { return frame_; }
  const std::string& title() const { return title_; }
  uint32_t background() const { return background_; }

 private:
  enum class Mode { Showing, Transition };
  void buildOrder();
  void advance(int direction);
  void requestEntry(int entry);
  void show(SlideLoadResult& result);
  void showNothing();
  void beginTransition();
  void resizeFrame();
  void placeSlide(Slide& slide, const Surface& full);
  void transitionTick();
  void endTransition();
  void arm(uint32_t ms, std::function<void()> fn);
  void disarm();
  void finish(bool withMessage);
  void renderStill();

  ShowWindowHost& host_;
  TimerService& timers_;
  ShowDirectory dir_;
  const uint8_t* data_;
  size_t size_;
  std::function<uint32_t()> seed_;
  ShowRandom random_{0};
  std::vector<PlayStep> order_;
  int fixedEffect_ = -1;
  int imageEntries_ = 0;

  Mode mode_ = Mode::Showing;
  int position_ = -1;
  int direction_ = 1;
  int currentEntry_ = -1;
  int effect_ = -1;
  int step_ = 0;
  uint32_t delay_ = 0;
  uint32_t background_ = 0;  // 0x00RRGGBB
  std::string title_;
  bool fullScreen_ = false;
  bool closed_ = false;
  bool everShown_ = false;
  int failures_ = 0;  // loads failed since the last picture shown
  uint64_t pendingTicket_ = 0, nextTicket_ = 1;
  int pendingEntry_ = -1;
  std::string pendingTitle_;

  std::unique_ptr<Slide> current_, outgoing_;
  Surface currentFull_, outgoingFull_;
  Surface frame_;
  EffectState effectState_;
  const TransitionEffect* runningEffect_ = nullptr;
  TimerId timer_ = 0;
  bool firstMove_ = true;
  int32_t mouseX_ = 0, mouseY_ = 0;
};

}  // namespace lmx
