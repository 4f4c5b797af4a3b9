// The browser window: panes, splitters, navigation, menus and the command
// dispatch.  File operations are in qt_browser_ops.cpp, the list in
// qt_browser_list.cpp, the preview in qt_browser_preview.cpp.
#include "qt/qt_browser_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QProgressBar>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "app/commands/menus.h"
#include "app/settings/settings.h"
#include "browser/thumbnails.h"
#include "core/globals.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "core/texts.h"
#include "os/message_queue.h"
#include "os/paths.h"
#include "qt/qt_shell.h"

namespace lmx {
namespace {

// The single browser window; the QPointer turns null once that window is deleted, which the entry
// points at the end of the file test.
QPointer<BrowserWindow> g_browser;

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Commands of the table whose operations live in tools this build does not
// carry out from the browser; they stay disabled.
bool CarriedOut(int id) {
  switch (id) {
    case kCmdSaveAs: case kCmdPrint: case kCmdWallpaperCentered: case kCmdWallpaperTiled:
    case kCmdWallpaperStretched: case kCmdImageInformation: case kCmdMetadataInformation:
    case kCmdLocationInformation: case kCmdSelectTwainSource: case kCmdAcquireTwainSource:
    case kCmdConfigureOpenWith: case kCmdProperties: case kCmdProgram1: case kCmdProgram2: case kCmdProgram3:
    case kCmdProgram4:
      return false;
    default: return true;
  }
}

// The menus: group, then items (0 a separator, negative a sub-menu group).
struct MenuBlock {
  // The menu group whose items this block lists; sub-menu entries refer to it by its negative.
  int group;
  std::vector<int> items;
};
// Built once on the first call. The fill lambda in buildMenus looks up blocks by group, so the
// -kMenuSortBy item of View expands the kMenuSortBy block, which is not itself a top-level menu.
const std::vector<MenuBlock>& BrowserMenus() {
  static const std::vector<MenuBlock> menus = {
      {kMenuFile, {kCmdOpenSelected, kCmdOpenSelectedInFullScreen, kCmdOpen, kCmdOpenClipboard, 0, kCmdNewFolder,
                    kCmdSaveAs, kCmdPrint, 0, kCmdCopyTo, kCmdMoveTo, kCmdDelete, kCmdDeleteDirectly, kCmdRename,
                    kCmdProperties, 0, kCmdExit}},
      {kMenuEdit, {kCmdCut, kCmdCopy, kCmdPaste, 0, kCmdSelectAll}},
      {kMenuView, {kCmdToolbar, kCmdFolderTree, kCmdFolderHistoryBar, kCmdPreview, kCmdStatusBar, 0,
                    kCmdThumbnails, kCmdIcons, kCmdSmallIcons, kCmdList, kCmdDetails, 0, -kMenuSortBy, 0,
                    kCmdShowSupportedFilesOnly, kCmdShowHiddenFiles, kCmdShowFolders, kCmdShowTransparency, 0,
                    kCmdParentFolder, kCmdBackwardFolder, kCmdForwardFolder, kCmdReread, kCmdFocusToHistoryBar}},
      {kMenuSortBy, {kCmdNoSort, kCmdSortByName, kCmdSortByExtension, kCmdSortByDate, kCmdSortBySize,
                      kCmdSortByImageDimensions, 0, kCmdSortDescending}},
      {kMenuTools, {kCmdSlideShow, kCmdBatchConversion, kCmdBatchRename, kCmdJpegLosslessTransformation,
                     kCmdCreateMultiplePageImage, kCmdCreatePanoramaImage, kCmdAnimationEditor, kCmdCaptureScreen, 0,
                     kCmdWallpaperCentered, kCmdWallpaperTiled, kCmdWallpaperStretched, 0, kCmdImageInformation,
                     kCmdMetadataInformation, kCmdLocationInformation, 0, kCmdSelectTwainSource,
                     kCmdAcquireTwainSource, 0, kCmdProgram1, kCmdProgram2, kCmdProgram3, kCmdProgram4}},
      {kMenuOptions, {kCmdPreferences, kCmdConfigureOpenWith, kCmdLanguage, kCmdFileAssociations,
                       kCmdShellExtension}},
      {kMenuWindow, {kCmdMinimizeWindow, kCmdMaximizeWindow, kCmdAlwaysOnTop, kCmdSaveWindowSizeAndPosition}},
      {kMenuHelp, {kCmdHelpIndex, kCmdConfiguredShortcuts, kCmdSupportedFileFormats, kCmdInstalledPlugins,
                    kCmdCommandLineParameters, kCmdVersionHistory, kCmdVisitWebsite, kCmdAbout}},
  };
  return menus;
}

// Whether a menu item shows a check mark: the pane and option toggles listed here, plus every
// command that ViewTypeOfCommand or SortMethodOfCommand recognizes.
bool Checkable(int id) {
  switch (id) {
    case kCmdToolbar: case kCmdFolderTree: case kCmdFolderHistoryBar: case kCmdPreview: case kCmdStatusBar:
    case kCmdSortDescending: case kCmdShowSupportedFilesOnly: case kCmdShowHiddenFiles: case kCmdShowFolders:
    case kCmdShowTransparency: case kCmdAlwaysOnTop:
      return true;
    default:
      return ViewTypeOfCommand(id) >= 0 || SortMethodOfCommand(id, true) >= 0;
  }
}

// Maps the record's numeric key codes to Qt keys: the five codes listed map to the named keys,
// 112..123 to F1..F12 in order, and letters and digits pass through as their character codes.
QKeySequence KeyOf(const ShortcutRecord& r) {
  int key = 0;
  switch (r.key) {
    case 13: key = Qt::Key_Return; break;
    case 46: key = Qt::Key_Delete; break;
    case 8: key = Qt::Key_Backspace; break;
    case 37: key = Qt::Key_Left; break;
    case 39: key = Qt::Key_Right; break;
    default:
      if (r.key >= 112 && r.key <= 123) key = Qt::Key_F1 + (r.key - 112);
      else if ((r.key >= 'A' && r.key <= 'Z') || (r.key >= '0' && r.key <= '9')) key = r.key;
  }
  // Any other code yields an empty sequence, so the action gets no shortcut.
  if (!key) return {};
  int mods = 0;
  // Each modifier flag of the record adds the matching Qt modifier; several can combine.
  if (r.modifiers & kShortcutShift) mods |= Qt::SHIFT;
  if (r.modifiers & kShortcutControl) mods |= Qt::CTRL;
  if (r.modifiers & kShortcutAlt) mods |= Qt::ALT;
  return QKeySequence(key | mods);
}

// Candidate start folders in order: Pictures and Documents when they exist, then the current
// directory, which is always appended so the list is never empty.
std::vector<std::string> StandardFolders() {
  std::vector<std::string> out;
  for (auto kind : {QStandardPaths::PicturesLocation, QStandardPaths::DocumentsLocation}) {
    const QString p = QStandardPaths::writableLocation(kind);
    if (!p.isEmpty() && QDir(p).exists()) out.push_back(p.toStdString());
  }
  out.push_back(QDir::currentPath().toStdString());
  return out;
}

}  // namespace

// --- splitter bars ---

BrowserSplitterBar::BrowserSplitterBar(QWidget* parent, bool vertical, std::function<void(int)> moved)
    : QWidget(parent), vertical_(vertical), moved_(std::move(moved)) {
  // A vertical bar is dragged sideways, so it gets the horizontal split cursor, and the reverse
  // for a horizontal bar.
  setCursor(vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
  setObjectName(vertical ? "VerticalSplitter" : "HorizontalSplitter");
}
void BrowserSplitterBar::mousePressEvent(QMouseEvent* e) {
  // Only the left button starts a drag; moves without one are ignored until the release.
  if (e->button() == Qt::LeftButton) dragging_ = true;
}
void BrowserSplitterBar::mouseMoveEvent(QMouseEvent* e) {
  if (!dragging_) return;
  // Maps the pointer into the parent's (the panes widget's) coordinates and passes x for a
  // vertical bar or y for a horizontal one.
  const QPoint p = mapToParent(e->position().toPoint());
  moved_(vertical_ ? p.x() : p.y());
}
void BrowserSplitterBar::mouseReleaseEvent(QMouseEvent*) { dragging_ = false; }

// --- the window ---

BrowserWindow::BrowserWindow(const BrowserViewerLink& viewer, const BrowserStartOptions& start) {
  // The viewer link is set first because the menu states computed later depend on it.
  setViewer(viewer);
  RegisterBrowserTexts();
  SetBrowserCommandsAvailable();
  InstallQtMessagePump();
  setObjectName("Browser");
  setAttribute(Qt::WA_DeleteOnClose);
  setAcceptDrops(true);
  SettingsRecord& settings = Settings();
  auto& b = settings.browser;
  // Both stored ratios are clamped before the first layout reads them.
  b.verticalSplitterRatio = ClampSplitterRatio(b.verticalSplitterRatio);
  b.horizontalSplitterRatio = ClampSplitterRatio(b.horizontalSplitterRatio);
  const WindowPlacement& p = b.position.value;
  // The saved placement is used only when loading is enabled, it is valid and it has a positive
  // width and height; otherwise the window gets a fixed default size.
  if (b.loadPosition == 1 && b.position.valid && p.right > p.left && p.bottom > p.top)
    setGeometry(p.left, p.top, p.right - p.left, p.bottom - p.top);
  else
    resize(960, 680);

  // The thumbnail cell is sized for the screen's DPI, never below 96.
  thumbnails_ = std::make_unique<ThumbnailService>(
      settings, ThumbnailCellFor(b.thumbnailWidth, b.thumbnailHeight, std::max(96, logicalDpiX())));
  BrowserWindowHooks hooks;
  // The thumbnail service fills its part of the hooks and the window adds its own callbacks below;
  // the worker receives the hooks when it is built, so every callback must be set before it is.
  thumbnails_->installHooks(hooks);
  hooks.useThumbnailCache = b.useThumbnailCache == 1;
  hooks.showProgressBar = [this](bool show) {
    // The progress bar shows only while the status bar is visible.
    if (progress_) progress_->setVisible(show && statusBar()->isVisible());
  };
  hooks.updateStatusBar = [this] { statusChanged(); };
  hooks.shownPicture = [this](const FileListItem& item) {
    // The picture index of the item's current row, or -1 when that row is missing.
    const BrowserRow* r = model_->row(item.listPosition);
    return r ? r->picture : -1;
  };
  hooks.setPicture = [this](FileListItem& item, int) { model_->updateItem(item); };
  hooks.refreshDetails = [this](FileListItem& item) { model_->updateItem(item); };
  // The current row, clamped to 0 when there is none (row -1).
  hooks.focusedPosition = [this] { return std::max(0, currentView()->currentIndex().row()); };
  hooks.removeAllItems = [this] { model_->clear(); };
  hooks.insertItems = [this] { model_->reset(list_.items()); };
  hooks.selectPosition = [this](int position) { selectRow(position); };
  hooks.startRename = [this] {
    // Editing is deferred to the next event-loop pass, so it starts after the current event has
    // been handled.
    QTimer::singleShot(0, this, [this] { currentView()->edit(currentView()->currentIndex()); });
  };
  MessageQueue& queue = MessageQueue::Main();
  // The worker posts its steps to this target and its progress to the next one; both are destroyed
  // in the destructor after the worker stops.
  listTarget_ = queue.createTarget([this](Message& m) -> int64_t {
    if (m.id == MsgId(Msg::WorkerStep) && worker_) worker_->step(m.wparam);
    return 0;
  });
  statusTarget_ = queue.createTarget([this](Message& m) -> int64_t {
    if (m.id == MsgId(Msg::WorkerProgress) && progress_) progress_->setValue(WorkerProgressPercent(m.lparam));
    return 0;
  });
  // Built only after both message targets exist.
  worker_ = std::make_unique<BrowserWorker>(&list_, hooks, &queue, listTarget_, statusTarget_);

  buildMenus();
  toolbar_ = new QToolBar(this);
  toolbar_->setObjectName("Toolbar");
  // Toolbar buttons reuse the menu actions in actions_, so buildMenus must already have run; a 0
  // adds a separator.
  for (int id : std::initializer_list<int>{kCmdParentFolder, kCmdBackwardFolder, kCmdForwardFolder, kCmdReread, 0,
                                           kCmdThumbnails, kCmdDetails, 0, kCmdCopy, kCmdPaste, kCmdDelete}) {
    if (!id) toolbar_->addSeparator();
    for (auto& [cmd, action] : actions_)
      if (cmd == id) {
        toolbar_->addAction(action);
        break;
      }
  }
  addToolBar(b.toolbar.bottom == 1 ? Qt::BottomToolBarArea : Qt::TopToolBarArea, toolbar_);
  toolbar_->setVisible(b.toolbar.show != 0);
  statusLabel_ = new QLabel(this);
  statusLabel_->setObjectName("StatusText");
  progress_ = new QProgressBar(this);
  progress_->setRange(0, 100);
  progress_->setMaximumWidth(160);
  progress_->hide();
  statusBar()->addWidget(statusLabel_, 1);
  statusBar()->addPermanentWidget(progress_);
  statusBar()->setVisible(b.statusBar.show != 0);

  panes_ = new QWidget(this);
  setCentralWidget(panes_);
  panes_->installEventFilter(this);
  fsModel_ = new QFileSystemModel(this);
  // The tree lists only folders, with hidden ones when the setting is 1; kCmdShowHiddenFiles
  // rebuilds the same filter.
  fsModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | (b.showHiddenFiles == 1 ? QDir::Hidden : QDir::Filter(0)));
  fsModel_->setRootPath("/");
  tree_ = new QTreeView(panes_);
  tree_->setObjectName("FolderTree");
  tree_->setModel(fsModel_);
  // Only the name column stays visible.
  for (int c = 1; c < fsModel_->columnCount(); ++c) tree_->hideColumn(c);
  tree_->setHeaderHidden(true);
  tree_->setVisible(b.directory == 1);
  tree_->setRootIndex(fsModel_->index("/"));
  tree_->installEventFilter(this);
  connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& i) { navigate(fsModel_->filePath(i).toStdString()); });
  connect(tree_, &QTreeView::activated, this, [this](const QModelIndex& i) { navigate(fsModel_->filePath(i).toStdString()); });

  historyBar_ = new QComboBox(panes_);
  historyBar_->setObjectName("HistoryBar");
  historyBar_->setEditable(true);
  historyBar_->setInsertPolicy(QComboBox::NoInsert);
  historyBar_->setVisible(b.captionBar == 1);
  // Navigation from the history passes fromHistory as true, so stepping through entries does not
  // insert new ones.
  history_.load(SettingsProfile(), b.rememberRecentFolders == 1);
  history_.navigate = [this](const std::string& folder) { navigate(folder, nullptr, true); };
  connect(historyBar_, QOverload<int>::of(&QComboBox::activated), this, [this](int i) {
    if (i < 0 || i >= history_.count()) return;
    // Steps by the distance from the current entry to the chosen one; out-of-range indexes are
    // ignored.
    history_.step(i - history_.selection());
  });
  connect(historyBar_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
    const std::string typed = historyBar_->currentText().toStdString();
    // Navigates to the typed path when Enter is pressed; empty text is ignored.
    if (!typed.empty()) navigate(typed);
  });

  model_ = new BrowserListModel(this);
  listView_ = new BrowserListView(this, panes_);
  listView_->setModel(model_);
  detailsView_ = new BrowserDetailsView(this, panes_);
  header_ = new BrowserHeader(detailsView_);
  detailsView_->setHeader(header_);
  detailsView_->setModel(model_);
  // Both views share the list view's selection model, which is why selection code reads listView_
  // whichever view is shown.
  detailsView_->setSelectionModel(listView_->selectionModel());
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(listView_), static_cast<QAbstractItemView*>(detailsView_)}) {
    v->installEventFilter(this);
    connect(v, &QAbstractItemView::activated, this, [this] { openSelection(false); });
  }
  connect(listView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  connect(listView_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { selectionChanged(); });
  connect(header_, &QHeaderView::sectionClicked, this, [this](int c) { columnClicked(c); });
  connect(header_, &QHeaderView::sectionMoved, this, [this] { columnsChanged(); });
  connect(header_, &QHeaderView::sectionResized, this, [this] { columnsChanged(); });

  // The preview pane exists only when enabled; otherwise preview_ stays null until togglePane
  // creates it.
  if (b.preview == 1) preview_ = new BrowserPreview(panes_);
  vBar_ = new BrowserSplitterBar(panes_, true, [this](int x) {
    // x arrives in the panes' coordinates and becomes a ratio of the window width.
    Settings().browser.verticalSplitterRatio = SplitterRatioFromDrag(x, width());
    layoutPanes();
  });
  hBar_ = new BrowserSplitterBar(panes_, false, [this](int y) {
    const int H = height() - (menuBar()->isVisible() ? menuBar()->height() : 0);
    // Converts y into the band below the menu bar and divides by that band's height, the same
    // space layoutPanes uses.
    Settings().browser.horizontalSplitterRatio = SplitterRatioFromDrag(y + panes_->y() - (menuBar()->isVisible() ? menuBar()->height() : 0), H);
    layoutPanes();
  });

  // The periodic tick lets the worker refresh and repaints the view only when the image list's
  // generation has changed.
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, [this] {
    if (worker_) worker_->refreshTick(options());
    const uint64_t g = imageList().generation();
    if (g != shownGeneration_) {
      shownGeneration_ = g;
      currentView()->viewport()->update();
    }
  });
  timer->start(kRefreshTickMs);
  // Clipboard changes alter what Paste can do, so the action states are refreshed.
  connect(QApplication::clipboard(), &QClipboard::dataChanged, this, [this] { applyStates(); });
  // A hidden browser still saves its history and stops its threads when
  // the program ends.
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    // closing_ is set first so that closeEvent does not forward Exit to the viewer from here on;
    // the deletion runs the destructor, which saves the history.
    closing_ = true;
    delete this;
  });

  // At this point viewType_ is still negative, so setViewType counts this as the first call;
  // navigate below reads the folder.
  setViewType(b.viewType, false);
  // An explicit start folder is used only when its flag is set.
  const std::string startFolder = BrowserStartFolder((start.flags & kBrowserStartFolder) ? start.folder : std::string(),
                                                     b.startInMostRecentFolder == 1, history_, StandardFolders());
  navigate(startFolder);
  currentView()->setFocus();
  // Registered last, so the entry points only ever see a fully built window.
  g_browser = this;
}

