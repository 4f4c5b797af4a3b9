// The browser's file list on screen: the model over the browser file list,
// the Details header with its sort mark, and drag and drop.
#include <QApplication>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QMimeData>
#include <QPainter>
#include <QStyle>

#include "app/settings/settings.h"
#include "browser/browser_window_model.h"
#include "core/texts.h"
#include "os/paths.h"
#include "qt/qt_browser_window.h"

namespace lmx {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A 24-bit cell picture (blue, green, red per pixel) as a pixmap.
QPixmap PixmapOf(const ImageRecord* r) {
  // Only 24-bit pictures are converted; a null record or any other depth gives a null pixmap,
  // which callers treat as no picture.
  if (!r || ImageBitsPerPixel(r) != 24) return {};
  const int w = ImageWidth(r), h = ImageHeight(r);
  QImage image(w, h, QImage::Format_RGB888);
  for (int y = 0; y < h; ++y) {
    // Rows are copied one by one because both the source and the QImage scan lines may be padded;
    // only w * 3 bytes of each are touched.
    const uint8_t* src = ImageRow(r, y);
    uchar* dst = image.scanLine(y);
    for (int x = 0; x < w; ++x) {
      // Bytes one and three of each pixel are swapped, since the cell stores blue first and
      // Format_RGB888 wants red first: source bytes 10, 20, 30 become 30, 20, 10.
      dst[x * 3] = src[x * 3 + 2];
      dst[x * 3 + 1] = src[x * 3 + 1];
      dst[x * 3 + 2] = src[x * 3];
    }
  }
  return QPixmap::fromImage(image);
}

// Copies what the views need from a list item, so paints read the row and never the item itself.
BrowserRow RowOf(const FileListItem& item) {
  BrowserRow row;
  row.name = item.displayName;
  row.path = item.fullPath;
  row.attributes = item.attributes;
  row.kind = item.kindFlags;
  row.picture = item.imageIndex;
  // Cell texts are formatted once here instead of on every paint; data() shows the name for column
  // 0 whatever cells[0] holds.
  for (int c = 0; c < kDetailsColumns; ++c) row.cells[c] = Q(CellText(item, c));
  // The tooltip is built only when the setting is exactly 1; otherwise tip stays empty and data()
  // gives no tooltip.
  if (Settings().browser.showInformationTooltip == 1) row.tip = Q(InformationTip(item)).trimmed();
  // What the file system lets the user do with it (the parent entry and
  // archive entries are never renamed, moved or deleted).
  if (!(item.kindFlags & (kKindParent | kKindInArchive)))
    row.attributes |= kItemCanCopy | kItemCanMove | kItemCanRename | kItemCanDelete;
  else if (!(item.kindFlags & kKindParent))
    row.attributes |= kItemCanCopy;
  // So a plain file gets all four rights, an archive entry only copy, and the parent entry none.
  return row;
}

}  // namespace

// The icons are fetched once; readable files get the style's standard file icon, which
// distinguishes them from the provider's plain file icon.
BrowserListModel::BrowserListModel(BrowserWindow* window) : QAbstractTableModel(window), window_(window) {
  QFileIconProvider icons;
  folderIcon_ = icons.icon(QFileIconProvider::Folder);
  fileIcon_ = icons.icon(QFileIconProvider::File);
  imageIcon_ = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
}

// A flat table: only the invisible root has rows and columns.
int BrowserListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}
int BrowserListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kDetailsColumns; }

// Out-of-range rows give null, which every caller here checks.
const BrowserRow* BrowserListModel::row(int r) const {
  return r >= 0 && r < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(r)] : nullptr;
}

// Linear search returning the first row with that path, or -1 when none has it.
int BrowserListModel::findPath(const std::string& path) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].path == path) return static_cast<int>(i);
  return -1;
}

QPixmap BrowserListModel::cellPixmap(int32_t index) const {
  auto it = pixmaps_.find(index);
  // pixmaps_ is a cache keyed by cell index, filled lazily from const paint calls.
  if (it != pixmaps_.end()) return *it;
  // Cells never change once added, so a converted one stays valid.
  const QPixmap p = PixmapOf(window_->imageList().at(index).get());
  // Failed conversions are not cached, so they are tried again on the next paint.
  if (!p.isNull()) pixmaps_.insert(index, p);
  return p;
}

