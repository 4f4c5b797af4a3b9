// The viewer's frame window as full screen changes it: no decoration through
// the full-screen window state, placement through the normal geometry and the
// maximised state, the monitors from QScreen.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/frame/full_screen.h"

class QMainWindow;

namespace lmx {

struct QtFullScreenParts {
  // The show state the frame will first be shown with (kPlacement*).
  std::function<uint32_t()> pendingShowState;
  // Toolbar, status bar and page navigator follow the state; layout and
  // focus to the view.
  std::function<void()> rebuildPanes;
};

std::unique_ptr<FullScreenWindow> CreateQtFullScreenWindow(QMainWindow* frame, QtFullScreenParts parts);

}  // namespace lmx