BrowserWindow::~BrowserWindow() {
  // Cleared only when it still points at this window.
  if (g_browser == this) g_browser = nullptr;
  // The worker stops before the message targets it posts to are destroyed.
  if (worker_) worker_->stop();
  MessageQueue::Main().destroyTarget(listTarget_);
  MessageQueue::Main().destroyTarget(statusTarget_);
  history_.save(SettingsProfile(), Settings().browser.rememberRecentFolders == 1);
  auto& b = Settings().browser;
  if (b.savePosition == 1) {
    // While maximized, normalGeometry gives the restored size; geometry is the fallback when it is
    // invalid.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    // 3 marks maximized and 1 normal; OpenQtBrowser maximizes on 3.
    b.position.value.showState = isMaximized() ? 3 : 1;
    b.position.value.left = g.left();
    b.position.value.top = g.top();
    // Right and bottom are stored as left+width and top+height, which the constructor turns back
    // into a size.
    b.position.value.right = g.left() + g.width();
    b.position.value.bottom = g.top() + g.height();
    b.position.valid = true;
    SaveSettingsGroup(Settings(), SettingsProfile(), kGroupBrowserWindow);
  }
}

void BrowserWindow::setViewer(const BrowserViewerLink& viewer) {
  // Drops the connections to the old frame so its destruction no longer clears the new link.
  if (viewer_.frame) disconnect(viewer_.frame, nullptr, this, nullptr);
  viewer_ = viewer;
  if (viewer.frame) {
    connect(viewer.frame, &QObject::destroyed, this, [this] {
      viewer_ = BrowserViewerLink{};
      // A hidden browser closes once its viewer is gone.
      if (!isVisible()) close();
    });
  }
}

