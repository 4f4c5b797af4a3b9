// The browser window ("Browser") on Qt: what the viewer and the start-up
// code call.  At most one browser window exists per process.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace lmx {

struct ClipboardFiles;

// What the browser needs from the viewer; every member may be empty (a
// browser without a viewer).
struct BrowserViewerLink {
  QWidget* frame = nullptr;  // the main frame window, hidden while the browser shows
  // Opens a file in the viewer (request flags 0x41; full screen for 40141).
  std::function<void(const std::string& path, bool fullScreen)> open;
  // Runs a viewer command (help, about, preferences ...); non-zero on success.
  std::function<int(int command)> execute;
  // The Exit command of the viewer.
  std::function<void()> exitViewer;
};

// Start options: bit 0x1 a start folder is given, bit 0x8 a show command.
constexpr uint32_t kBrowserStartFolder = 0x1;
constexpr uint32_t kBrowserStartShow = 0x8;
struct BrowserStartOptions {
  uint32_t flags = 0;
  int32_t showCommand = 10;
  std::string folder;
};

// Opens the browser, or brings the existing one to the front (navigating
// to the start folder when one is given).  Returns the window.
QWidget* OpenQtBrowser(const BrowserViewerLink& viewer, const BrowserStartOptions& options);
// The browser window, or null.
QWidget* QtBrowserWindow();
// Hides the browser (the viewer shows an image).
void HideQtBrowser();
// Shows the browser again in its previous state; false when there is none.
bool ShowQtBrowser();

// Clipboard data of a file selection: text/uri-list, the GNOME and KDE
// cut/copy marks and plain text.
QMimeData* MakeFileMimeData(const std::vector<std::string>& paths, bool cut);
// The files on a clipboard or in a drop (empty when there are none).
ClipboardFiles ReadFileMimeData(const QMimeData* data);

}  // namespace lmx
