/*
 * Drives the batch progress window and asks the overwrite question. The constructor builds a
 * label, a per-file bar in percent, a bar over the whole list and a Cancel button that only sets
 * the shared cancel flag and disables itself. fileStarted names the next target, resets the file
 * bar and shows the window on first use; fileProgress moves the file bar; rowFinished fills it and
 * advances the overall bar by one. AskQtOverwrite turns the clicked button into an
 * OverwriteAnswer.
 */
#include "qt/qt_batch_progress.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/document/document.h"
#include "core/globals.h"
#include "core/texts.h"
#include "os/paths.h"

namespace lmx {

QtBatchProgress::QtBatchProgress(QWidget* owner, std::atomic<bool>* cancel, int total)
    : QDialog(owner), cancel_(cancel), total_(total) {
  setObjectName("batchProgress");
  setWindowTitle(QString::fromUtf8(ProductName()));
  auto* layout = new QVBoxLayout(this);
  text_ = new QLabel(this);
  text_->setAlignment(Qt::AlignCenter);
  text_->setMinimumWidth(360);
  file_ = new QProgressBar(this);
  file_->setObjectName("fileProgress");
  file_->setRange(0, 100);
  file_->setFormat("%p %");
  overall_ = new QProgressBar(this);
  overall_->setObjectName("overallProgress");
  // A total of zero or less would give a 0..0 bar, which Qt draws as a busy indicator; 0..1 is
  // used instead.
  overall_->setRange(0, total > 0 ? total : 1);
  overall_->setValue(0);
  auto* cancelButton = new QPushButton(tr("Cancel"), this);
  cancelButton->setObjectName("cancel");
  layout->addWidget(text_);
  layout->addWidget(file_);
  layout->addWidget(overall_);
  auto* row = new QHBoxLayout;
  row->addStretch();
  row->addWidget(cancelButton);
  row->addStretch();
  layout->addLayout(row);
  connect(cancelButton, &QPushButton::clicked, this, [this, cancelButton] {
    cancel_->store(true);
    // The button stays disabled after the first click, since the flag cannot be cleared from here.
    cancelButton->setEnabled(false);
  });
}

void QtBatchProgress::fileStarted(const std::string& target) {
  const char* save = Text(kTextBatchSave);
  // An empty kTextBatchSave text falls back to "Save"; only the base name of the target is shown.
  text_->setText(QString::fromUtf8(*save ? save : "Save") + ": " + QString::fromStdString(BaseNameOf(target)));
  file_->setValue(0);
  if (!isVisible()) show();
}

void QtBatchProgress::fileProgress(uint32_t done, uint32_t total) {
  // The product is taken in 64 bits so it cannot overflow: done 3,000,000,000 of 4,000,000,000
  // gives 300,000,000,000 / 4,000,000,000 = 75. A zero total leaves the bar as it was.
  if (total) file_->setValue(static_cast<int>(uint64_t(done) * 100 / total));
}

void QtBatchProgress::rowFinished() {
  // finished_ counts calls; the overall bar is full once it equals the total given to the
  // constructor.
  ++finished_;
  file_->setValue(100);
  overall_->setValue(finished_);
}

OverwriteAnswer AskQtOverwrite(QWidget* parent, const std::string& target) {
  QMessageBox box(QMessageBox::Warning, QString::fromUtf8(Text(kTextAttention)),
                  QString::fromUtf8(Text(kTextOverwriteFile)) + "\n\n" + QString::fromStdString(target),
                  QMessageBox::NoButton, parent);
  box.setObjectName("overwriteQuestion");
  QPushButton* yes = box.addButton(QMessageBox::Yes);
  QPushButton* all = box.addButton(QString::fromUtf8(Text(kTextBatchYesToAll)), QMessageBox::YesRole);
  all->setObjectName("yesToAll");
  QPushButton* no = box.addButton(QMessageBox::No);
  QPushButton* cancel = box.addButton(QMessageBox::Cancel);
  box.setDefaultButton(yes);
  box.exec();
  // Any outcome other than the three buttons, Cancel included, gives Cancel.
  QAbstractButton* clicked = box.clickedButton();
  if (clicked == yes) return OverwriteAnswer::Yes;
  if (clicked == all) return OverwriteAnswer::YesToAll;
  if (clicked == no) return OverwriteAnswer::No;
  (void)cancel;
  return OverwriteAnswer::Cancel;
}

}  // namespace lmx
