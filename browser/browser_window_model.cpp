/*
 * Computes what the browser window shows and does as plain values that the window code applies.
 * Splitter positions are stored as ratios in 1/32768 units and become pixels only in the layout.
 * The Details column order and widths are read from and written back to IntQuad records. Only
 * CreateNewFolder and RenameItem touch the file system; RegisterBrowserTexts adds built-in texts
 * once, and the rest compute strings, rectangles or choices from their arguments.
 */
#include "browser/browser_window_model.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "app/frame/status_text.h"
#include "app/settings/settings.h"
#include "core/registry.h"
#include "core/texts.h"
#include "os/file_ops.h"
#include "os/file_transfer.h"
#include "os/paths.h"

namespace lmx {

// call_once runs the registration a single time even with concurrent callers; ids and texts are
// parallel arrays, paired by position.
void RegisterBrowserTexts() {
  static std::once_flag once;
  std::call_once(once, [] {
    static const int ids[] = {kTextBrowserFileName, kTextBrowser, kTextCopyToTitle, kTextMoveToTitle,
                              kTextColumnDimensions, kTextColumnDateTime, kTextColumnFileSize, kTextObject,
                              kTextObjects, kTextNewFolder, kTextReplaceQuestion, kTextIntoItself,
                              kTextInvalidName, kTextOperationFailed, kTextCopying, kTextMoving,
                              kTextDeleting, kTextDeleteQuestion, kTextTrashQuestion, kTextFolderLabel,
                              kTextBrowseFolder};
    static const char* const texts[] = {"File name", "Browser", "Copy to", "Move to",
                                        "Dimensions", "File date/time", "File size", "Object",
                                        "Objects", "New folder",
                                        "\"%s\" already exists.  Replace it with \"%s\"?",
                                        "A folder cannot be copied or moved into itself: %s",
                                        "This name cannot be used: %s", "%s: %s", "Copying files...",
                                        "Moving files...", "Deleting files...", "Delete %s item(s)?",
                                        "Move %s item(s) to the trash?", "Folder:", "Browse..."};
    // Catches a text added to one array but not the other, which would shift every later pairing.
    static_assert(sizeof ids / sizeof ids[0] == sizeof texts / sizeof texts[0]);
    AddBuiltinTexts(ids, texts, static_cast<int>(sizeof ids / sizeof ids[0]));
  });
}

// Treats the five view commands as consecutive ids, e.g. kCmdThumbnails + 3 maps to view type 3.
int ViewTypeOfCommand(int command) {
  return command >= kCmdThumbnails && command <= kCmdDetails ? command - kCmdThumbnails : -1;
}
// Clamps first, so an out-of-range view type yields the Thumbnails command.
int CommandOfViewType(int viewType) { return kCmdThumbnails + ClampViewType(viewType); }
int ClampViewType(int viewType) { return viewType >= kViewThumbnails && viewType <= kViewDetails ? viewType : 0; }

// --- layout ---

int32_t ClampSplitterRatio(int32_t stored) { return std::clamp<int32_t>(stored, 0, kSplitterUnits); }

// Scales in 64 bits to avoid overflow: 300 of 1000 pixels gives 300*32768/1000 = 9830. A negative
// position counts as 0, a non-positive extent gives 0, and a position past the extent clamps to
// 32768.
int32_t SplitterRatioFromDrag(int position, int extent) {
  if (extent <= 0) return 0;
  return ClampSplitterRatio(static_cast<int32_t>(int64_t(std::max(position, 0)) * kSplitterUnits / extent));
}

// Cuts the client area from the outside in: the status bar off the bottom, then the toolbar off
// the top or off the already reduced bottom, so a bottom toolbar sits above the status bar. The
// remaining band is split into a left column (tree over preview) and a right column (history bar
// over list).
BrowserLayout ComputeBrowserLayout(const BrowserLayoutInput& in) {
  BrowserLayout l;
  // Negative sizes count as 0, so every rectangle stays within 0..W and 0..H.
  const int W = std::max(in.width, 0), H = std::max(in.height, 0);
  int top = 0, bottom = H;
  if (in.statusBarHeight > 0) {
    l.statusBar = {0, std::max(0, H - in.statusBarHeight), W, H};
    bottom = l.statusBar.top;
  }
  if (in.toolbarHeight > 0) {
    if (in.toolbarAtBottom) {
      l.toolbar = {0, std::max(0, bottom - in.toolbarHeight), W, bottom};
      bottom = l.toolbar.top;
    } else {
      l.toolbar = {0, 0, W, std::min(in.toolbarHeight, bottom)};
      top = l.toolbar.bottom;
    }
  }
  l.bandTop = top;
  // When the bars overlap, bandBottom is raised to bandTop so the band is empty rather than
  // inverted.
  l.bandBottom = std::max(top, bottom);
  const int T = l.bandTop, B = l.bandBottom;

  // The vertical bar.
  int x = 0;
  // Without a tree or a preview there is no vertical bar and the right column starts at x 0.
  const bool leftColumn = in.treeVisible || in.previewExists;
  if (leftColumn) {
    // With W 1000 and the default ratio 9830, x is 299; the 10% and 90% limits are 99 and 899, so
    // x stays 299 and the bar spans 299..303.
    x = static_cast<int>(int64_t(W) * ClampSplitterRatio(in.verticalRatio) / kSplitterUnits);
    const int lo = static_cast<int>(int64_t(W) * kSplitterMin / kSplitterUnits);
    const int hi = static_cast<int>(int64_t(W) * kSplitterMax / kSplitterUnits);
    x = std::clamp(x, lo, std::max(lo, hi));
    // Near the right edge the bar is cut at W.
    l.verticalBar = {x, T, std::min(W, x + kSplitterBar), B};
  }
  const int right = leftColumn ? std::min(W, x + kSplitterBar) : 0;

  // The left column: the tree above the preview.
  if (leftColumn) {
    int y;
    if (!in.treeVisible) {
      y = T;  // the preview fills the column
    } else if (!in.previewExists) {
      y = B;  // the tree fills the column
    } else {
      // This scales by the full client height H, while the limits use the band from T to B. With H
      // 600 and no bars, ratio 22937 gives 419, inside the limits 59..539.
      y = static_cast<int>(int64_t(H) * ClampSplitterRatio(in.horizontalRatio) / kSplitterUnits);
      const int lo = T + static_cast<int>(int64_t(B - T) * kSplitterMin / kSplitterUnits);
      const int hi = T + static_cast<int>(int64_t(B - T) * kSplitterMax / kSplitterUnits);
      y = std::clamp(y, lo, std::max(lo, hi));
    }
    // The horizontal bar exists only when the column holds both panes; the preview then starts
    // below it, cut at B.
    if (in.treeVisible && in.previewExists) l.horizontalBar = {0, y, x, std::min(B, y + kSplitterBar)};
    if (in.treeVisible) l.tree = {0, T, x, y};
    if (in.previewExists) l.preview = {0, in.treeVisible ? std::min(B, y + kSplitterBar) : T, x, B};
  }

  // The right column: the history bar above the list.
  int listTop = T;
  // The history bar takes the top of the right column, down to B at most, and the list fills what
  // remains, even if that is empty.
  if (in.historyBarHeight > 0) {
    l.historyBar = {right, T, W, std::min(B, T + in.historyBarHeight)};
    listTop = l.historyBar.bottom;
  }
  l.list = {right, listTop, W, B};
  return l;
}

// --- Details columns ---

const std::array<DetailsColumn, kDetailsColumns>& DetailsColumnTable() {
  static const std::array<DetailsColumn, kDetailsColumns> table{{
      {kTextBrowserFileName, 1, false, 140},
      {kTextColumnDimensions, 5, true, 120},
      {kTextColumnFileSize, 4, true, 80},
      {kTextColumnDateTime, 3, false, 160},
  }};
  return table;
}

// The order and the widths are checked separately. An order is taken only when all four indexes
// are distinct and within 0..3, so 2,0,1,3 is accepted but 0,0,1,2 or 0,1,2,4 keeps 0,1,2,3;
// widths replace the defaults one by one.
DetailsLayout DetailsLayoutFrom(const IntQuad& indexes, const IntQuad& widths) {
  DetailsLayout d;
  if (indexes.valid) {
    std::array<int, kDetailsColumns> order{};
    bool seen[kDetailsColumns] = {};
    bool ok = true;
    for (int i = 0; i < kDetailsColumns; ++i) {
      const int32_t c = indexes.values[i];
      if (c < 0 || c >= kDetailsColumns || seen[c]) {
        ok = false;
        break;
      }
      seen[c] = true;
      order[i] = c;
    }
    if (ok) d.order = order;
  }
  if (widths.valid) {
    for (int i = 0; i < kDetailsColumns; ++i) {
      // A stored 0x10050 reads as 0x50, giving a width of 80.
      const int w = static_cast<int>(static_cast<uint32_t>(widths.values[i]) & 0xFFFF);
      if (w > 0) d.widths[i] = w;
    }
  }
  return d;
}

// Writes the order as it is and each width masked to 16 bits, then marks both records valid, so
// DetailsLayoutFrom gets back the same layout when the order is a permutation and the widths are
// 1..65535.
void StoreDetailsLayout(const DetailsLayout& layout, IntQuad* indexes, IntQuad* widths) {
  for (int i = 0; i < kDetailsColumns; ++i) {
    indexes->values[i] = layout.order[i];
    widths->values[i] = layout.widths[i] & 0xFFFF;
  }
  indexes->valid = widths->valid = true;
}

// An out-of-range column keeps the current sort. Sorted by size (4) ascending, a click on column 2
// gives 4 descending, another click gives 4 ascending, and a click on column 0 gives 1 ascending.
SortChoice SortAfterColumnClick(int column, int currentMethod, bool currentDescending) {
  SortChoice c;
  if (column < 0 || column >= kDetailsColumns) return SortChoice{currentMethod, currentDescending};
  c.method = DetailsColumnTable()[column].sortMethod;
  c.descending = currentMethod == c.method && !currentDescending;
  return c;
}

// Returns the first column whose method matches; with the table's methods 1, 5, 4 and 3, any other
// method gives -1 and no mark.
int ColumnOfSortMethod(int method) {
  for (int i = 0; i < kDetailsColumns; ++i)
    if (DetailsColumnTable()[i].sortMethod == method) return i;
  return -1;
}

// Sizes scale from 96 dpi with integer division; at 144 dpi the mark is 9 by 4 pixels with a
// 15-pixel gap. A dpi of 0 or less counts as 96.
BrowserRect SortMarkRect(const BrowserRect& column, int textWidth, bool rightAligned, int dpi) {
  if (dpi <= 0) dpi = 96;
  const int w = 6 * dpi / 96, h = 3 * dpi / 96, gap = 10 * dpi / 96;
  const int left = rightAligned ? column.right - textWidth - gap - w : column.left + gap + textWidth;
  const int top = column.top + (column.height() - h) / 2;
  return BrowserRect{left, top, left + w, top + h};
}

std::string DimensionsText(const FileListItem& item) {
  // Both sides must be positive. The depth is always appended, and the bpp text only when it is at
  // least 1, e.g. 800 x 600 x 24 and then that text.
  if (item.imageWidth <= 0 || item.imageHeight <= 0) return {};
  std::string s = std::to_string(item.imageWidth) + " x " + std::to_string(item.imageHeight) + " x " +
                  std::to_string(item.bitsPerPixel);
  if (item.bitsPerPixel >= 1) s += std::string(" ") + Text(kTextBpp);
  return s;
}

std::string FileSizeText(const FileListItem& item) {
  if (item.isFolder() || (item.kindFlags & kKindParent)) return {};
  return FormatFileSize(item.fileSize);
}

std::string DateTimeText(const FileListItem& item) {
  // 0 marks an unknown time.
  if (item.lastWriteTime == 0 || (item.kindFlags & kKindParent)) return {};
  // 100-ns units since 1601 to seconds since 1970.
  const int64_t seconds = static_cast<int64_t>(item.lastWriteTime / 10000000ULL) - 11644473600LL;
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  // A failure of localtime_r or strftime gives "" rather than a partial text; %x and %X follow the
  // current locale.
  if (!localtime_r(&t, &local)) return {};
  char date[64], time[64];
  if (!std::strftime(date, sizeof date, "%x", &local) || !std::strftime(time, sizeof time, "%X", &local)) return {};
  return std::string(date) + " " + time;
}

// Columns are indexed by table position, not by the order on screen.
std::string CellText(const FileListItem& item, int column) {
  switch (column) {
    case 0: return item.displayName;
    case 1: return DimensionsText(item);
    case 2: return FileSizeText(item);
    case 3: return DateTimeText(item);
    default: return {};
  }
}

std::string InformationTip(const FileListItem& item) {
  std::string tip;
  // Empty texts are skipped so unknown fields leave no blank line; each kept line ends in a
  // newline, the last one included.
  auto line = [&tip](const std::string& s) {
    if (!s.empty()) tip += s + "\n";
  };
  if (item.attributes & kItemFileSystem) line(item.fullPath);
  line(DimensionsText(item));
  if (item.sourceCodec && item.sourceCodec->name) line(item.sourceCodec->name);
  line(FileSizeText(item));
  line(DateTimeText(item));
  return tip;
}

// --- status and title ---

std::string BrowserStatusText(int itemCount, int selectedCount) {
  // The singular word for 0 and 1 and the plural above that, e.g. 12 items with 1 selected give
  // "12", the plural word, " / 1" and the singular word.
  auto word = [](int n) { return std::string(Text(n <= 1 ? kTextObject : kTextObjects)); };
  std::string s = GroupDigits(itemCount) + " " + word(itemCount);
  if (selectedCount > 0) s += " / " + GroupDigits(selectedCount) + " " + word(selectedCount);
  return s;
}

std::string BrowserTitle(const std::string& product, const std::string& folder) {
  return product + " " + Text(kTextBrowser) + " - [" + folder + "]";
}

std::string ToolCommandLine(const std::string& product, const std::vector<std::string>& paths) {
  // Wraps each part in double quotes and joins them with single spaces.
  std::string line = "\"" + product + "\"";
  for (const std::string& p : paths) line += " \"" + p + "\"";
  return line;
}

// --- new folder and rename ---

std::string NewFolderName(const std::string& parent, int number) {
  std::string name = JoinPath(parent, Text(kTextNewFolder));
  if (number >= 2) name += " (" + std::to_string(number) + ")";
  return name;
}

// Tries numbers 1 to 100 in order and returns the first path created, with *error 0. Only EEXIST
// moves on to the next number, so when all 100 exist the error is EEXIST.
std::string CreateNewFolder(const std::string& parent, int* error) {
  int e = 0;
  for (int n = 1; n <= 100; ++n) {
    const std::string path = NewFolderName(parent, n);
    if (::mkdir(path.c_str(), 0777) == 0) {
      if (error) *error = 0;
      return path;
    }
    e = errno;
    if (e != EEXIST) break;  // no later number can succeed either
  }
  if (error) *error = e;
  return {};
}

std::string RenamedPath(const std::string& oldPath, const std::string& displayName, const std::string& typed) {
  if (!IsValidTypedName(typed)) return {};
  std::string name = typed;
  const std::string base = BaseNameOf(oldPath);
  const size_t dot = base.rfind('.');
  // The old extension is kept only when the label equals the base name without its last extension:
  // /a/photo.jpg labelled photo and typed beach becomes /a/beach.jpg, and labelled photo.jpg it
  // becomes /a/beach. A leading dot, as in .profile, is not an extension.
  if (dot != std::string::npos && dot > 0 && displayName == base.substr(0, dot)) name += base.substr(dot);
  return JoinPath(FolderOf(oldPath), name);
}

int RenameItem(const std::string& oldPath, const std::string& displayName, const std::string& typed,
               std::string* newPath) {
  const std::string target = RenamedPath(oldPath, displayName, typed);
  if (target.empty()) return EINVAL;
  if (newPath) *newPath = target;
  // Typing the same name needs no rename; newPath is set before the rename, so the caller has it
  // on failure too.
  if (target == oldPath) return 0;
  return RenameNoReplace(oldPath, target);
}

// --- copy targets ---

void InsertCopyTarget(std::vector<std::string>& folders, const std::string& path) {
  // Compares case-insensitively, byte by byte, whether an entry starts with the new path; only the
  // first match goes, so /a/bc is dropped when /a/b is inserted.
  auto startsWith = [&path](const std::string& entry) {
    if (entry.size() < path.size()) return false;
    for (size_t i = 0; i < path.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(entry[i])) != std::tolower(static_cast<unsigned char>(path[i])))
        return false;
    return true;
  };
  auto it = std::find_if(folders.begin(), folders.end(), startsWith);
  if (it != folders.end()) folders.erase(it);
  folders.insert(folders.begin(), path);
  if (folders.size() > static_cast<size_t>(kCopyTargetsMax)) folders.resize(kCopyTargetsMax);
}

