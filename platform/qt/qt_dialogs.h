// The dialogs that fill the arguments of two-phase commands (open, save as,
// resize, rotate, colour depth, filter, colour corrections, ...).
#pragma once

#include <memory>

class QWidget;

namespace lmx {

class CommandDialogs;

// The Qt dialogs of the viewer, parented to `parent`.
std::unique_ptr<CommandDialogs> CreateQtCommandDialogs(QWidget* parent);

}  // namespace lmx
