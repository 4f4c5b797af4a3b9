// What the command dispatcher asks of the window that shows a document
// after a command: every hook is pure so that a window missing one does not
// compile.  The Qt viewer window implements it; tests record the calls.
#pragma once

namespace lmx {

class FullScreenWindow;

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Fit the frame window to the image while the frame is visible: at the
  // current zoom, or with `zoomOnlyWhenLocked` passing the zoom only when
  // it is locked and applying the image fit mode otherwise.
  virtual void fitWindowToImage(bool zoomOnlyWhenLocked) = 0;
  // Menus, accelerators and toolbar must be built again (programs,
  // shortcuts, toolbar or language changed).
  virtual void rebuildMenus() = 0;
  // Give the keyboard focus back to the view (after a command's dialog).
  virtual void restoreFocus() = 0;
  // Put the mouse pointer back on the centre of the command's toolbar button.
  virtual void pointerToToolbarButton(int id) = 0;
  // Drop character input queued while the command ran.
  virtual void removePendingCharacters() = 0;
  // Refill the page navigator and select the current page.
  virtual void refillPageNavigator() = 0;
  // The main frame as full screen changes it; null when the document has
  // no frame of its own (quick view), which refuses full screen.
  virtual FullScreenWindow* fullScreenWindow() = 0;
};

}  // namespace lmx