QVariant BrowserListModel::data(const QModelIndex& index, int role) const {
  const BrowserRow* r = row(index.row());
  if (!r) return {};
  const int c = index.column();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return c == 0 ? Q(r->name) : r->cells[c];
    case Qt::DecorationRole:
      if (c != 0) return {};
      // Placeholder 0 stands for a readable file whose thumbnail is not made
      // yet; other items without a cell of their own show their icon.
      if (viewType_ == kViewThumbnails && (r->picture > 0 || (r->kind & kKindReadable))) {
        const QPixmap p = cellPixmap(r->picture);
        if (!p.isNull()) return p;
      }
      return r->isFolder() ? folderIcon_ : (r->kind & kKindReadable) ? imageIcon_ : fileIcon_;
    case Qt::TextAlignmentRole:
      // Alignment comes from the column table only in the Details view; the other views use the
      // default.
      if (viewType_ == kViewDetails)
        return QVariant::fromValue((DetailsColumnTable()[c].rightAligned ? Qt::AlignRight : Qt::AlignLeft) |
                                   Qt::AlignVCenter);
      return {};
    case Qt::ToolTipRole:
      // An empty tip gives a null variant, so no tooltip appears.
      return r->tip.isEmpty() ? QVariant() : QVariant(r->tip);
    default: return {};
  }
}

bool BrowserListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only edits of the name column are taken, and an empty name is refused before the window is
  // asked.
  if (role != Qt::EditRole || index.column() != 0) return false;
  const std::string typed = value.toString().toStdString();
  if (typed.empty() || !row(index.row())) return false;
  // rows_ is not changed here; the window's rename reads the folder again, and the new name
  // arrives with that reset.
  return window_->renameRow(index.row(), typed);
}

QVariant BrowserListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only horizontal sections inside the column table have header data.
  if (orientation != Qt::Horizontal || section < 0 || section >= kDetailsColumns) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(Text(DetailsColumnTable()[section].textId));
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue((DetailsColumnTable()[section].rightAligned ? Qt::AlignRight : Qt::AlignLeft) |
                               Qt::AlignVCenter);
  return {};
}

Qt::ItemFlags BrowserListModel::flags(const QModelIndex& index) const {
  const BrowserRow* r = row(index.row());
  // A point below the last row has no row, yet accepts drops so files can be dropped on the shown
  // folder.
  if (!r) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // The parent entry cannot be dragged, only folders take drops, and only an allowed name cell is
  // editable.
  if (!(r->kind & kKindParent)) f |= Qt::ItemIsDragEnabled;
  if (r->isFolder()) f |= Qt::ItemIsDropEnabled;
  if (index.column() == 0 && window_->canRename(index.row())) f |= Qt::ItemIsEditable;
  return f;
}

// items is not const because each item gets its row number in listPosition, which updateItem later
// uses to find its row.
void BrowserListModel::reset(std::vector<FileListItem>& items) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    items[i].listPosition = static_cast<int32_t>(i);
    rows_.push_back(RowOf(items[i]));
  }
  endResetModel();
}

void BrowserListModel::clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void BrowserListModel::updateItem(const FileListItem& item) {
  const int r = item.listPosition;
  // Updates whose position is stale, out of range or naming another path, are dropped, e.g. one
  // that arrives after a reset.
  if (r < 0 || r >= static_cast<int>(rows_.size()) || rows_[size_t(r)].path != item.fullPath) return;
  rows_[size_t(r)] = RowOf(item);
  Q_EMIT dataChanged(index(r, 0), index(r, kDetailsColumns - 1));
}

void BrowserListModel::setViewType(int viewType) {
  viewType_ = viewType;
  // All cells are repainted because icons and alignment depend on the view type; an empty model
  // emits nothing.
  if (!rows_.empty()) Q_EMIT dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, kDetailsColumns - 1));
}

// Empties the pixmap cache so that later paints convert cells again.
void BrowserListModel::dropPictures() { pixmaps_.clear(); }

// --- the Details header ---

BrowserHeader::BrowserHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsMovable(true);
  setSectionsClickable(true);
  setStretchLastSection(false);
  setObjectName("DetailsHeader");
}

// The default paint is bracketed by save and restore, so the mark below starts from an unchanged
// painter; only the sort column gets a mark.
void BrowserHeader::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  painter->save();
  QHeaderView::paintSection(painter, rect, logicalIndex);
  painter->restore();
  if (logicalIndex != sortColumn || logicalIndex < 0 || logicalIndex >= kDetailsColumns) return;
  const DetailsColumn& column = DetailsColumnTable()[logicalIndex];
  const int textWidth = fontMetrics().horizontalAdvance(QString::fromUtf8(Text(column.textId)));
  // QRect's right and bottom are inclusive, so 1 is added to pass exclusive edges; the text width
  // and DPI place the mark beside the title.
  const BrowserRect mark = SortMarkRect({rect.left(), rect.top(), rect.right() + 1, rect.bottom() + 1}, textWidth,
                                        column.rightAligned, logicalDpiX());
  QPolygon triangle;
  // Descending draws the point at the bottom, ascending at the top.
  if (descending) {
    triangle << QPoint(mark.left, mark.top) << QPoint(mark.right, mark.top)
             << QPoint((mark.left + mark.right) / 2, mark.bottom);
  } else {
    triangle << QPoint(mark.left, mark.bottom) << QPoint(mark.right, mark.bottom)
             << QPoint((mark.left + mark.right) / 2, mark.top);
  }
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(Qt::NoPen);
  painter->setBrush(palette().color(QPalette::Dark));  // the button shadow colour
  painter->drawPolygon(triangle);
  painter->restore();
}

