// Inside the Qt browser: the window, its list model and views, the preview
// pane.  The decisions live in browser/ (browser_window_model.h,
// browser_commands.h); these classes show them.
#pragma once

#include <QAbstractTableModel>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QListView>
#include <QMainWindow>
#include <QPixmap>
#include <QTreeView>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browser/browser_commands.h"
#include "browser/browser_window_model.h"
#include "browser/file_list.h"
#include "browser/file_list_history.h"
#include "browser/image_list.h"
#include "browser/worker.h"
#include "os/file_transfer.h"
#include "qt/qt_browser.h"

class QComboBox;
class QFileSystemModel;
class QLabel;
class QProgressBar;
class QToolBar;
class QAction;
class QMenu;

namespace lmx {

class ThumbnailService;
class BrowserWindow;

// What the on-screen list shows of one item (copied under the list's lock,
// so painting never touches items the worker is visiting).
struct BrowserRow {
  std::string name, path;
  uint32_t attributes = 0, kind = 0;
  int32_t picture = 0;  // image list index shown
  QString cells[kDetailsColumns];
  QString tip;
  bool isFolder() const { return (attributes & kItemFolder) != 0; }
};

class BrowserListModel : public QAbstractTableModel {
 public:
  explicit BrowserListModel(BrowserWindow* window);
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Replaces the rows with the list's items (sets their list positions).
  void reset(std::vector<FileListItem>& items);
  void clear();
  // One item changed (its picture or its details).
  void updateItem(const FileListItem& item);
  const BrowserRow* row(int r) const;
  int count() const { return static_cast<int>(rows_.size()); }
  int findPath(const std::string& path) const;
  void setViewType(int viewType);
  // Forgets the cached cell pictures (a new image list).
  void dropPictures();

 private:
  QPixmap cellPixmap(int32_t index) const;
  BrowserWindow* window_;
  std::vector<BrowserRow> rows_;
  int viewType_ = 0;
  mutable QHash<int32_t, QPixmap> pixmaps_;
  QIcon folderIcon_, fileIcon_, imageIcon_;
};

// The header of the Details view, with the sort mark.
class BrowserHeader : public QHeaderView {
 public:
  explicit BrowserHeader(QWidget* parent);
  int sortColumn = -1;
  bool descending = false;

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

// Drag and drop shared by both list views.
class BrowserDragDrop {
 public:
  explicit BrowserDragDrop(BrowserWindow* window) : window_(window) {}
  void startDrag(QAbstractItemView* view);
  void dragMove(QAbstractItemView* view, QDropEvent* event);
  void drop(QAbstractItemView* view, QDropEvent* event);

 private:
  std::string targetAt(QAbstractItemView* view, const QPoint& pos) const;
  BrowserWindow* window_;
};

// A list view of the browser (icons and list, or Details) with its drag
// and drop.
template <class View>
class BrowserItemView : public View {
 public:
  BrowserItemView(BrowserWindow* window, QWidget* parent) : View(parent), dnd_(window) {}

 protected:
  void startDrag(Qt::DropActions) override { dnd_.startDrag(this); }
  void dragEnterEvent(QDragEnterEvent* e) override { dnd_.dragMove(this, e); }
  void dragMoveEvent(QDragMoveEvent* e) override {
    View::dragMoveEvent(e);  // auto-scroll
    dnd_.dragMove(this, e);
  }
  void dropEvent(QDropEvent* e) override { dnd_.drop(this, e); }

 private:
  BrowserDragDrop dnd_;
};

class BrowserListView : public BrowserItemView<QListView> {
 public:
  BrowserListView(BrowserWindow* window, QWidget* parent);
};

class BrowserDetailsView : public BrowserItemView<QTreeView> {
 public:
  BrowserDetailsView(BrowserWindow* window, QWidget* parent);
};

// The preview pane ("BrowserPreview"): the focused item scaled to fit, read
// by its own loader thread.
class BrowserPreview : public QWidget {
 public:
  explicit BrowserPreview(QWidget* parent);
  ~BrowserPreview() override;
  // Shows `path` (file time `fileTime`); the same path and time again is
  // ignored; "" clears the pane.
  void showItem(const std::string& path, uint64_t fileTime);
  bool loading() const { return loading_; }
  const QImage& image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  void stopLoader();
  std::thread thread_;
  std::shared_ptr<std::atomic<bool>> cancel_;
  std::string path_;
  uint64_t fileTime_ = 0;
  uint64_t request_ = 0;
  bool loading_ = false;
  QImage image_;
};

// A splitter bar the user drags; reports the new position in the parent.
class BrowserSplitterBar : public QWidget {
 public:
  BrowserSplitterBar(QWidget* parent, bool vertical, std::function<void(int position)> moved);

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;