BrowserImageList& BrowserWindow::imageList() { return thumbnails_->imageList(); }

QAbstractItemView* BrowserWindow::currentView() const {
  // The details view serves only the details type; every other type uses the list view.
  return viewType_ == kViewDetails ? static_cast<QAbstractItemView*>(detailsView_)
                                   : static_cast<QAbstractItemView*>(listView_);
}

FileListOptions BrowserWindow::options() const { return FileListOptionsFrom(Settings()); }

void BrowserWindow::buildMenus() {
  // A rebuild discards the old menus and actions_ before recreating them.
  menuBar()->clear();
  actions_.clear();
  const auto& b = Settings().browser;
  std::vector<ShortcutRecord> keys = b.shortcuts.records;
  // Without user shortcuts the built-in defaults apply.
  if (keys.empty()) {
    int n = 0;
    const ShortcutRecord* d = BrowserDefaultShortcuts(&n);
    keys.assign(d, d + n);
  }
  // Fills a menu from its group's block, recursing into the sub-menu of a negative id.
  std::function<void(QMenu*, int)> fill = [&](QMenu* menu, int group) {
    for (const MenuBlock& block : BrowserMenus()) {
      if (block.group != group) continue;
      for (int id : block.items) {
        if (id == 0) {
          menu->addSeparator();
        } else if (id < 0) {
          fill(menu->addMenu(Q(CommandTextWithMnemonic(-id))), -id);
        } else {
          QAction* a = menu->addAction(Q(MenuCaption(id, {})));
          a->setData(id);
          a->setCheckable(Checkable(id));
          // The first shortcut bound to the command is used.
          for (const ShortcutRecord& k : keys)
            if (k.command == id) {
              a->setShortcut(KeyOf(k));
              break;
            }
          connect(a, &QAction::triggered, this, [this, id] { execute(id); });
          actions_.push_back({id, a});
        }
      }
    }
  };
  // The sort group is absent here because it appears only as a sub-menu of View.
  for (int group : {kMenuFile, kMenuEdit, kMenuView, kMenuTools, kMenuOptions, kMenuWindow, kMenuHelp}) {
    QMenu* menu = menuBar()->addMenu(Q(CommandTextWithMnemonic(group)));
    // States are recomputed each time a menu is about to open.
    connect(menu, &QMenu::aboutToShow, this, [this] { applyStates(); });
    fill(menu, group);
  }
}