// --- the views ---

namespace {
void SetUpView(QAbstractItemView* v) {
  // Both views select whole rows with Ctrl and Shift, rename with the edit key or a click on a
  // selected item, and drag and drop in both directions.
  v->setSelectionMode(QAbstractItemView::ExtendedSelection);
  v->setSelectionBehavior(QAbstractItemView::SelectRows);
  v->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
  v->setDragEnabled(true);
  v->setAcceptDrops(true);
  v->setDropIndicatorShown(true);
  v->setDragDropMode(QAbstractItemView::DragDrop);
}
}  // namespace

BrowserListView::BrowserListView(BrowserWindow* window, QWidget* parent) : BrowserItemView(window, parent) {
  setObjectName("FileList");
  SetUpView(this);
}

BrowserDetailsView::BrowserDetailsView(BrowserWindow* window, QWidget* parent) : BrowserItemView(window, parent) {
  setObjectName("FileDetails");
  SetUpView(this);
  // The Details view is a flat list: no expand marks and fixed row height.
  setRootIsDecorated(false);
  setUniformRowHeights(true);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
}

// --- drag and drop ---

std::string BrowserDragDrop::targetAt(QAbstractItemView* view, const QPoint& pos) const {
  // A folder row outside an archive is the target itself, the parent entry stands for the parent
  // of the shown folder, and anywhere else means the shown folder; inside an archive that gives an
  // empty target, meaning no drop.
  const QModelIndex i = view->indexAt(pos);
  if (const BrowserRow* r = i.isValid() ? window_->model()->row(i.row()) : nullptr) {
    if (r->isFolder() && !(r->kind & kKindInArchive)) {
      if (r->kind & kKindParent) return FolderOf(window_->folder());
      return r->path;
    }
  }
  return window_->fileList().inArchive() ? std::string() : window_->folder();
}

void BrowserDragDrop::startDrag(QAbstractItemView* view) {
  const std::vector<std::string> paths = window_->selectedPaths();
  // Nothing is dragged when the selection is empty or the list shows an archive.
  if (paths.empty() || window_->fileList().inArchive()) return;
  auto* drag = new QDrag(view);
  drag->setMimeData(MakeFileMimeData(paths, false));
  const QModelIndex current = view->currentIndex();
  // The drag picture is the current item's thumbnail, or its icon at 32 by 32.
  const QVariant picture = current.isValid() ? current.data(Qt::DecorationRole) : QVariant();
  if (picture.canConvert<QPixmap>()) drag->setPixmap(picture.value<QPixmap>());
  else if (picture.canConvert<QIcon>()) drag->setPixmap(picture.value<QIcon>().pixmap(32, 32));
  // Move is the default action; exec blocks until the drop ends.
  drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
  // The folder watch reads the list again after a move.
}

void BrowserDragDrop::dragMove(QAbstractItemView* view, QDropEvent* event) {
  const ClipboardFiles files = ReadFileMimeData(event->mimeData());
  const std::string target = targetAt(view, event->position().toPoint());
  // ChooseDropEffect decides from the sources, the target, whether they share a file system and
  // the Ctrl and Shift keys; no files or no target give no drop.
  const Qt::KeyboardModifiers mods = event->modifiers();
  const DropEffect effect =
      files.paths.empty() || target.empty()
          ? DropEffect::None
          : ChooseDropEffect(files.paths, target, SameFileSystem(files.paths.front(), target),
                             mods & Qt::ControlModifier, mods & Qt::ShiftModifier);
  // Ignoring the event keeps the view from offering a drop here.
  if (effect == DropEffect::None) {
    event->ignore();
    return;
  }
  event->setDropAction(effect == DropEffect::Move ? Qt::MoveAction : Qt::CopyAction);
  event->accept();
}

void BrowserDragDrop::drop(QAbstractItemView* view, QDropEvent* event) {
  // The drop is checked again with the hover rules, so a drop is accepted only where the hover
  // would accept it.
  dragMove(view, event);
  if (!event->isAccepted()) return;
  const ClipboardFiles files = ReadFileMimeData(event->mimeData());
  const std::string target = targetAt(view, event->position().toPoint());
  // The move decision is read before the action is reset to copy.
  const bool move = event->dropAction() == Qt::MoveAction;
  // The drag source sees the copy: it must not delete anything itself.
  event->setDropAction(Qt::CopyAction);
  event->accept();
  window_->transfer(files.paths, target, move);
}

}  // namespace lmx
