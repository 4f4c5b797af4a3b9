// What the browser window decides, without windows: the layout of its
// panes and splitters, the Details columns and their texts, the sort mark,
// the status and tip texts, the names of new and renamed items, the
// copy-target history, the clipboard payloads and the drag-and-drop effect.
// The Qt window (qt/qt_browser_*.cpp) shows what these answer.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "browser/file_list.h"
#include "browser/view_type.h"

namespace lmx {

struct IntQuad;

enum BrowserTextId : int {
  kTextBrowserFileName = 50025,
  kTextBrowser = 50049,
  kTextCopyToTitle = 50056,
  kTextMoveToTitle = 50057,
  kTextColumnDimensions = 50085,
  kTextColumnDateTime = 50090,
  kTextColumnFileSize = 50092,
  kTextObject = 50100,
  kTextObjects = 50101,
  kTextNewFolder = 50146,
};
// Built-in texts without a number in the language files.
constexpr int kTextReplaceQuestion = 59301;   // "\"%s\" already exists.  Replace it with \"%s\"?"
constexpr int kTextIntoItself = 59302;        // "A folder cannot be copied or moved into itself: %s"
constexpr int kTextInvalidName = 59303;       // "This name cannot be used: %s"
constexpr int kTextOperationFailed = 59304;   // "%s: %s"
constexpr int kTextCopying = 59305;           // "Copying files..."
constexpr int kTextMoving = 59306;            // "Moving files..."
constexpr int kTextDeleting = 59307;          // "Deleting files..."
constexpr int kTextDeleteQuestion = 59308;    // "Delete %s item(s)?"
constexpr int kTextTrashQuestion = 59309;     // "Move %s item(s) to the trash?"
constexpr int kTextFolderLabel = 59310;       // "Folder:"
constexpr int kTextBrowseFolder = 59311;      // "Browse..."
// Registers the texts above (once; later calls do nothing).
void RegisterBrowserTexts();

// View types and their commands (40125 Thumbnails ... 40129 Details).
int ViewTypeOfCommand(int command);  // -1 for other commands
int CommandOfViewType(int viewType);
// A stored view type outside 0..4 counts as Thumbnails.
int ClampViewType(int viewType);

// --- layout ---

constexpr int32_t kSplitterUnits = 32768;
constexpr int32_t kSplitterMin = 3276;   // 10 %
constexpr int32_t kSplitterMax = 29491;  // 90 %
constexpr int kSplitterBar = 4;          // pixels

struct BrowserRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool operator==(const BrowserRect&) const = default;
};

struct BrowserLayoutInput {
  int width = 0, height = 0;      // client area
  int toolbarHeight = 0;          // 0: hidden
  bool toolbarAtBottom = false;   // [BrowserToolbar] Bottom
  int statusBarHeight = 0;        // 0: hidden
  int historyBarHeight = 0;       // 0: no history bar
  bool treeVisible = true;
  bool previewExists = true;
  int32_t verticalRatio = 9830;   // stored ratios (1/32768 units)
  int32_t horizontalRatio = 22937;
};

struct BrowserLayout {
  BrowserRect toolbar, statusBar, tree, preview, historyBar, list;
  BrowserRect verticalBar, horizontalBar;  // empty when the bar has no room
  int bandTop = 0, bandBottom = 0;         // the panes' area
};

// A stored ratio: above 32768 reads as 32768, below 0 as 0.
int32_t ClampSplitterRatio(int32_t stored);
BrowserLayout ComputeBrowserLayout(const BrowserLayoutInput& in);
// The ratio after a bar was dragged to `position` of `extent` (the client
// width for the vertical bar, the client height for the horizontal one).
int32_t SplitterRatioFromDrag(int position, int extent);

// --- Details columns ---

constexpr int kDetailsColumns = 4;
struct DetailsColumn {
  int textId;
  int sortMethod;
  bool rightAligned;
  int defaultWidth;
};
const std::array<DetailsColumn, kDetailsColumns>& DetailsColumnTable();
// Column order and widths from [BrowserColumn]: only the low 16 bits of a
// width count (0 keeps the default); an order with an index outside 0..3,
// or one naming a column twice, is ignored as a whole.
struct DetailsLayout {
  std::array<int, kDetailsColumns> order{0, 1, 2, 3};
  std::array<int, kDetailsColumns> widths{140, 120, 80, 160};
};
DetailsLayout DetailsLayoutFrom(const IntQuad& indexes, const IntQuad& widths);
void StoreDetailsLayout(const DetailsLayout& layout, IntQuad* indexes, IntQuad* widths);

