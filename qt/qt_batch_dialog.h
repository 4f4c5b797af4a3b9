// The Batch Conversion dialog and its progress window.
#pragma once

#include "app/batch/batch_job.h"

class QWidget;

namespace lmx {

// Runs the dialog modally over the active window; returns the successes of
// the last run.
int RunQtBatchDialog(const BatchStart& start);

// The write options of `codec` edited in a dialog; false when cancelled.
bool EditCodecOptions(QWidget* parent, const CodecEntry* codec, int32_t values[kMaxOptionValues]);

// Makes the viewer's Batch Conversion command open the dialog.
void InstallQtBatchDialog();

}  // namespace lmx
