// The viewer's Batch Conversion command.
#include "app/batch/batch_command.h"

#include <atomic>

#include "app/frame/command_line.h"
#include "core/globals.h"

namespace lmx {
namespace {

// The dialog pointer is held atomically, so installing it and reading it from different threads do
// not race.
std::atomic<BatchDialogFn> g_dialog{nullptr};

}  // namespace

void InstallBatchDialog(BatchDialogFn dialog) {
  g_dialog.store(dialog);
  // The command's availability follows the pointer: null disables Batch Conversion.
  SetCommandAvailable(kCmdBatchConversion, dialog != nullptr);
}

std::string QuotedForCommandLine(const std::string& path) { return "\"" + path + "\""; }

BatchStart BatchStartFor(const CommandArgs& block, const std::string& commandLine, const std::string& shownFile) {
  BatchStart start;
  const ToolStartArgs a = GetToolStartArgs(block);
  // The save parameter wins only when its flags ask for the command line and a line was actually
  // given. It then copies the flags, the format and the output name.
  if ((a.flags & kBatchCommandLine) && !commandLine.empty()) {
    start.flags = a.flags;
    start.commandLine = commandLine;
    start.format = a.format;
    start.outputName = a.fileName;
    return start;
  }
  if (!shownFile.empty()) {
    // Fallback: a command line made of the quoted program name and the quoted shown file. With
    // neither source, the start data stays default.
    start.flags = kBatchCommandLine;
    start.commandLine = QuotedForCommandLine(ProductName()) + " " + QuotedForCommandLine(shownFile);
  }
  return start;
}

int RunBatchConversionCommand(const CommandArgs& block, const std::string& commandLine,
                              const std::string& shownFile) {
  // The pointer is loaded once, so the null check and the call use the same value even if another
  // thread installs a new dialog meanwhile.
  const BatchDialogFn dialog = g_dialog.load();
  if (!dialog) return 0;
  dialog(BatchStartFor(block, commandLine, shownFile));
  // The command changes nothing in the viewer: it has run when it showed.
  return 1;
}

}  // namespace lmx
