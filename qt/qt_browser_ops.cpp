// The browser's file operations on Qt: new folder, rename, delete, copy
// and move (dialog, clipboard, drag and drop) with the progress dialog and
// the questions; the clipboard's file formats.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <cstring>

#include "app/settings/settings.h"
#include "core/texts.h"
#include "os/paths.h"
#include "qt/qt_browser_window.h"

namespace lmx {
namespace {

// MIME types of the GNOME and KDE cut and copy marks, written and read alongside text/uri-list.
constexpr const char* kGnomeFiles = "x-special/gnome-copied-files";
constexpr const char* kKdeCut = "application/x-kde-cutselection";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The message names the path and the standard text for the errno value.
std::string ErrorMessage(int error, const std::string& path) {
  return FormatText(Text(kTextOperationFailed), {path, std::strerror(error)});
}

}  // namespace

// All formats come from one payload, so any reader sees the same file list and cut state; the
// caller hands the new QMimeData to a drag or the clipboard, which takes ownership.
QMimeData* MakeFileMimeData(const std::vector<std::string>& paths, bool cut) {
  const ClipboardPayload p = BuildClipboardPayload(paths, cut);
  auto* data = new QMimeData;
  data->setData("text/uri-list", QByteArray::fromStdString(p.uriList));
  data->setData(kGnomeFiles, QByteArray::fromStdString(p.gnomeFiles));
  data->setData(kKdeCut, QByteArray::fromStdString(p.kdeCut));
  data->setText(Q(p.plainText));
  return data;
}

// Null data gives an empty result; plain text is written but never read back, only the three file
// formats.
ClipboardFiles ReadFileMimeData(const QMimeData* data) {
  if (!data) return {};
  return ParseClipboardFiles(data->data("text/uri-list").toStdString(), data->data(kGnomeFiles).toStdString(),
                             data->data(kKdeCut).toStdString());
}

void BrowserWindow::error(const std::string& message) {
  // A showError hook, when set, replaces the message box.
  if (showError) showError(message);
  else QMessageBox::warning(this, windowTitle(), Q(message));
}

bool BrowserWindow::canRename(int row) const {
  const BrowserRow* r = model_->row(row);
  return r && (r->attributes & kItemCanRename) && !(r->kind & kKindParent);
}

bool BrowserWindow::renameRow(int row, const std::string& typed) {
  const BrowserRow* r = model_->row(row);
  if (!r || !canRename(row)) return false;
  std::string renamed;
  // RenameItem returns an errno value, EINVAL meaning the typed name is not allowed, and puts the
  // new path in renamed.
  const int e = RenameItem(r->path, r->name, typed, &renamed);
  if (e) {
    // A failed rename leaves no pending selection.
    const std::string message = e == EINVAL ? FormatText(Text(kTextInvalidName), {typed}) : ErrorMessage(e, r->path);
    // The error is shown after a zero delay, outside the editor's commit inside setData.
    QTimer::singleShot(0, this, [this, message] { error(message); });
    return false;
  }
  // The pending selection is kept for the watch's refresh in case it comes first.
  worker_->setPendingSelection(renamed, kPendingSelect);
  // Read the folder at once (not inside the editor's commit) rather than
  // waiting for the watch.
  QTimer::singleShot(0, this, [this, renamed] {
    readFolder(true);
    const int at = model_->findPath(renamed);
    // When the new path is not in the re-read list, nothing is selected.
    if (at >= 0) selectRow(at);
  });
  return true;
}

// The items a file operation works on: the selected list items, or the
// tree's folder when the tree has the focus.
std::vector<std::string> BrowserWindow::operationPaths() const {
  // The tree's folder is used unless it is empty or the root, which no operation may touch.
  if (focusedPane() == BrowserFocus::Tree) {
    const std::string f = treeFolder();
    return f.empty() || f == "/" ? std::vector<std::string>{} : std::vector<std::string>{f};
  }
  // Items listed inside an archive give nothing to work on.
  if (list_.inArchive()) return {};
  return selectedPaths();
}

// The tree's folder renamed through a name dialog; the list follows when
// it showed that folder or one inside it.
bool BrowserWindow::renameTreeFolder() {
  const std::string folder = treeFolder();
  // Neither the root nor an empty tree selection can be renamed.
  if (folder.empty() || folder == "/") return false;
  bool accepted = false;
  const QString typed = QInputDialog::getText(this, windowTitle(), QString::fromUtf8(Text(kTextFolderLabel)),
                                              QLineEdit::Normal, Q(BaseNameOf(folder)), &accepted);
  if (!accepted || typed.isEmpty()) return false;
  std::string renamed;
  const int e = RenameItem(folder, BaseNameOf(folder), typed.toStdString(), &renamed);
  if (e) {
    error(e == EINVAL ? FormatText(Text(kTextInvalidName), {typed.toStdString()}) : ErrorMessage(e, folder));
    return false;
  }
  const std::string shown = list_.folder();
  // Renaming /a/b to /a/c while the list shows /a/b/d navigates to /a/c/d; matching folder + "/"
  // keeps /a/bc from counting as inside /a/b.
  if (shown == folder || shown.rfind(folder + "/", 0) == 0) navigate(renamed + shown.substr(folder.size()));
  return true;
}

bool BrowserWindow::newFolder() {
  const bool tree = focusedPane() == BrowserFocus::Tree;
  const std::string parent = tree ? treeFolder() : list_.folder();
  int error = 0;
  const std::string made = CreateNewFolder(parent, &error);
  // An empty result is a failure; without an error code it is reported as EEXIST, naming the first
  // new-folder name of the parent.
  if (made.empty()) {
    this->error(ErrorMessage(error ? error : EEXIST, NewFolderName(parent, 1)));
    return false;
  }
  // In the tree no selection is queued; the new folder appears there without a rename.
  if (!tree) {
    // The refresh after the folder watch selects it and starts its rename.
    worker_->setPendingSelection(made, kPendingSelectAndRename);
  }
  return true;
}

bool BrowserWindow::transfer(const std::vector<std::string>& paths, const std::string& target, bool move) {
  if (paths.empty() || target.empty()) return false;
  // Progress runs in thousandths; the dialog shows only after half a second and stays open until
  // closed below, since auto close and reset are off.
  QProgressDialog progress(QString::fromUtf8(Text(move ? kTextMoving : kTextCopying)), QString(), 0, 1000, this);
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  TransferCallbacks cb;
  cb.askReplace = [this, &progress](const std::string& source, const std::string& existing) {
    // An askReplace hook replaces the box; otherwise the box sits over the progress dialog while
    // it shows, so it is not hidden behind it.
    if (askReplace) return askReplace(source, existing);
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    Q(FormatText(Text(kTextReplaceQuestion), {existing, source})),
                    QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll |
                        QMessageBox::Cancel,
                    progress.isVisible() ? static_cast<QWidget*>(&progress) : this);
    switch (box.exec()) {
      case QMessageBox::Yes: return ConflictAnswer::Replace;
      case QMessageBox::YesToAll: return ConflictAnswer::ReplaceAll;
      case QMessageBox::No: return ConflictAnswer::Skip;
      case QMessageBox::NoToAll: return ConflictAnswer::SkipAll;
      default: return ConflictAnswer::Cancel;
    }
  };
  cb.progress = [&progress](const TransferProgress& p) {
    // Bytes and files are summed so empty files still move the bar: 900 bytes and 10 files total
    // 910, 450 bytes and 5 files done give 455 * 1000 / 910 = 500. The result is capped at 1000,
    // and a zero total shows 0.
    const uint64_t total = p.bytesTotal + uint64_t(p.filesTotal);
    const uint64_t done = p.bytesDone + uint64_t(p.filesDone);
    progress.setValue(total ? static_cast<int>(std::min<uint64_t>(done * 1000 / total, 1000)) : 0);
    progress.setLabelText(Q(p.current));
    // Events are processed so the dialog repaints, but user input is held back; the return value
    // tells the transfer whether the dialog was cancelled.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return !progress.wasCanceled();
  };
  const TransferResult r = TransferItems(paths, target, move, cb);
  progress.close();
  if (r.error) {
    // EINVAL with a failed path gets the moving-into-itself text; every other error gets the
    // generic message.
    const std::string message = r.error == EINVAL && !r.failedPath.empty()
                                    ? FormatText(Text(kTextIntoItself), {r.failedPath})
                                    : ErrorMessage(r.error, r.failedPath);
    error(message);
  }
  // The list is read again even after an error or cancel, since part of the items may already have
  // been handled.
  readFolder(true);
  if (fsModel_) fsModel_->setRootPath("/");
  // True only when no error occurred and nothing was cancelled.
  return r.error == 0 && !r.cancelled;
}

