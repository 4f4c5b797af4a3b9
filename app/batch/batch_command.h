// The viewer's Batch Conversion command (40104): the start data it hands to
// the dialog, made from the command line's save parameter or from the file
// shown, and the dialog the window system installs.
#pragma once

#include <string>

#include "app/batch/batch_job.h"
#include "app/commands/commands.h"

namespace lmx {

// Runs the batch dialog modally with the start data; returns when it closes
// (non-zero when a run converted at least one file).
using BatchDialogFn = int (*)(const BatchStart& start);
// Installs the dialog and makes the command available (null removes it).
void InstallBatchDialog(BatchDialogFn dialog);

// From the save parameter (its start flags in the block, the whole line it
// came from), else the product name and the shown file as a command line.
BatchStart BatchStartFor(const CommandArgs& block, const std::string& commandLine, const std::string& shownFile);

// The command's work: the dialog with the start data; 0 when none is
// installed.
int RunBatchConversionCommand(const CommandArgs& block, const std::string& commandLine,
                              const std::string& shownFile);

// Quotes for a command-line text: the path between double quotes.
std::string QuotedForCommandLine(const std::string& path);

}  // namespace lmx
