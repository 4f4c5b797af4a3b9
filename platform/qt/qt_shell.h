// The Qt side of the viewer: the message pump, the main window with the
// view widget, dialogs, the clipboard.  Only this folder includes Qt.
#pragma once

#include <string>

namespace lmx {

// Hooks the process-wide message queue into Qt's event loop (once).
void InstallQtMessagePump();

// Creates and shows the main frame for a command line (the front end's
// entry 79).  Needs a QApplication.  Returns the window, or null.
void* CreateQtMainFrame(const char* commandLine);

// Splits a command line into arguments: white space separates, double
// quotes group (and are removed).
std::string NextCommandLineToken(const char*& p);

}  // namespace lmx