 private:
  bool vertical_, dragging_ = false;
  std::function<void(int)> moved_;
};

class BrowserWindow : public QMainWindow {
 public:
  BrowserWindow(const BrowserViewerLink& viewer, const BrowserStartOptions& options);
  ~BrowserWindow() override;
  // The viewer the browser hands its files to (forgotten when its frame
  // goes; a hidden browser then closes too).
  void setViewer(const BrowserViewerLink& viewer);

  // Goes to a folder (or into an archive with `archiveSubPath`); the
  // history gets it unless `fromHistory`.
  void navigate(const std::string& folder, const std::string* archiveSubPath = nullptr, bool fromHistory = false);
  // Runs a browser command; false when it is disabled or failed.
  bool execute(int command);
  CommandStates menuStates() const;
  void setViewType(int viewType, bool reread);

  // For the list, the views and tests.
  BrowserFileList& fileList() { return list_; }
  BrowserImageList& imageList();
  BrowserListModel* model() const { return model_; }
  QAbstractItemView* currentView() const;
  const std::string& folder() const { return list_.folder(); }
  int viewType() const { return viewType_; }
  std::vector<std::string> selectedPaths() const;
  std::vector<int> selectedRows() const;
  void selectRow(int row, bool only = true);
  BrowserPreview* preview() const { return preview_; }
  BrowserWorker* worker() const { return worker_.get(); }
  bool canRename(int row) const;
  // A rename typed in a list label.
  bool renameRow(int row, const std::string& typed);
  // Copy or move `paths` into `target` with the progress dialog and the
  // conflict questions; the list is read again afterwards.
  bool transfer(const std::vector<std::string>& paths, const std::string& target, bool move);
  void openSelection(bool fullScreen);
  void statusChanged();

  // The questions of file operations (message boxes unless replaced, as
  // tests do): replace an existing item; confirm a deletion.
  std::function<ConflictAnswer(const std::string& source, const std::string& target)> askReplace;
  std::function<bool(const std::string& question)> confirm;
  std::function<void(const std::string& message)> showError;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildMenus();
  void applyStates();
  void layoutPanes();
  void readFolder(bool refresh);
  FileListOptions options() const;
  BrowserMenuContext menuContext() const;
  BrowserFocus focusedPane() const;
  std::string treeFolder() const;
  void columnClicked(int column);
  void columnsChanged();
  void selectionChanged();
  void writeBrowserOptions();
  void togglePane(int command);
  bool newFolder();
  bool renameTreeFolder();
  bool deleteSelection(bool direct);
  bool copyOrMoveTo(bool move);
  bool clipboardCopy(bool cut);
  bool paste();
  std::vector<std::string> operationPaths() const;
  void showStatus(const QString& text);
  void error(const std::string& message);

  BrowserViewerLink viewer_;
  BrowserFileList list_;
  FolderHistory history_;
  std::unique_ptr<ThumbnailService> thumbnails_;
  std::unique_ptr<BrowserWorker> worker_;
  TargetId listTarget_ = 0, statusTarget_ = 0;
  int viewType_ = -1;
  uint64_t shownGeneration_ = 0;
  bool closing_ = false;

  QWidget* panes_ = nullptr;
  QTreeView* tree_ = nullptr;
  QFileSystemModel* fsModel_ = nullptr;
  QComboBox* historyBar_ = nullptr;
  BrowserListModel* model_ = nullptr;
  BrowserListView* listView_ = nullptr;
  BrowserDetailsView* detailsView_ = nullptr;
  BrowserHeader* header_ = nullptr;
  BrowserPreview* preview_ = nullptr;
  BrowserSplitterBar* vBar_ = nullptr;
  BrowserSplitterBar* hBar_ = nullptr;
  QToolBar* toolbar_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QWidget* lastFocus_ = nullptr;
  std::vector<std::pair<int, QAction*>> actions_;
};

}  // namespace lmx
