// The write options of a format, as its option table describes them: a
// check box for a switch, a number box for a range or a number, a list for
// a choice.  Used by the batch dialog's Options button.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

#include <climits>
#include <vector>

#include "core/pipeline.h"
#include "core/registry.h"

namespace lmx {

bool EditCodecOptions(QWidget* parent, const CodecEntry* codec, int32_t values[kMaxOptionValues]) {
  // Options are shown only when the codec, its option table and the table's entries all exist;
  // otherwise the dialog holds just OK and Cancel, and accepting it leaves values unchanged.
  const OptionTable* table = codec && codec->options && codec->options->entries ? codec->options : nullptr;
  // At most kMaxOptionValues options are edited, so values must hold that many slots; further
  // table entries are ignored.
  const int count = table ? std::min<int>(table->count, kMaxOptionValues) : 0;
  QDialog dialog(parent);
  dialog.setObjectName("codecOptions");
  dialog.setWindowTitle(QString::fromUtf8(codec ? codec->name : ""));
  auto* form = new QFormLayout(&dialog);
  // editors[i] belongs to values[i]; an entry without a key keeps a null editor, so its value is
  // left as it was when the dialog is accepted.
  std::vector<QWidget*> editors(count, nullptr);
  for (int i = 0; i < count; ++i) {
    const OptionEntry& o = table->entries[i];
    if (!o.key) continue;
    const QString key = QString::fromUtf8(o.key);
    if (o.kind == kOptionBool) {
      auto* box = new QCheckBox(key, &dialog);
      box->setChecked(values[i] != 0);
      editors[i] = box;
      form->addRow(box);
      continue;
    }
    if (o.kind == kOptionChoice) {
      auto* list = new QComboBox(&dialog);
      const auto* c = static_cast<const OptionChoices*>(o.extra);
      for (int k = 0; c && c->names && k < c->count; ++k) list->addItem(QString::fromUtf8(c->names[k] ? c->names[k] : ""));
      // The stored value is used directly as the index into the choice names.
      list->setCurrentIndex(values[i]);
      editors[i] = list;
    } else {
      auto* number = new QSpinBox(&dialog);
      // Every kind other than a switch or a choice gets a number box; only a range entry bounds
      // it, and other numbers may take any int.
      const auto* r = o.kind == kOptionRange ? static_cast<const OptionRange*>(o.extra) : nullptr;
      number->setRange(r ? r->minimum : INT_MIN, r ? r->maximum : INT_MAX);
      number->setValue(values[i]);
      editors[i] = number;
    }
    editors[i]->setObjectName(key);
    form->addRow(key, editors[i]);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form->addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return false;
  for (int i = 0; i < count; ++i) {
    // qobject_cast of a null editor gives null, so keyless entries fall through all three branches
    // untouched.
    if (auto* box = qobject_cast<QCheckBox*>(editors[i])) values[i] = box->isChecked() ? 1 : 0;
    else if (auto* list = qobject_cast<QComboBox*>(editors[i])) values[i] = list->currentIndex();
    else if (auto* number = qobject_cast<QSpinBox*>(editors[i])) values[i] = number->value();
  }
  return true;
}

}  // namespace lmx
