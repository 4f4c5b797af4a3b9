// The Command Line Parameters dialog: the usage line and the parameter
// list, sorted by a click on a column header.
#pragma once

class QWidget;

namespace lmx {

struct CommandLineHelp;

// Modal; returns when the user closes it.
void RunCommandLineParamsDialog(QWidget* parent, const CommandLineHelp& help);

}  // namespace lmx
