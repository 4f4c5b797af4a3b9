// The progress window of a batch run: the file being written, the writer's
// progress and the progress through the list, and Cancel.  Also the
// overwrite question with "Yes to all".
#pragma once

#include <atomic>
#include <string>

#include <QDialog>

#include "app/batch/batch_job.h"

class QLabel;
class QProgressBar;

namespace lmx {

class QtBatchProgress : public QDialog {
 public:
  QtBatchProgress(QWidget* owner, std::atomic<bool>* cancel, int total);
  // On the window's thread.
  void fileStarted(const std::string& target);
  void fileProgress(uint32_t done, uint32_t total);
  void rowFinished();

 protected:
  // Escape and the close box cancel as the button does.
  void reject() override { cancel_->store(true); }

 private:
  std::atomic<bool>* cancel_;
  QLabel* text_;
  QProgressBar* file_;
  QProgressBar* overall_;
  int total_, finished_ = 0;
};

// The question about an existing target: Yes, Yes to all, No or Cancel.
OverwriteAnswer AskQtOverwrite(QWidget* parent, const std::string& target);

}  // namespace lmx