void BrowserWindow::applyStates() {
  const CommandStates s = menuStates();
  for (auto& [id, action] : actions_) {
    action->setEnabled(s.enabled(id));
    // Only checkable actions take the checked state.
    if (action->isCheckable()) action->setChecked(s.checked(id));
  }
}

BrowserFocus BrowserWindow::focusedPane() const {
  QWidget* f = QApplication::focusWidget();
  // When the application has no focus widget, the last list or tree focus recorded by eventFilter
  // decides.
  if (!f && lastFocus_) f = lastFocus_;
  if (f == tree_) return BrowserFocus::Tree;
  if (f == listView_ || f == detailsView_) return BrowserFocus::List;
  // The combobox's children, such as its line edit, count as the history bar.
  if (f && historyBar_->isAncestorOf(f)) return BrowserFocus::HistoryBar;
  // The list counts as focused while nothing else of the window has the focus.
  return (f && isAncestorOf(f)) ? BrowserFocus::Other : BrowserFocus::List;
}

std::string BrowserWindow::treeFolder() const {
  const QModelIndex i = tree_->currentIndex();
  // Falls back to the listed folder when the tree has no current index.
  return i.isValid() ? fsModel_->filePath(i).toStdString() : list_.folder();
}

BrowserMenuContext BrowserWindow::menuContext() const {
  const auto& b = Settings().browser;
  BrowserMenuContext c;
  c.focus = focusedPane();
  const std::string tf = treeFolder();
  c.treeFolderIsFileSystem = !tf.empty() && !list_.inArchive();
  // The archive counts as the tree folder only while the tree is not focused.
  c.treeFolderIsArchive = list_.inArchive() && c.focus != BrowserFocus::Tree;
  // The root folder gets none of the copy, move, rename or delete attributes.
  c.treeFolderAttributes = tf == "/" ? 0 : (kItemCanCopy | kItemCanMove | kItemCanRename | kItemCanDelete);
  c.shownFolderIsFileSystem = !list_.folder().empty() && !list_.inArchive();
  const std::vector<int> rows = selectedRows();
  c.selectedCount = static_cast<int>(rows.size());
  // Counts the selected rows that are readable.
  for (int r : rows)
    if (const BrowserRow* row = model_->row(r); row && (row->kind & kKindReadable)) ++c.selectedReadableCount;
  // The flags come from the first of selectedRows, which is the focused item when it is selected.
  if (const BrowserRow* first = rows.empty() ? nullptr : model_->row(rows.front())) {
    c.selectedIsParent = first->kind & kKindParent;
    c.selectedInArchive = first->kind & kKindInArchive;
    c.selectedReadable = first->kind & kKindReadable;
    c.selectedIsArchive = first->kind & kKindArchive;
    c.selectedHasExif = first->kind & kKindExif;
    c.selectedHasIptc = first->kind & kKindIptc;
    c.selectedAttributes = first->attributes;
  }
  const QMimeData* clip = QApplication::clipboard()->mimeData();
  c.clipboardHasBitmap = clip && clip->hasImage();
  c.clipboardHasFiles = clip && !ReadFileMimeData(clip).paths.empty();
  c.canGoForward = history_.canGoForward();
  c.canGoBackward = history_.canGoBackward();
  c.toolbarShown = toolbar_ && toolbar_->isVisibleTo(this);
  c.treeShown = tree_->isVisibleTo(panes_);
  c.historyBarShown = historyBar_->isVisibleTo(panes_);
  c.previewShown = preview_ != nullptr;
  c.statusBarShown = statusBar()->isVisibleTo(this);
  c.viewType = viewType_;
  c.sortMethod = b.sortFileListMethod;
  c.sortDescending = b.sortFileListReverse == 1;
  c.supportedFilesOnly = b.supportedFilesOnly == 1;
  c.showHiddenFiles = b.showHiddenFiles == 1;
  c.showTransparency = b.showTransparency == 1;
  c.showFolders = b.showFolders == 1;
  c.alwaysOnTop = windowFlags() & Qt::WindowStaysOnTopHint;
  return c;
}

CommandStates BrowserWindow::menuStates() const {
  CommandStates s = ComputeBrowserMenuStates(menuContext());
  int count = 0;
  const BrowserCommandEntry* table = BrowserCommandTable(&count);
  for (int i = 0; i < count; ++i) {
    const int id = table[i].command;
    // Disabled while keeping whatever checked state it had.
    if (!CarriedOut(id)) s.set(id, false, s.checked(id));
    // Commands carried out by the viewer need one.
    if ((id == kCmdOpen || id == kCmdOpenClipboard || id == kCmdPreferences || id == kCmdHelpIndex ||
         id == kCmdAbout || id == kCmdSupportedFileFormats || id == kCmdConfiguredShortcuts ||
         id == kCmdCommandLineParameters || id == kCmdVersionHistory || id == kCmdVisitWebsite ||
         id == kCmdInstalledPlugins) && !viewer_.execute && !viewer_.open)
      s.set(id, false, false);
  }
  return s;
}

