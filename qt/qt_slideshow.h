// The slide show dialog and the slide show window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class QWidget;

namespace lmx {

struct SlideShowStart;

// The dialog, modal over `owner`, with its start data applied; the show runs
// from it.  `currentFolder` is the folder "Add files from current folder"
// takes.  Returns 1 when the dialog was shown.
int RunSlideShowDialog(QWidget* owner, const SlideShowStart& start, const std::string& currentFolder);

// Runs the show a directory describes (`size` bytes: the directory and any
// data embedded after it) in its own window until the window closes; the
// owner (may be null) is disabled meanwhile.  1 when it ran, 0 when the
// directory is not one.
int RunSlideShow(QWidget* owner, const uint8_t* directory, size_t size);

}  // namespace lmx