bool BrowserWindow::deleteSelection(bool direct) {
  const std::vector<std::string> paths = operationPaths();
  if (paths.empty()) return false;
  const auto& b = Settings().browser;
  // A direct delete skips the trash; otherwise the trash is used only when the setting is exactly
  // 1.
  const bool toTrash = !direct && b.deleteToRecycleBin == 1;
  if (b.confirmToDeletion == 1) {
    const std::string question =
        FormatText(Text(toTrash ? kTextTrashQuestion : kTextDeleteQuestion), {std::to_string(paths.size())});
    const bool yes = confirm ? confirm(question)
                             : QMessageBox::question(this, windowTitle(), Q(question)) == QMessageBox::Yes;
    if (!yes) return false;
  }
  // When the only item is the shown folder, the list moves to its parent first so it does not keep
  // showing a removed folder.
  const bool shownFolder = paths.size() == 1 && paths.front() == list_.folder();
  if (shownFolder) navigate(FolderOf(list_.folder()));
  const TransferResult r = DeleteItems(paths, toTrash, {});
  if (r.error) error(ErrorMessage(r.error, r.failedPath));
  readFolder(true);
  return r.error == 0;
}

bool BrowserWindow::copyOrMoveTo(bool move) {
  const std::vector<std::string> paths = operationPaths();
  if (paths.empty()) return false;
  auto& b = Settings().browser;
  QDialog dialog(this);
  dialog.setObjectName("CopyToDialog");
  dialog.setWindowTitle(QString::fromUtf8(Text(move ? kTextMoveToTitle : kTextCopyToTitle)));
  auto* folders = new QComboBox(&dialog);
  folders->setEditable(true);
  // At most kCopyTargetsMax history entries are offered; the edit text starts at the shown folder.
  for (size_t i = 0; i < b.copyFolders.size() && i < size_t(kCopyTargetsMax); ++i) folders->addItem(Q(b.copyFolders[i]));
  folders->setEditText(Q(list_.folder()));
  auto* browse = new QPushButton(QString::fromUtf8(Text(kTextBrowseFolder)), &dialog);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  auto* row = new QHBoxLayout;
  row->addWidget(folders, 1);
  row->addWidget(browse);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel(QString::fromUtf8(Text(kTextFolderLabel)), &dialog));
  layout->addLayout(row);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // OK stays disabled while the text is blank.
  connect(folders, &QComboBox::editTextChanged, &dialog, [buttons](const QString& t) {
    buttons->button(QDialogButtonBox::Ok)->setEnabled(!t.trimmed().isEmpty());
  });
  connect(browse, &QPushButton::clicked, &dialog, [&dialog, folders] {
    const QString f = QFileDialog::getExistingDirectory(&dialog, QString(), folders->currentText());
    if (!f.isEmpty()) folders->setEditText(f);
  });
  if (dialog.exec() != QDialog::Accepted) return false;
  const QString typed = folders->currentText().trimmed();
  if (typed.isEmpty()) return false;
  // A relative entry is taken from the shown folder and cleaned: "x/../y" typed in /home/u gives
  // /home/u/y.
  const std::string target = QDir::cleanPath(QDir(Q(list_.folder())).absoluteFilePath(typed)).toStdString();
  // The history is updated and saved before the transfer, so the target is kept even when the
  // transfer fails.
  InsertCopyTarget(b.copyFolders, target);
  WriteFolderHistory(SettingsProfile(), "CopyMRUD", b.copyFolders);
  return transfer(paths, target, move);
}

bool BrowserWindow::clipboardCopy(bool cut) {
  const std::vector<std::string> paths = operationPaths();
  if (paths.empty()) return false;
  // The clipboard takes ownership of the new data.
  QApplication::clipboard()->setMimeData(MakeFileMimeData(paths, cut));
  return true;
}

bool BrowserWindow::paste() {
  const ClipboardFiles files = ReadFileMimeData(QApplication::clipboard()->mimeData());
  // Nothing is pasted into an archive listing; the target is the tree's folder when the tree has
  // focus.
  if (files.paths.empty() || list_.inArchive()) return false;
  const std::string target = focusedPane() == BrowserFocus::Tree ? treeFolder() : list_.folder();
  const bool ok = transfer(files.paths, target, files.move);
  // Cut files are gone from where they were: the clipboard no longer
  // names them.
  if (ok && files.move) QApplication::clipboard()->clear();
  return ok;
}

}  // namespace lmx