// --- layout ---

void BrowserWindow::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  layoutPanes();
}

bool BrowserWindow::eventFilter(QObject* watched, QEvent* event) {
  // A resize of the panes widget re-runs the layout.
  if (watched == panes_ && event->type() == QEvent::Resize) layoutPanes();
  if (event->type() == QEvent::FocusIn && (watched == tree_ || watched == listView_ || watched == detailsView_)) {
    // Records the last focused pane for focusedPane and refreshes the status text.
    lastFocus_ = static_cast<QWidget*>(watched);
    statusChanged();
  }
  // Never consumes an event; it only observes.
  return QMainWindow::eventFilter(watched, event);
}

void BrowserWindow::layoutPanes() {
  // Resize events can arrive during construction before the views exist.
  if (!panes_ || !listView_) return;
  const auto& b = Settings().browser;
  // The client area below the menu bar; the toolbar and the status bar are
  // placed by the main window, the panes fill the band between them.
  const int menuH = menuBar()->isVisible() ? menuBar()->height() : 0;
  BrowserLayoutInput in;
  in.width = width();
  in.height = height() - menuH;
  in.toolbarHeight = toolbar_ && toolbar_->isVisibleTo(this) ? toolbar_->height() : 0;
  in.toolbarAtBottom = b.toolbar.bottom == 1;
  in.statusBarHeight = statusBar()->isVisibleTo(this) ? statusBar()->height() : 0;
  in.historyBarHeight = historyBar_->isVisibleTo(panes_) ? historyBar_->sizeHint().height() : 0;
  in.treeVisible = tree_->isVisibleTo(panes_);
  in.previewExists = preview_ != nullptr;
  in.verticalRatio = b.verticalSplitterRatio;
  in.horizontalRatio = b.horizontalSplitterRatio;
  const BrowserLayout l = ComputeBrowserLayout(in);
  // Layout rectangles start below the menu bar; subtracting dy moves them into the panes' own
  // coordinates.
  const int dy = panes_->y() - menuH;  // the band's top in the panes' coordinates is 0
  // Negative widths or heights from the layout are clamped to 0.
  auto place = [dy](QWidget* w, const BrowserRect& r) {
    if (!w) return;
    w->setGeometry(r.left, r.top - dy, std::max(0, r.width()), std::max(0, r.height()));
  };
  place(tree_, l.tree);
  place(preview_, l.preview);
  place(historyBar_, l.historyBar);
  place(listView_, l.list);
  // Both views get the same rectangle; only one of them is visible.
  place(detailsView_, l.list);
  // A bar the layout gives an empty rectangle is hidden.
  vBar_->setVisible(!l.verticalBar.empty());
  hBar_->setVisible(!l.horizontalBar.empty());
  place(vBar_, l.verticalBar);
  place(hBar_, l.horizontalBar);
}

// --- navigation ---

void BrowserWindow::navigate(const std::string& folderIn, const std::string* archiveSubPath, bool fromHistory) {
  // Works on a copy with trailing slashes stripped, keeping a lone "/" so the root stays valid.
  std::string folder = folderIn;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder.empty()) return;
  worker_->start();
  {
    // The list's own lock is held across clearing, reading and rebuilding so the model is never
    // reset from a half-read list.
    std::lock_guard<std::recursive_timed_mutex> guard(list_.lock());
    model_->clear();
    list_.read(folder, archiveSubPath, false, options());
    thumbnails_->buildImageList(list_, viewType_);
    // Thumbnails are dropped since the image list was just rebuilt.
    model_->dropPictures();
    model_->reset(list_.items());
  }
  worker_->watchFolder();
  // Recording the generation keeps the timer from repainting at once.
  shownGeneration_ = imageList().generation();
  // The selection is cleared unless the first row is the parent entry.
  if (!model_->count() || !(model_->row(0)->kind & kKindParent)) selectRow(-1);
  std::string shown = folder;
  // Inside an archive the shown path is the folder plus "/" and the sub-path.
  if (archiveSubPath && !archiveSubPath->empty()) shown += "/" + *archiveSubPath;
  setWindowTitle(Q(BrowserTitle(ProductName(), shown)));
  // Inserted at the current history position; navigation that comes from the history skips this.
  if (!fromHistory) history_.insert(shown, std::max(0, history_.selection()), 0);
  {
    // Signals are blocked so refilling the combobox does not fire activated and navigate again.
    const QSignalBlocker block(historyBar_);
    historyBar_->clear();
    for (const std::string& e : history_.entries()) historyBar_->addItem(Q(e));
    historyBar_->setCurrentIndex(history_.selection());
    historyBar_->setEditText(Q(shown));
  }
  // The tree follows only plain folders, with its signals blocked while it does.
  if (!archiveSubPath) {
    const QModelIndex i = fsModel_->index(Q(folder));
    if (i.isValid()) {
      const QSignalBlocker block(tree_);
      tree_->setCurrentIndex(i);
      tree_->scrollTo(i);
    }
  }
  // The preview is emptied; the next selection change fills it again.
  if (preview_) preview_->showItem("", 0);
  statusChanged();
  applyStates();
}

void BrowserWindow::readFolder(bool refresh) {
  // Nothing is read before a first folder has been shown.
  if (list_.folder().empty()) return;
  // Folder, sub-path and archive state are copied before read is handed them while it rewrites the
  // list.
  const std::string folder = list_.folder(), sub = list_.archiveSubPath();
  const bool inArchive = list_.inArchive();
  // The focused row is remembered, clamped to 0 when there is none.
  const int focused = std::max(0, currentView()->currentIndex().row());
  worker_->start();
  {
    std::lock_guard<std::recursive_timed_mutex> guard(list_.lock());
    model_->clear();
    list_.read(folder, inArchive ? &sub : nullptr, refresh, options());
    // A refresh keeps the image list and the pictures already made; a full reread rebuilds both.
    if (!refresh) {
      thumbnails_->buildImageList(list_, viewType_);
      model_->dropPictures();
    }
    model_->reset(list_.items());
  }
  worker_->watchFolder();
  // Restores focus at the same row, clamped to the last; with 5 rows left, a focus of 12 moves to
  // 4, and an empty list gives -1, which clears the selection.
  selectRow(std::min(focused, model_->count() - 1));
  statusChanged();
}