// --- opening ---

OpenAction DecideOpen(const std::vector<const FileListItem*>& selected) {
  // Two or more items start a slide show whatever they are. For one item the tests run in order,
  // so a readable archive is entered rather than opened in the viewer, and a readable item opens
  // in the viewer before Navigate is considered.
  if (selected.empty()) return OpenAction::None;
  if (selected.size() >= 2) return OpenAction::SlideShow;
  const FileListItem& item = *selected.front();
  if (item.kindFlags & kKindParent) return OpenAction::ParentFolder;
  if ((item.kindFlags & kKindReadable) && (item.kindFlags & kKindArchive)) return OpenAction::EnterArchive;
  if (item.kindFlags & kKindReadable) return OpenAction::OpenInViewer;
  if (item.isFolder()) return OpenAction::Navigate;
  return OpenAction::ShellOpen;
}

// --- clipboard ---

std::string FileUri(const std::string& path) {
  // The same escaping as a trash entry's path: unreserved bytes and "/" kept.
  return "file://" + EncodeTrashPath(path);
}

std::string PathOfFileUri(const std::string& uri) {
  std::string rest;
  if (uri.compare(0, 8, "file:///") == 0) rest = uri.substr(7);
  else if (uri.compare(0, 17, "file://localhost/") == 0) rest = uri.substr(16);
  else return {};
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A % without two hex digits after it is copied as it is, e.g. %zz or a trailing %4; i + 2 <
    // size checks that the second digit exists.
    if (rest[i] == '%' && i + 2 < rest.size() && value(rest[i + 1]) >= 0 && value(rest[i + 2]) >= 0) {
      const char c = static_cast<char>(value(rest[i + 1]) * 16 + value(rest[i + 2]));
      if (c == '\0') return {};  // a path never holds NUL
      path += c;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

// Builds all four formats in one pass, in the paths' order. The GNOME data starts with the cut or
// copy word and then has a newline and a URI for each path; plainText has CR LF only between
// paths. An empty list leaves uriList and plainText empty and the GNOME data holding just the
// word.
ClipboardPayload BuildClipboardPayload(const std::vector<std::string>& paths, bool cut) {
  ClipboardPayload p;
  p.gnomeFiles = cut ? "cut" : "copy";
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string uri = FileUri(paths[i]);
    p.uriList += uri + "\r\n";
    p.gnomeFiles += "\n" + uri;
    if (i) p.plainText += "\r\n";
    p.plainText += paths[i];
  }
  p.kdeCut = cut ? "1" : "0";
  return p;
}

namespace {

// Splits at LF and drops one trailing CR per line, so LF and CR LF input both work. A last line
// without LF is kept, a trailing LF adds no empty line, and empty lines in between are kept.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> UriListPaths(const std::string& uriList) {
  std::vector<std::string> paths;
  for (const std::string& line : splitLines(uriList)) {
    // Blank lines, # comment lines and lines that are not file URIs are skipped.
    if (line.empty() || line[0] == '#') continue;
    const std::string p = PathOfFileUri(line);
    if (!p.empty()) paths.push_back(p);
  }
  return paths;
}

ClipboardFiles ParseClipboardFiles(const std::string& uriList, const std::string& gnomeFiles,
                                   const std::string& kdeCut) {
  ClipboardFiles f;
  const std::vector<std::string> lines = splitLines(gnomeFiles);
  // The GNOME data is used only when its first line is cut or copy and at least one later line is
  // a file URI; otherwise the URI list is read, and move is set only when the KDE mark starts with
  // 1.
  if (!lines.empty() && (lines[0] == "cut" || lines[0] == "copy")) {
    f.move = lines[0] == "cut";
    for (size_t i = 1; i < lines.size(); ++i) {
      const std::string p = PathOfFileUri(lines[i]);
      if (!p.empty()) f.paths.push_back(p);
    }
    if (!f.paths.empty()) return f;
  }
  f.paths = UriListPaths(uriList);
  f.move = !kdeCut.empty() && kdeCut[0] == '1';
  return f;
}

// --- drag and drop ---

DropEffect ChooseDropEffect(const std::vector<std::string>& dragged, const std::string& target, bool sameFileSystem,
                            bool ctrl, bool shift) {
  // Paths are compared as plain strings: the target may not equal a dragged path, be its parent
  // folder, or lie below it with a / after the prefix. So /a/b dragged onto /a/bc is allowed, but
  // onto /a/b/c it is not.
  if (dragged.empty() || target.empty()) return DropEffect::None;
  for (const std::string& d : dragged) {
    if (d == target) return DropEffect::None;              // onto one of the dragged items
    if (FolderOf(d) == target) return DropEffect::None;    // back into the folder they came from
    if (target.size() > d.size() && target.compare(0, d.size(), d) == 0 && target[d.size()] == '/')
      return DropEffect::None;                             // into a dragged folder
  }
  // Ctrl matters only on the same file system and Shift only across file systems, so Shift on the
  // same file system still moves and Ctrl across file systems still copies.
  if (sameFileSystem) return ctrl ? DropEffect::Copy : DropEffect::Move;
  return shift ? DropEffect::Move : DropEffect::Copy;
}

}  // namespace lmx
