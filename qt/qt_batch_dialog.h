// The Batch Conversion dialog and its progress window.
#pragma once

#include "app/batch/batch_job.h"

class QWidget;

namespace lmx {

// Runs the dialog modally over the active window; returns the successes of
// the last run.
int RunQtBatchDialog(const BatchStart& start);

// Makes the viewer's Batch Conversion command open the dialog.
void InstallQtBatchDialog();

}  // namespace lmx