void BrowserWindow::setViewType(int viewType, bool reread) {
  // The requested type is clamped first.
  viewType = ClampViewType(viewType);
  // The first call comes from the constructor while viewType_ is still negative; it never rereads.
  const bool first = viewType_ < 0;
  viewType_ = viewType;
  Settings().browser.viewType = viewType;
  model_->setViewType(viewType);
  const ThumbnailCell cell = imageList().cell();
  switch (viewType) {
    case kViewThumbnails:
      listView_->setViewMode(QListView::IconMode);
      listView_->setFlow(QListView::LeftToRight);
      listView_->setIconSize(QSize(cell.width, cell.height));
      // The grid adds 24 pixels of width and two text lines plus 8 below the picture; a 160x120
      // cell with a 16-pixel font gives 184x160.
      listView_->setGridSize(QSize(cell.width + 24, cell.height + fontMetrics().height() * 2 + 8));
      break;
    case kViewIcons:
      listView_->setViewMode(QListView::IconMode);
      listView_->setFlow(QListView::LeftToRight);
      listView_->setIconSize(QSize(32, 32));
      listView_->setGridSize(QSize(96, 32 + fontMetrics().height() * 2 + 8));
      break;
    case kViewSmallIcons:
      listView_->setViewMode(QListView::ListMode);
      listView_->setFlow(QListView::LeftToRight);
      listView_->setGridSize(QSize(180, 20));
      listView_->setIconSize(QSize(16, 16));
      break;
    default:
      listView_->setViewMode(QListView::ListMode);
      listView_->setFlow(QListView::TopToBottom);
      listView_->setGridSize(QSize());
      listView_->setIconSize(QSize(16, 16));
      break;
  }
  listView_->setWrapping(true);
  listView_->setResizeMode(QListView::Adjust);
  listView_->setMovement(QListView::Static);
  listView_->setUniformItemSizes(true);
  listView_->setLayoutMode(QListView::Batched);
  listView_->setBatchSize(200);
  // Words wrap only for view types up to kViewIcons.
  listView_->setWordWrap(viewType <= kViewIcons);
  listView_->setTextElideMode(Qt::ElideMiddle);
  listView_->setVisible(viewType != kViewDetails);
  detailsView_->setVisible(viewType == kViewDetails);
  if (viewType == kViewDetails) {
    const auto& b = Settings().browser;
    const DetailsLayout d = DetailsLayoutFrom(b.columnIndexes, b.columnWidths);
    const QSignalBlocker block(header_);
    // Moves sections until visual position v shows logical column d.order[v]; the header's signals
    // are blocked so columnsChanged does not save halfway.
    for (int visual = 0; visual < kDetailsColumns; ++visual) {
      const int from = header_->visualIndex(d.order[visual]);
      if (from != visual) header_->moveSection(from, visual);
    }
    for (int c = 0; c < kDetailsColumns; ++c) header_->resizeSection(c, d.widths[c]);
    // The header's sort marker follows the stored method and direction.
    header_->sortColumn = ColumnOfSortMethod(b.sortFileListMethod);
    header_->descending = b.sortFileListReverse == 1;
  }
  if (!first && reread) readFolder(false);
}

void BrowserWindow::columnClicked(int column) {
  auto& b = Settings().browser;
  // SortAfterColumnClick picks the new method and direction; they are saved and the folder is
  // reread in the new order.
  const SortChoice s = SortAfterColumnClick(column, b.sortFileListMethod, b.sortFileListReverse == 1);
  b.sortFileListMethod = s.method;
  b.sortFileListReverse = s.descending ? 1 : 0;
  header_->sortColumn = ColumnOfSortMethod(s.method);
  header_->descending = s.descending;
  writeBrowserOptions();
  readFolder(false);
  header_->viewport()->update();
}

void BrowserWindow::columnsChanged() {
  // Only the details header is stored; in other views nothing is saved.
  if (viewType_ != kViewDetails) return;
  DetailsLayout d;
  // Order is taken by visual position, widths by logical column.
  for (int visual = 0; visual < kDetailsColumns; ++visual) d.order[visual] = header_->logicalIndex(visual);
  for (int c = 0; c < kDetailsColumns; ++c) d.widths[c] = header_->sectionSize(c);
  auto& b = Settings().browser;
  StoreDetailsLayout(d, &b.columnIndexes, &b.columnWidths);
  b.columnItemNumber = kDetailsColumns;
  SaveSettingsGroup(Settings(), SettingsProfile(), kGroupBrowserColumns);
}

void BrowserWindow::writeBrowserOptions() { SaveSettingsGroup(Settings(), SettingsProfile(), kGroupBrowser); }

// --- selection, status ---

std::vector<int> BrowserWindow::selectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : listView_->selectionModel()->selectedRows()) rows.push_back(i.row());
  // Sorted ascending, then the focused row, if selected, is rotated to the front: rows {2,5,9}
  // with focus 5 give {5,2,9}.
  std::sort(rows.begin(), rows.end());
  // The first selected item is the focused one when it is selected.
  const int current = listView_->selectionModel()->currentIndex().row();
  auto it = std::find(rows.begin(), rows.end(), current);
  if (it != rows.end()) std::rotate(rows.begin(), it, it + 1);
  return rows;
}

std::vector<std::string> BrowserWindow::selectedPaths() const {
  std::vector<std::string> paths;
  for (int r : selectedRows())
    if (const BrowserRow* row = model_->row(r); row && !(row->kind & kKindParent)) paths.push_back(row->path);
  return paths;
}

