/*
 * Drives an animation player window: a fixed menu layout, default shortcut, toolbar and status-bar
 * lists that RegisterAnimPlayDefaults hands to the settings layer, and AnimPlayer, which runs a
 * playback object in endless repeat and owns a zoom view. Commands reach execute either directly
 * or through key, which looks the key up in the user's shortcut list from the settings. Frame
 * commands go to the playback object, while zoom and display commands change the view or the
 * shared settings. Each handled command tells the host what to repaint, lay out or refresh. The
 * exit command sets closed_, after which execute ignores every command and runLoop stops pumping.
 */
#include "app/anim_play.h"

#include <cstdio>

#include "core/texts.h"

namespace lmx {
namespace {

// Every default shortcut carries these two flags, but CommandForShortcut compares only the Shift,
// Control and Alt bits that kModifierMask keeps.
constexpr uint16_t kKeyFlags = kShortcutVirtKey | kShortcutNoInvert;
constexpr uint16_t kModifierMask = kShortcutShift | kShortcutControl | kShortcutAlt;

// Virtual-key codes.
constexpr uint16_t kVkBreak = 0x03, kVkPause = 0x13, kVkEscape = 0x1B, kVkSpace = 0x20, kVkLeft = 0x25,
                   kVkRight = 0x27, kVkMultiply = 0x6A, kVkAdd = 0x6B, kVkSubtract = 0x6D;

// True when the zoom list holds any step above the current zoom (larger) or below it. The
// fractions are compared by cross-multiplying, so the list need not be sorted. For step 3/2
// against zoom 1/1, d = 3*1 - 1*2 = 1 > 0, so a larger step exists.
bool LargerStep(const ViewModel& v, bool larger) {
  for (const Zoom& s : v.zoomList) {
    // The products are formed in 64 bits so that multiplying a numerator by a denominator cannot
    // wrap before the subtraction.
    const int64_t d = int64_t(s.numerator) * v.zoom.denominator - int64_t(v.zoom.numerator) * s.denominator;
    if (larger ? d > 0 : d < 0) return true;
  }
  return false;
}

}  // namespace

// Built once on first call and returned by reference, so callers may keep the reference. Each
// group pairs a text id with its commands.
const std::vector<MenuGroup>& AnimPlayMenu() {
  static const std::vector<MenuGroup> menu = {
      {30001, {kCmdAnimPlayExit}},
      {30004, {kCmdPause, kCmdNextFrame, kCmdPreviousFrame}},
      {30005, {kCmdAnimPlayToolbar, kCmdAnimPlayStatusBar, -1, kCmdAnimPlayTransparency, -1, kCmdAnimPlayZoomIn,
               kCmdAnimPlayZoomOut, kCmdAnimPlayZoom100}},
      {30006, {kCmdAnimPlayPreferences}},
  };
  return menu;
}

const std::vector<ShortcutRecord>& AnimPlayDefaultShortcuts() {
  // Two keys can lead to one command: Pause and Space both pause, and Right and Control+Break both
  // step forward. The lookup returns the first match, so only an identical key and modifier pair
  // would shadow a later row.
  static const std::vector<ShortcutRecord> table = {
      {kVkPause, kKeyFlags, kCmdPause},
      {kVkSpace, kKeyFlags, kCmdPause},
      {kVkRight, kKeyFlags, kCmdNextFrame},
      {kVkBreak, kKeyFlags | kShortcutControl, kCmdNextFrame},
      {kVkLeft, kKeyFlags, kCmdPreviousFrame},
      {kVkAdd, kKeyFlags, kCmdAnimPlayZoomIn},
      {kVkSubtract, kKeyFlags, kCmdAnimPlayZoomOut},
      {kVkMultiply, kKeyFlags, kCmdAnimPlayZoom100},
      {'T', kKeyFlags, kCmdAnimPlayTransparency},
      {'A', kKeyFlags | kShortcutShift, kCmdAnimPlayToolbar},
      {kVkEscape, kKeyFlags, kCmdAnimPlayExit},
  };
  return table;
}

const std::vector<int32_t>& AnimPlayDefaultToolbar() {
  static const std::vector<int32_t> buttons = {kCmdPause, -1, kCmdPreviousFrame, kCmdNextFrame, -1,
                                               kCmdAnimPlayZoomIn, kCmdAnimPlayZoomOut, kCmdAnimPlayZoom100};
  return buttons;
}

const std::vector<int32_t>& AnimPlayDefaultStatusBar() {
  // Dimensions, zoom factor, frame index, frame delay.
  static const std::vector<int32_t> fields = {0, 2, 3, 12};
  return fields;
}

// Each default table is passed with its element count. Only the shortcut list is given a merge
// function, DefaultShortcutMerge.
void RegisterAnimPlayDefaults() {
  const auto& s = AnimPlayDefaultShortcuts();
  SetDefaultShortcuts(kListAnimPlayShortcut, s.data(), static_cast<int>(s.size()), DefaultShortcutMerge);
  const auto& t = AnimPlayDefaultToolbar();
  SetDefaultIntList(kListAnimPlayToolbar, t.data(), static_cast<int>(t.size()));
  const auto& f = AnimPlayDefaultStatusBar();
  SetDefaultIntList(kListAnimPlayStatusBar, f.data(), static_cast<int>(f.size()));
}

// Linear scan that returns the command of the first record whose key is equal and whose
// Shift/Control/Alt bits match exactly. Control+Break therefore matches only when Control is held
// and neither Shift nor Alt is. It returns 0 when nothing matches, which key() treats as
// unhandled.
int CommandForShortcut(const std::vector<ShortcutRecord>& table, uint16_t key, uint16_t modifiers) {
  for (const ShortcutRecord& r : table) {
    if (r.key == key && (r.modifiers & kModifierMask) == (modifiers & kModifierMask)) return r.command;
  }
  return 0;
}

// playback_ is given this object, whose showFrame and playbackStopped forward to the host.
AnimPlayer::AnimPlayer(ImageRecord* frames, TimerService& timers, AnimPlayHost& host)
    : host_(host), playback_(timers, *this) {
  RegisterPlaybackTexts();
  // Endless, each frame for exactly its own delay.
  playback_.setOptionsSource([] { return PlaybackOptions{kRepeatEndless, false, 0}; });
  playback_.setNoSpeedLimit(true);
  playback_.setPage(frames);
  const SettingsRecord& settings = Settings();
  // The settings' zoom steps replace the view's list, after SanitizeZoomList, only when there are
  // some.
  if (!settings.zoomSteps.empty()) view_.zoomList = SanitizeZoomList(settings.zoomSteps);
  view_.fitMode = kFitNone;
  view_.showTransparency = settings.anim.showTransparency != 0;
  // With a null frame list the view is given no image size.
  if (frames) view_.setImageSize(ImageWidth(frames), ImageHeight(frames));
}

AnimPlayer::~AnimPlayer() { playback_.clear(); }

// The host refreshes command states because playback state feeds both enabled() and checked().
void AnimPlayer::start() {
  playback_.startOrStop(false);
  host_.commandStatesChanged();
}

void AnimPlayer::showFrame(ImageRecord* frame) { host_.showFrame(frame); }

void AnimPlayer::playbackStopped() { host_.commandStatesChanged(); }

// Returns 1 when a command was handled and 0 when it was unknown, had nothing to do, or the player
// is already closed.
int AnimPlayer::execute(int command) {
  if (closed_) return 0;
  SettingsRecord& settings = Settings();
  switch (command) {
    case kCmdPause:
    case kCmdNextFrame:
    case kCmdPreviousFrame: {
      // The host is notified only when the playback object reports that it acted.
      const int done = playback_.execute(command);
      if (done) host_.commandStatesChanged();
      return done;
    }
    case kCmdAnimPlayExit:
      // Playback is cleared and closed_ is set before host_.close(), so any command or runLoop
      // check made during closing already sees the player as closed.
      playback_.clear();
      closed_ = true;
      host_.close();
      return 1;
    case kCmdAnimPlayToolbar:
      // The toggle flips the stored 0/1 in the shared settings, so the choice outlives this
      // player. A layout change follows because a bar appears or disappears.
      settings.anim.playToolbar.show = settings.anim.playToolbar.show ? 0 : 1;
      host_.layoutChanged();
      host_.commandStatesChanged();
      return 1;
    case kCmdAnimPlayStatusBar:
      settings.anim.playStatusBar.show = settings.anim.playStatusBar.show ? 0 : 1;
      host_.layoutChanged();
      host_.commandStatesChanged();
      return 1;
    case kCmdAnimPlayTransparency:
      settings.anim.showTransparency = settings.anim.showTransparency ? 0 : 1;
      // The view keeps its own copy of the flag, which is updated here so that the repaint uses
      // it.
      view_.showTransparency = settings.anim.showTransparency != 0;
      host_.repaint();
      host_.commandStatesChanged();
      return 1;
    case kCmdAnimPlayZoomIn:
    case kCmdAnimPlayZoomOut: {
      // Plain steps of the zoom list.
      const bool done = command == kCmdAnimPlayZoomIn ? view_.zoomIn(view_.zoom) : view_.zoomOut(view_.zoom);
      // When no further step exists in that direction, nothing is repainted and the command
      // reports 0.
      if (!done) return 0;
      host_.repaint();
      host_.commandStatesChanged();
      return 1;
    }
    case kCmdAnimPlayZoom100:
      // Without an image, or when the zoom is already 1:1, there is nothing to do.
      if (!view_.hasImage() || view_.zoom == Zoom{1, 1}) return 0;
      view_.setZoom(Zoom{1, 1});
      host_.repaint();
      host_.commandStatesChanged();
      return 1;
    case kCmdAnimPlayPreferences:
      host_.openPreferences();
      return 1;
    default:
      return 0;
  }
}

int AnimPlayer::key(uint16_t key, uint16_t modifiers) {
  // The lookup uses the user's shortcut list from the settings, not the default table.
  const int command = CommandForShortcut(Settings().anim.playShortcuts.records, key, modifiers);
  return command ? execute(command) : 0;
}

bool AnimPlayer::enabled(int command) const {
  switch (command) {
    case kCmdPause:
    case kCmdNextFrame:
    // The three frame commands share one answer from the playback object.
    case kCmdPreviousFrame: return playback_.commandsEnabled(false);
    case kCmdAnimPlayZoomIn: return view_.hasImage() && LargerStep(view_, true);
    case kCmdAnimPlayZoomOut: return view_.hasImage() && LargerStep(view_, false);
    case kCmdAnimPlayZoom100: return view_.hasImage() && !(view_.zoom == Zoom{1, 1});
    case kCmdAnimPlayExit:
    case kCmdAnimPlayToolbar:
    case kCmdAnimPlayStatusBar:
    case kCmdAnimPlayTransparency:
    case kCmdAnimPlayPreferences: return true;
    default: return false;
  }
}

bool AnimPlayer::checked(int command) const {
  const SettingsRecord& settings = Settings();
  switch (command) {
    case kCmdPause: return playback_.paused();
    case kCmdAnimPlayToolbar: return settings.anim.playToolbar.show != 0;
    case kCmdAnimPlayStatusBar: return settings.anim.playStatusBar.show != 0;
    case kCmdAnimPlayTransparency: return view_.showTransparency;
    default: return false;
  }
}

// Checks closed_ before every pump, so an exit command handled inside pumpOnce ends the loop on
// the next round. A false result from pumpOnce also ends it.
void AnimPlayer::runLoop(const std::function<bool()>& pumpOnce) {
  while (!closed_ && pumpOnce()) {
  }
}

std::string AnimPlayer::frameIndexText() const {
  const int count = playback_.frameCount();
  // With one frame or none, the field is left blank.
  if (count <= 1) return "";
  char position[32];
  FormatPositionText(playback_.frameIndex(), count, position, sizeof position);  // takes the 0-based index
  return std::string(Text(50023)) + " " + position;
}

std::string AnimPlayer::frameDelayText() const {
  // Needs more than one frame and a current frame. The text is the delay number followed by the
  // unit text 50102.
  if (playback_.frameCount() <= 1 || !playback_.currentFrame()) return "";
  return std::to_string(GetFrameDelay(playback_.currentFrame())) + " " + Text(50102);
}

}  // namespace lmx