// Column click: the column's method becomes the sort method; descending
// exactly when that column was already sorted ascending.
struct SortChoice {
  int method = 1;
  bool descending = false;
};
SortChoice SortAfterColumnClick(int column, int currentMethod, bool currentDescending);
// The column showing the sort mark for a method, or -1.
int ColumnOfSortMethod(int method);

// The sort mark: a triangle 6/96 inch wide and 3/96 inch high, vertically
// centred in the header, 10/96 inch after the text of a left-aligned column
// and as far before the text of a right-aligned one.
BrowserRect SortMarkRect(const BrowserRect& column, int textWidth, bool rightAligned, int dpi);

// Cell texts ("" when unknown).
std::string DimensionsText(const FileListItem& item);
std::string FileSizeText(const FileListItem& item);
std::string DateTimeText(const FileListItem& item);
std::string CellText(const FileListItem& item, int column);
// The information tip: full path, dimensions, format, size and date, one
// line each, unknown lines left out.
std::string InformationTip(const FileListItem& item);

// --- status and title ---

// "N Object(s)" with " / M Object(s)" when M items are selected.
std::string BrowserStatusText(int itemCount, int selectedCount);
// "<product> Browser - [<folder>]".
std::string BrowserTitle(const std::string& product, const std::string& folder);
// Start data of a tool: the product name, then each path, all quoted.
std::string ToolCommandLine(const std::string& product, const std::vector<std::string>& paths);

// --- new folder and rename ---

// "<parent>/New folder", then " (2)" ... " (100)"; number 1 is the bare name.
std::string NewFolderName(const std::string& parent, int number);
// Creates the first free new folder; "" when none could be made (a failure
// other than "exists" ends the search at once).  `error` gets the errno.
std::string CreateNewFolder(const std::string& parent, int* error = nullptr);

// The path an item gets when the user typed `typed` over its label.  When
// the label showed the file name without its extension, the old extension
// is kept.  "" (refused) for a name that is empty, holds "/" or is "." or
// "..".
std::string RenamedPath(const std::string& oldPath, const std::string& displayName, const std::string& typed);
// Renames through RenameNoReplace; 0 or the errno (EINVAL for a refused
// name, EEXIST when the name is taken).  `newPath` gets the new path.
int RenameItem(const std::string& oldPath, const std::string& displayName, const std::string& typed,
               std::string* newPath);

// --- copy-target history ([CopyMRUD], at most 10) ---

constexpr int kCopyTargetsMax = 10;
// The first entry that begins with `path` (ignoring case) goes; `path` is
// put at the top; the list is cut to 10.
void InsertCopyTarget(std::vector<std::string>& folders, const std::string& path);

// --- opening the selection ---

enum class OpenAction { None, EnterArchive, OpenInViewer, ParentFolder, Navigate, ShellOpen, SlideShow };
OpenAction DecideOpen(const std::vector<const FileListItem*>& selected);

// --- clipboard ---

// A file's URI (file:// with every byte outside the unreserved set and "/"
// percent-encoded).
std::string FileUri(const std::string& path);
// The path of a file URI, or "" when it is none.
std::string PathOfFileUri(const std::string& uri);

struct ClipboardPayload {
  std::string uriList;      // text/uri-list: URIs, each ending in CR LF
  std::string gnomeFiles;   // x-special/gnome-copied-files: "copy" or "cut", then one URI per line
  std::string kdeCut;       // application/x-kde-cutselection: "1" for cut, "0" for copy
  std::string plainText;    // the full paths separated by CR LF
};
ClipboardPayload BuildClipboardPayload(const std::vector<std::string>& paths, bool cut);

struct ClipboardFiles {
  std::vector<std::string> paths;
  bool move = false;  // the files were cut
};
// Reads what a file manager put on the clipboard: the GNOME list first
// (it says cut or copy itself), else the URI list with the KDE cut mark.
ClipboardFiles ParseClipboardFiles(const std::string& uriList, const std::string& gnomeFiles,
                                   const std::string& kdeCut);
// Lines of a text/uri-list ("#" comments left out).
std::vector<std::string> UriListPaths(const std::string& uriList);

// --- drag and drop ---

enum class DropEffect { None, Copy, Move };
// None when the target is the folder the items come from or one of the
// dragged items; on the same file system move (copy with Ctrl); on another
// copy (move with Shift).
DropEffect ChooseDropEffect(const std::vector<std::string>& dragged, const std::string& target, bool sameFileSystem,
                            bool ctrl, bool shift);

}  // namespace lmx