void BrowserWindow::selectRow(int row, bool only) {
  QItemSelectionModel* sel = listView_->selectionModel();
  // Any row outside the list, -1 included, clears the selection.
  if (row < 0 || row >= model_->count()) {
    sel->clearSelection();
    return;
  }
  const QModelIndex i = model_->index(row, 0);
  // With only true the row replaces the selection; otherwise it is added.
  sel->setCurrentIndex(i, (only ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                              QItemSelectionModel::Rows);
  currentView()->scrollTo(i);
}

void BrowserWindow::selectionChanged() {
  const QModelIndex current = listView_->selectionModel()->currentIndex();
  const BrowserRow* row = current.isValid() ? model_->row(current.row()) : nullptr;
  // Only a selected, readable, non-archive, non-folder current item gets header details and the
  // preview.
  if (row && (row->kind & kKindReadable) && !(row->kind & kKindArchive) && !row->isFolder() &&
      listView_->selectionModel()->isSelected(current)) {
    // Picture information of the focused item, read from its header.
    std::unique_lock<std::recursive_timed_mutex> guard(list_.lock(), std::defer_lock);
    // Waits at most 200 ms for the list lock; on timeout the header details and the preview are
    // skipped this time.
    if (guard.try_lock_for(std::chrono::milliseconds(200))) {
      const int index = list_.findPath(row->path);
      if (index >= 0) {
        FileListItem& item = list_.items()[index];
        // A bitsPerPixel of 0 means the header was not read yet; items inside archives are
        // skipped.
        if (item.bitsPerPixel == 0 && !(item.kindFlags & kKindInArchive)) {
          LoadRequest request{};
          auto* header = static_cast<ImageRecord*>(LoadFromFile(
              Codecs(), item.fullPath.c_str(), &request,
              kLoadMetadata | kLoadHeaderOnly | kLoadExtensionFirst | kLoadFirstFrame));
          if (header) {
            item.imageWidth = ImageWidth(header);
            item.imageHeight = ImageHeight(header);
            item.bitsPerPixel = ImageBitsPerPixel(header);
            item.sourceCodec = GetSourceCodec(header);
            // Freed after its fields have been copied into the item.
            FreeImage(header);
            model_->updateItem(item);
          }
        }
        if (preview_) preview_->showItem(item.fullPath, item.lastWriteTime);
      }
    }
  } else if (preview_) {
    preview_->showItem("", 0);
  }
  statusChanged();
}

void BrowserWindow::statusChanged() {
  // Coalesces any number of calls into one update on the next event-loop pass.
  static bool pending = false;
  if (pending) return;
  pending = true;
  QPointer<BrowserWindow> self(this);
  QTimer::singleShot(0, this, [self] {
    pending = false;
    if (!self) return;
    int items = self->model_->count();
    // The parent entry is not counted as an item or as a selected one.
    if (items && (self->model_->row(0)->kind & kKindParent)) --items;
    int selected = 0;
    for (int r : self->selectedRows())
      if (!(self->model_->row(r)->kind & kKindParent)) ++selected;
    self->statusLabel_->setText(Q(BrowserStatusText(items, selected)));
  });
}

void BrowserWindow::showStatus(const QString& text) { statusLabel_->setText(text); }

void BrowserWindow::openSelection(bool fullScreen) {
  const std::vector<int> rows = selectedRows();
  std::vector<const FileListItem*> items;
  // items points into copies, so copies is filled completely before those pointers are taken.
  std::vector<FileListItem> copies;
  copies.reserve(rows.size());
  for (int r : rows) {
    const BrowserRow* row = model_->row(r);
    if (!row) continue;
    FileListItem i;
    i.attributes = row->attributes;
    i.kindFlags = row->kind;
    i.fullPath = row->path;
    copies.push_back(i);
  }
  for (const FileListItem& i : copies) items.push_back(&i);
  // The first selected row, which is the focused one when it is selected.
  const BrowserRow* first = rows.empty() ? nullptr : model_->row(rows.front());
  switch (DecideOpen(items)) {
    case OpenAction::None: return;
    case OpenAction::EnterArchive: {
      // An empty sub-path enters the archive at its top.
      const std::string top;
      navigate(first->path, &top);
      return;
    }
    case OpenAction::OpenInViewer:
      if (viewer_.open) viewer_.open(first->path, fullScreen);
      return;
    case OpenAction::ParentFolder: execute(kCmdParentFolder); return;
    case OpenAction::Navigate:
      if (list_.inArchive()) {
        // Inside an archive the folder name is appended to the current sub-path with "/".
        const std::string sub = list_.archiveSubPath().empty() ? first->name : list_.archiveSubPath() + "/" + first->name;
        navigate(list_.folder(), &sub);
      } else {
        navigate(first->path);
      }
      return;
    case OpenAction::ShellOpen: QDesktopServices::openUrl(QUrl::fromLocalFile(Q(first->path))); return;
    case OpenAction::SlideShow:
      if (CommandAvailable(kCmdSlideShow) && viewer_.execute) viewer_.execute(kCmdSlideShow);
      else showStatus(Q(Text(kTextNotAvailable)));
      return;
  }
}

// --- commands ---

void BrowserWindow::togglePane(int command) {
  auto& b = Settings().browser;
  switch (command) {
    case kCmdToolbar:
      // isVisibleTo is used so toggles work while the window itself is hidden.
      toolbar_->setVisible(!toolbar_->isVisibleTo(this));
      b.toolbar.show = toolbar_->isVisibleTo(this) ? 1 : 0;
      SaveSettingsList(Settings(), SettingsProfile(), kListBrowserToolbar);
      break;
    case kCmdStatusBar:
      statusBar()->setVisible(!statusBar()->isVisibleTo(this));
      b.statusBar.show = statusBar()->isVisibleTo(this) ? 1 : 0;
      SaveSettingsList(Settings(), SettingsProfile(), kListBrowserStatusBar);
      break;
    case kCmdFolderTree:
      tree_->setVisible(!tree_->isVisibleTo(panes_));
      b.directory = tree_->isVisibleTo(panes_) ? 1 : 0;
      break;
    case kCmdFolderHistoryBar:
      historyBar_->setVisible(!historyBar_->isVisibleTo(panes_));
      b.captionBar = historyBar_->isVisibleTo(panes_) ? 1 : 0;
      break;
    case kCmdPreview:
      if (preview_) {
        // Deleting the preview runs its destructor, which stops its loader.
        delete preview_;
        preview_ = nullptr;
      } else {
        preview_ = new BrowserPreview(panes_);
        preview_->show();
        // A new preview is filled from the current selection right away.
        selectionChanged();
      }
      b.preview = preview_ ? 1 : 0;
      break;
  }
  // Every toggle is saved and the panes are laid out again.
  writeBrowserOptions();
  layoutPanes();
}

bool BrowserWindow::execute(int command) {
  const BrowserCommandEntry* entry = FindBrowserCommand(command);
  if (!entry) return false;  // plug-in commands: none are registered for the browser
  // Disabled commands are refused, so shortcuts obey the same states as the menus.
  if (!menuStates().enabled(command)) return false;
  // Captured before the command can move the focus, for kBrowserRestoreFocus.
  QWidget* focus = QApplication::focusWidget();
  auto& b = Settings().browser;
  bool ok = true;
  const int view = ViewTypeOfCommand(command);
  const int sort = SortMethodOfCommand(command, true);
  // View commands are handled first, then sort commands, then the switch.
  if (view >= 0) {
    setViewType(view, true);
    writeBrowserOptions();
  } else if (sort >= 0) {
    // The list is reread only when the command's entry carries kBrowserReread.
    b.sortFileListMethod = sort;
    writeBrowserOptions();
  } else {
    switch (command) {
      case kCmdNewFolder: ok = newFolder(); break;
      case kCmdOpenSelected:
      case kCmdOpenSelectedInFullScreen:
        if (focusedPane() == BrowserFocus::Tree) navigate(treeFolder());
        else openSelection(command == kCmdOpenSelectedInFullScreen);
        break;
      case kCmdOpen: {
        const QString f = QFileDialog::getOpenFileName(this, QString(), Q(list_.folder()));
        // Fails when the dialog is cancelled or there is no open callback.
        ok = !f.isEmpty() && viewer_.open;
        if (ok) viewer_.open(f.toStdString(), false);
        break;
      }
      case kCmdOpenClipboard:
        ok = viewer_.execute && viewer_.execute(kCmdPaste);
        break;
      case kCmdCopyTo: ok = copyOrMoveTo(false); break;
      case kCmdMoveTo: ok = copyOrMoveTo(true); break;
      case kCmdDelete: ok = deleteSelection(false); break;
      case kCmdDeleteDirectly: ok = deleteSelection(true); break;
      case kCmdRename:
        if (focusedPane() == BrowserFocus::Tree) {
          ok = renameTreeFolder();
        } else if (selectedPaths().size() >= 2) {
          // Several selected files go to the viewer's batch rename.
          ok = CommandAvailable(kCmdBatchRename) && viewer_.execute && viewer_.execute(kCmdBatchRename);
        } else {
          QAbstractItemView* v = currentView();
          v->edit(v->currentIndex());
        }
        break;
      case kCmdExit:
        // Closes the browser, then asks the viewer to exit.
        close();
        if (viewer_.exitViewer) viewer_.exitViewer();
        break;
      case kCmdCut: ok = clipboardCopy(true); break;
      case kCmdCopy: ok = clipboardCopy(false); break;
      case kCmdPaste: ok = paste(); break;
      case kCmdSelectAll: {
        QItemSelection all;
        // Selects every non-folder row across all columns, leaving folders and the parent entry
        // unselected.
        for (int r = 0; r < model_->count(); ++r)
          if (!model_->row(r)->isFolder()) all.select(model_->index(r, 0), model_->index(r, kDetailsColumns - 1));
        listView_->selectionModel()->select(all, QItemSelectionModel::ClearAndSelect);
        break;
      }
      case kCmdToolbar: case kCmdFolderTree: case kCmdFolderHistoryBar: case kCmdPreview: case kCmdStatusBar:
        togglePane(command);
        break;
      case kCmdSortDescending: b.sortFileListReverse = b.sortFileListReverse == 1 ? 0 : 1; writeBrowserOptions(); break;
      case kCmdShowSupportedFilesOnly: b.supportedFilesOnly = !b.supportedFilesOnly; writeBrowserOptions(); break;
      case kCmdShowHiddenFiles:
        b.showHiddenFiles = !b.showHiddenFiles;
        // The tree's filter follows the new setting at once.
        fsModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | (b.showHiddenFiles ? QDir::Hidden : QDir::Filter(0)));
        writeBrowserOptions();
        break;
      case kCmdShowFolders: b.showFolders = !b.showFolders; writeBrowserOptions(); break;
      case kCmdShowTransparency: b.showTransparency = !b.showTransparency; writeBrowserOptions(); break;
      case kCmdParentFolder:
        if (list_.inArchive()) {
          // At the archive's top the parent is the folder holding the archive; deeper down, one
          // sub-path level is dropped.
          if (list_.archiveSubPath().empty()) {
            navigate(FolderOf(list_.folder()));
          } else {
            const std::string up = FolderPartOf(list_.archiveSubPath());
            navigate(list_.folder(), &up);
          }
        } else if (list_.folder() != "/") {
          // At the root nothing happens.
          navigate(FolderOf(list_.folder()));
        }
        break;
      // Stepping through the history navigates through the history's navigate callback.
      case kCmdForwardFolder: ok = history_.forward(); break;
      case kCmdBackwardFolder: ok = history_.backward(); break;
      case kCmdReread: readFolder(false); break;
      case kCmdFocusToHistoryBar:
        historyBar_->setFocus();
        historyBar_->lineEdit()->selectAll();
        break;
      case kCmdMinimizeWindow: showMinimized(); break;
      case kCmdMaximizeWindow: isMaximized() ? showNormal() : showMaximized(); break;
      case kCmdAlwaysOnTop:
        setWindowFlag(Qt::WindowStaysOnTopHint, !(windowFlags() & Qt::WindowStaysOnTopHint));
        // Changing a window flag hides the window, so it is shown again.
        show();
        break;
      case kCmdSaveWindowSizeAndPosition: {
        const QRect g = geometry();
        b.position.value.showState = isMaximized() ? 3 : 1;
        b.position.value.left = g.left();
        b.position.value.top = g.top();
        b.position.value.right = g.left() + g.width();
        b.position.value.bottom = g.top() + g.height();
        b.position.valid = true;
        SaveSettingsGroup(Settings(), SettingsProfile(), kGroupBrowserWindow);
        break;
      }
      default:
        // Help, preferences and the tools are the viewer's.
        ok = viewer_.execute && viewer_.execute(command);
        break;
    }
  }
  // The entry's flags then decide whether to reread, restore focus and refresh the states;
  // rereading and refreshing need success.
  if (ok && (entry->flags & kBrowserReread)) readFolder(false);
  if ((entry->flags & kBrowserRestoreFocus) && focus) focus->setFocus();
  if (ok && (entry->flags & kBrowserMenuState)) applyStates();
  return ok;
}

