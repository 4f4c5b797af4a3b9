// A window host for tests without windows: records each hook the command
// dispatcher calls, in order, in `log` (its own or one shared with a target).
#pragma once

#include <string>
#include <vector>

#include "app/commands/window_host.h"

namespace lmx::test {

struct RecordingWindowHost : WindowHost {
  explicit RecordingWindowHost(std::vector<std::string>* sink = nullptr) : log(sink ? *sink : own) {}
  void fitWindowToImage(bool locked) override { log.push_back(locked ? "fit locked" : "fit"); }
  void rebuildMenus() override { log.push_back("menus"); }
  void restoreFocus() override { log.push_back("focus"); }
  void pointerToToolbarButton(int id) override { log.push_back("pointer " + std::to_string(id)); }
  void removePendingCharacters() override { ++pendingCharactersRemoved; }
  void refillPageNavigator() override { log.push_back("navigator"); }
  FullScreenWindow* fullScreenWindow() override { return fullScreenFrame; }

  std::vector<std::string> own;
  std::vector<std::string>& log;
  int pendingCharactersRemoved = 0;
  FullScreenWindow* fullScreenFrame = nullptr;  // the frame full screen works on (none by default)
};

}  // namespace lmx::test
