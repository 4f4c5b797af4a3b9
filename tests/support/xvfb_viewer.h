// The front end in a private X server, for the tests that look at real
// windows: one server at a time (a lock), the program on Qt's X11 platform,
// a wait of up to 120 s (by the clock) for its window, then the caller's shell commands, and
// the program stopped by its process id.
#pragma once

#include <string>

namespace lmx::test {

// `args` are shell words (quote them); `title` is a fixed string that
// `xwininfo -root -tree` shows once the window exists; `afterWindow` runs
// in the same `sh -c "..."` (escape $ as \$).  The settings live in
// `configDir`.  Leak checking is off for the program: it is stopped by a
// signal, and the system's D-Bus library keeps a buffer to the end.
inline std::string XvfbViewerCommand(const std::string& program, const std::string& configDir,
                                     const std::string& args, const std::string& title,
                                     const std::string& afterWindow, const std::string& screen = "800x600x24") {
  return "XDG_CONFIG_HOME='" + configDir + "' flock /tmp/lumorex-xvfb-tests.lock timeout 300 xvfb-run -a -s '-screen 0 " +
         screen + "' sh -c \"ASAN_OPTIONS=detect_leaks=0 QT_QPA_PLATFORM=xcb '" + program + "' " + args +
         " & pid=\\$!; end=\\$((\\$(date +%s) + 120)); while [ \\$(date +%s) -lt \\$end ]; do xwininfo -root -tree | grep -qF '" +
         title + "' && break; sleep 0.2; done; " + afterWindow + "; kill \\$pid; wait\" > /dev/null 2>&1";
}

}  // namespace lmx::test