void BrowserWindow::closeEvent(QCloseEvent* e) {
  // With a viewer the close becomes the viewer's Exit (once).
  if (viewer_.exitViewer && !closing_) {
    closing_ = true;
    viewer_.exitViewer();
  }
  QMainWindow::closeEvent(e);
}

// Files dropped on the window (outside the list): one goes to the viewer,
// several to the slide show.
void BrowserWindow::dragEnterEvent(QDragEnterEvent* e) {
  // Accepted only when the data carries file paths.
  if (!ReadFileMimeData(e->mimeData()).paths.empty()) e->acceptProposedAction();
}

void BrowserWindow::dropEvent(QDropEvent* e) {
  const ClipboardFiles files = ReadFileMimeData(e->mimeData());
  if (files.paths.empty()) return;
  // Accepted as a copy, so the dragged files stay where they are.
  e->setDropAction(Qt::CopyAction);
  e->accept();
  if (files.paths.size() == 1) {
    if (viewer_.open) viewer_.open(files.paths.front(), false);
  } else if (CommandAvailable(kCmdSlideShow) && viewer_.execute) {
    viewer_.execute(kCmdSlideShow);
  } else {
    showStatus(Q(Text(kTextNotAvailable)));
  }
}

// --- the entry points ---

QWidget* OpenQtBrowser(const BrowserViewerLink& viewer, const BrowserStartOptions& options) {
  // An existing window is reused: its viewer is rebound and it navigates to a given start folder.
  if (g_browser) {
    BrowserWindow* w = g_browser;
    w->setViewer(viewer);
    if ((options.flags & kBrowserStartFolder) && !options.folder.empty()) w->navigate(options.folder);
    w->show();
    w->raise();
    w->activateWindow();
    return w;
  }
  auto* w = new BrowserWindow(viewer, options);
  // Without kBrowserStartShow the value is 10, which falls through to a plain show.
  const int show = (options.flags & kBrowserStartShow) ? options.showCommand : 10;
  const auto& p = Settings().browser.position;
  // Maximized when asked with 3 or when the saved placement was maximized; 2, 6 and 7 minimize.
  if (show == 3 || (Settings().browser.loadPosition == 1 && p.valid && p.value.showState == 3)) w->showMaximized();
  else if (show == 2 || show == 6 || show == 7) w->showMinimized();
  else w->show();
  return w;
}

// Null when no browser window exists.
QWidget* QtBrowserWindow() { return g_browser.data(); }

void HideQtBrowser() {
  if (g_browser) g_browser->hide();
}

bool ShowQtBrowser() {
  if (!g_browser) return false;
  g_browser->show();
  g_browser->raise();
  g_browser->activateWindow();
  return true;
}

}  // namespace lmx
