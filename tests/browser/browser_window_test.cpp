/*
 * Tests the browser window's model functions: pane layout from splitter ratios in 1/32768 units,
 * column-click sorting and stored details columns, cell, status and tip texts, new-folder
 * numbering and renaming, the copy-target history, what opening a selection does, clipboard
 * payloads and their parsing, drop effects, and the command table with the menu states computed
 * from a context. Each test builds its inputs directly and checks the returned values; only the
 * new-folder and rename tests touch the file system, inside temporary folders. Command
 * availability is shared state: the last test sets it for the commands it checks and puts Select
 * All back after turning it off.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/frame/status_text.h"
#include "app/settings/settings.h"
#include "browser/browser_commands.h"
#include "browser/browser_window_model.h"
#include "os/paths.h"
#include "support/test_support.h"

namespace lmx {
namespace {

using test::TempDir;

// Fixture that registers the browser texts before each test, so each test starts with them in
// place whatever order gtest runs the tests in.
class BrowserModel : public ::testing::Test {
 protected:
  void SetUp() override { RegisterBrowserTexts(); }
};

// Input for a w-by-h window with fixed bar heights: toolbar 30, status bar 20, history bar 24.
// Ratios and visibility flags keep BrowserLayoutInput's defaults.
BrowserLayoutInput Input(int w, int h) {
  BrowserLayoutInput in;
  in.width = w;
  in.height = h;
  in.toolbarHeight = 30;
  in.statusBarHeight = 20;
  in.historyBarHeight = 24;
  return in;
}

TEST_F(BrowserModel, LayoutPlacesPanesByTheRatios) {
  // Defaults: the left column takes 30 % of the width, its tree 70 % of the height.
  BrowserLayout l = ComputeBrowserLayout(Input(1000, 800));
  EXPECT_EQ(l.toolbar, (BrowserRect{0, 0, 1000, 30}));
  EXPECT_EQ(l.statusBar, (BrowserRect{0, 780, 1000, 800}));
  // The band is the space between the toolbar's bottom (30) and the status bar's top (800 - 20 =
  // 780).
  EXPECT_EQ(l.bandTop, 30);
  EXPECT_EQ(l.bandBottom, 780);
  EXPECT_EQ(l.verticalBar, (BrowserRect{299, 30, 303, 780}));  // 1000 * 9830 / 32768
  EXPECT_EQ(l.tree, (BrowserRect{0, 30, 299, 559}));            // 800 * 22937 / 32768
  // Both bars are 4 pixels thick: the vertical one runs from 299 to 303, the horizontal one from
  // 559 to 563. The preview fills the rest of the left column down to the band bottom.
  EXPECT_EQ(l.horizontalBar, (BrowserRect{0, 559, 299, 563}));
  EXPECT_EQ(l.preview, (BrowserRect{0, 563, 299, 780}));
  // The history bar spans the right column, 24 high from the band top; the list takes everything
  // below it.
  EXPECT_EQ(l.historyBar, (BrowserRect{303, 30, 1000, 54}));
  EXPECT_EQ(l.list, (BrowserRect{303, 54, 1000, 780}));

  // The toolbar at the bottom sits above the status bar.
  BrowserLayoutInput in = Input(1000, 800);
  in.toolbarAtBottom = true;
  l = ComputeBrowserLayout(in);
  // With the toolbar at the bottom, 780 - 30 = 750 is its top and also the band bottom, and the
  // band starts at 0.
  EXPECT_EQ(l.toolbar, (BrowserRect{0, 750, 1000, 780}));
  EXPECT_EQ(l.bandTop, 0);
  EXPECT_EQ(l.bandBottom, 750);
}

TEST_F(BrowserModel, LayoutLimitsAndHiddenPanes) {
  struct Case {
    int32_t vertical, horizontal;
    bool tree, preview;
    int barX;     // left edge of the vertical bar (-1: no bar)
    int barY;     // top of the horizontal bar (-1: no bar)
    // Left edge of the list: 4 pixels past the vertical bar's left edge, or 0 when there is no
    // bar.
    int listLeft;
  };
  const Case cases[] = {
      {0, 0, true, true, 99, 30 + 74, 103},              // both at their 10 % limits (of W; of the band)
      {40000, 40000, true, true, 899, 30 + 674, 903},    // above 32768 reads as 32768, then the 90 % limit
      {16384, 16384, false, true, 500, -1, 504},         // no tree: the preview fills the column
      {16384, 16384, true, false, 500, -1, 504},         // no preview: the tree fills the column
      {16384, 16384, false, false, -1, -1, 0},           // neither: the list takes the whole width
  };
  for (const Case& c : cases) {
    BrowserLayoutInput in = Input(1000, 800);
    in.verticalRatio = c.vertical;
    in.horizontalRatio = c.horizontal;
    in.treeVisible = c.tree;
    in.previewExists = c.preview;
    const BrowserLayout l = ComputeBrowserLayout(in);
    SCOPED_TRACE(testing::Message() << c.vertical << " " << c.tree << c.preview);
    // When no bar is expected, the actual position is not checked: both sides are -1.
    EXPECT_EQ(c.barX < 0 ? -1 : l.verticalBar.left, c.barX);
    // An empty horizontal bar counts as -1, so the rows without a tree or without a preview check
    // that no bar is placed.
    EXPECT_EQ(l.horizontalBar.empty() ? -1 : l.horizontalBar.top, c.barY);
    EXPECT_EQ(l.list.left, c.listLeft);
    EXPECT_EQ(l.list.right, 1000);
    if (c.tree && !c.preview) {
      EXPECT_EQ(l.tree.bottom, l.bandBottom);
    }
    if (!c.tree && c.preview) {
      EXPECT_EQ(l.preview.top, l.bandTop);
    }
    EXPECT_EQ(l.tree.empty(), !c.tree);
    EXPECT_EQ(l.preview.empty(), !c.preview);
  }
  // Ratios are clamped to the range 0 to 32768.
  EXPECT_EQ(ClampSplitterRatio(40000), 32768);
  EXPECT_EQ(ClampSplitterRatio(-5), 0);
  // The drag position is turned into 1/32768ths of the extent: 300 * 32768 / 1000 = 9830.4, which
  // gives 9830. A drag past the extent clamps to 32768, and an extent of 0 gives 0.
  EXPECT_EQ(SplitterRatioFromDrag(300, 1000), 9830);
  EXPECT_EQ(SplitterRatioFromDrag(500, 1000), 16384);
  EXPECT_EQ(SplitterRatioFromDrag(2000, 1000), 32768);
  EXPECT_EQ(SplitterRatioFromDrag(10, 0), 0);
  // A tiny window never gives negative sizes.
  const BrowserLayout tiny = ComputeBrowserLayout(Input(3, 10));
  EXPECT_GE(tiny.list.width(), 0);
  EXPECT_GE(tiny.list.height(), 0);
}

TEST_F(BrowserModel, ColumnClicksSortAndDetailsLayout) {
  // Dimensions twice: ascending, then descending; File name then: ascending.
  SortChoice s = SortAfterColumnClick(1, 1, false);
  EXPECT_EQ(s.method, 5);
  EXPECT_FALSE(s.descending);
  // Clicking the column of the current method flips the direction.
  s = SortAfterColumnClick(1, s.method, s.descending);
  EXPECT_TRUE(s.descending);
  s = SortAfterColumnClick(1, s.method, s.descending);
  EXPECT_FALSE(s.descending);  // a third click turns it back
  s = SortAfterColumnClick(1, 5, true);
  // From method 5 descending, a click on column 0 selects method 1 and starts ascending again.
  s = SortAfterColumnClick(0, s.method, s.descending);
  EXPECT_EQ(s.method, 1);
  EXPECT_FALSE(s.descending);
  EXPECT_EQ(ColumnOfSortMethod(3), 3);
  EXPECT_EQ(ColumnOfSortMethod(2), -1);  // extension has no column

  IntQuad idx, wid;
  // With default-constructed quads, each width takes its default: 140, 120, 80, 160.
  EXPECT_EQ(DetailsLayoutFrom(idx, wid).widths, (std::array<int, 4>{140, 120, 80, 160}));
  idx = {{3, 0, 1, 2}, true};
  wid = {{0x10064, 50, 0, 70}, true};  // only the low 16 bits count; 0 keeps the default
  DetailsLayout d = DetailsLayoutFrom(idx, wid);
  EXPECT_EQ(d.order, (std::array<int, 4>{3, 0, 1, 2}));
  // 0x10064 keeps only its low 16 bits, 0x64 = 100; the 0 in the third slot falls back to the
  // default 80.
  EXPECT_EQ(d.widths, (std::array<int, 4>{100, 50, 80, 70}));
  // Orders that are not a permutation of 0 to 3 (an out-of-range 4, a repeated 1, a negative -1)
  // fall back to 0, 1, 2, 3.
  for (IntQuad bad : {IntQuad{{0, 1, 2, 4}, true}, IntQuad{{0, 1, 1, 2}, true}, IntQuad{{-1, 1, 2, 3}, true}})
    EXPECT_EQ(DetailsLayoutFrom(bad, wid).order, (std::array<int, 4>{0, 1, 2, 3}));
  IntQuad outIdx, outWid;
  // StoreDetailsLayout writes what DetailsLayoutFrom reads, so a round trip keeps both the order
  // and the widths.
  StoreDetailsLayout(d, &outIdx, &outWid);
  EXPECT_EQ(DetailsLayoutFrom(outIdx, outWid).order, d.order);
  EXPECT_EQ(DetailsLayoutFrom(outIdx, outWid).widths, d.widths);

  // Sort mark: 6 x 3 at 96 dpi, 10 after the text or before it.
  EXPECT_EQ(SortMarkRect({100, 0, 240, 20}, 50, false, 96), (BrowserRect{160, 8, 166, 11}));
  EXPECT_EQ(SortMarkRect({100, 0, 240, 20}, 50, true, 96), (BrowserRect{174, 8, 180, 11}));
  EXPECT_EQ(SortMarkRect({0, 0, 200, 40}, 0, false, 192), (BrowserRect{20, 17, 32, 23}));
}

TEST_F(BrowserModel, CellStatusAndTipTexts) {
  FileListItem item;
  item.attributes = kItemFileSystem | kItemStream;
  item.fullPath = "/p/a.png";
  item.displayName = "a.png";
  // Without image dimensions or a write time, both texts are empty rather than zeros.
  EXPECT_EQ(DimensionsText(item), "");
  EXPECT_EQ(DateTimeText(item), "");
  item.imageWidth = 640;
  item.imageHeight = 480;
  item.bitsPerPixel = 24;
  item.fileSize = 2048;
  EXPECT_EQ(DimensionsText(item), "640 x 480 x 24 BPP");
  EXPECT_EQ(CellText(item, 2), FormatFileSize(2048));
  item.bitsPerPixel = 0;
  // A bit depth of 0 drops the "BPP" suffix but still shows the 0.
  EXPECT_EQ(DimensionsText(item), "640 x 480 x 0");
  item.lastWriteTime = FileTimeFromUnix(1700000000, 0);
  // Only non-emptiness is checked, which leaves the formatted date itself unpinned.
  EXPECT_FALSE(DateTimeText(item).empty());
  const std::string tip = InformationTip(item);
  // rfind with position 0 is a prefix test: the tip starts with the path line and then the
  // dimensions line.
  EXPECT_EQ(tip.rfind("/p/a.png\n640 x 480 x 0\n", 0), 0u) << tip;
  EXPECT_EQ(tip.back(), '\n');
  FileListItem folder;
  folder.attributes = kItemFolder;
  EXPECT_EQ(FileSizeText(folder), "");
  // A folder has no size text and no tip at all.
  EXPECT_EQ(InformationTip(folder), "");

  // "Object" stays singular for both 0 and 1. In these cases the second count appears only when it
  // is not zero.
  EXPECT_EQ(BrowserStatusText(0, 0), "0 Object");
  EXPECT_EQ(BrowserStatusText(1, 0), "1 Object");
  EXPECT_EQ(BrowserStatusText(12, 1), "12 Objects / 1 Object");
  EXPECT_EQ(BrowserStatusText(1234, 3), GroupDigits(1234) + " Objects / 3 Objects");
  EXPECT_EQ(BrowserTitle("Lumorex", "/home/u"), "Lumorex Browser - [/home/u]");
  // Every part is quoted, the program name included, so paths with spaces stay single arguments.
  EXPECT_EQ(ToolCommandLine("Lumorex", {"/a b.png", "/c.gif"}), "\"Lumorex\" \"/a b.png\" \"/c.gif\"");
  EXPECT_EQ(ViewTypeOfCommand(kCmdDetails), kViewDetails);
  // A sort command is not a view command, so it maps to -1.
  EXPECT_EQ(ViewTypeOfCommand(kCmdSortByName), -1);
  EXPECT_EQ(CommandOfViewType(7), kCmdThumbnails);
}

TEST_F(BrowserModel, NewFolderNumbering) {
  TempDir dir;
  // In an empty folder the bare name is used without a number.
  EXPECT_EQ(CreateNewFolder(dir.path()), dir.file("New folder"));
  // The bare name and number 2 are taken (number 2 by a file): number 3.
  ASSERT_TRUE(test::WriteFileBytes(dir.file("New folder (2)"), {1}));
  EXPECT_EQ(CreateNewFolder(dir.path()), dir.file("New folder (3)"));
  EXPECT_EQ(CreateNewFolder(dir.path()), dir.file("New folder (4)"));
  // The number is appended to the folder path as given, so "/x/" keeps its single slash.
  EXPECT_EQ(NewFolderName("/x/", 100), "/x/New folder (100)");
  // After number 100 nothing is created.
  TempDir full;
  // Takes every name from 1 to 100 so that no numbered name is left free.
  for (int n = 1; n <= 100; ++n) ::mkdir(NewFolderName(full.path(), n).c_str(), 0755);
  int error = 0;
  EXPECT_EQ(CreateNewFolder(full.path(), &error), "");
  EXPECT_EQ(error, EEXIST);
  // Number 101 is never tried: the search gives up after 100.
  EXPECT_NE(::access(NewFolderName(full.path(), 101).c_str(), F_OK), 0);
  // A folder that cannot be written stops at once.
  EXPECT_EQ(CreateNewFolder(dir.file("missing/deeper"), &error), "");
  EXPECT_EQ(error, ENOENT);
}

TEST_F(BrowserModel, RenameKeepsAHiddenExtensionAndRefusesBadNames) {
  struct Case {
    const char* display;
    const char* typed;
    const char* result;  // "" refused
  };
  const Case cases[] = {
      {"IMG_1", "holiday", "/p/holiday.jpg"},        // extension hidden: kept
      {"IMG_1.jpg", "holiday", "/p/holiday"},        // shown: the typed name stands
      {"IMG_1.jpg", "holiday.png", "/p/holiday.png"},
      {"IMG_1", "a/b", ""}, {"IMG_1", "..", ""}, {"IMG_1", "", ""}, {"IMG_1", ".", ""},
  };
  // RenamedPath works on strings alone. It keeps the old extension only when the display name hid
  // it, and refuses separators, "." and "..", and an empty name.
  for (const Case& c : cases) EXPECT_EQ(RenamedPath("/p/IMG_1.jpg", c.display, c.typed), c.result) << c.typed;

  TempDir dir;
  ASSERT_TRUE(test::WriteFileBytes(dir.file("a.jpg"), {1}));
  ASSERT_TRUE(test::WriteFileBytes(dir.file("b.jpg"), {2}));
  std::string renamed;
  EXPECT_EQ(RenameItem(dir.file("a.jpg"), "a", "b", &renamed), EEXIST);  // never replaces
  EXPECT_EQ(test::ReadFileBytes(dir.file("b.jpg")), std::vector<uint8_t>{2});
  // A typed name containing a separator is refused with EINVAL before anything moves.
  EXPECT_EQ(RenameItem(dir.file("a.jpg"), "a", "../escape", &renamed), EINVAL);
  // The display name "a" hides ".jpg", so typing "c" gives c.jpg.
  EXPECT_EQ(RenameItem(dir.file("a.jpg"), "a", "c", &renamed), 0);
  EXPECT_EQ(renamed, dir.file("c.jpg"));
  EXPECT_EQ(test::ReadFileBytes(dir.file("c.jpg")), std::vector<uint8_t>{1});
}

TEST_F(BrowserModel, CopyTargetHistory) {
  std::vector<std::string> f = {"/a/photos", "/b", "/A/PHOTOS/old"};
  InsertCopyTarget(f, "/a/Photos");  // removes the first entry beginning with it, ignoring case
  EXPECT_EQ(f, (std::vector<std::string>{"/a/Photos", "/b", "/A/PHOTOS/old"}));
  // Twelve more inserts onto three entries: the list is capped at 10, with the newest first.
  for (int i = 0; i < 12; ++i) InsertCopyTarget(f, "/n" + std::to_string(i));
  EXPECT_EQ(f.size(), 10u);
  EXPECT_EQ(f.front(), "/n11");
}

TEST_F(BrowserModel, OpenDecision) {
  FileListItem image, archive, folder, parent, other;
  image.kindFlags = kKindReadable;
  archive.kindFlags = kKindReadable | kKindArchive;
  folder.attributes = kItemFolder;
  parent.attributes = kItemFolder;
  parent.kindFlags = kKindParent;
  // An empty selection does nothing.
  EXPECT_EQ(DecideOpen({}), OpenAction::None);
  EXPECT_EQ(DecideOpen({&image}), OpenAction::OpenInViewer);
  EXPECT_EQ(DecideOpen({&archive}), OpenAction::EnterArchive);
  EXPECT_EQ(DecideOpen({&folder}), OpenAction::Navigate);
  EXPECT_EQ(DecideOpen({&parent}), OpenAction::ParentFolder);
  EXPECT_EQ(DecideOpen({&other}), OpenAction::ShellOpen);
  // Two items of any kinds start a slide show.
  EXPECT_EQ(DecideOpen({&image, &folder}), OpenAction::SlideShow);
}

TEST_F(BrowserModel, ClipboardPayloadsRoundTrip) {
  const std::vector<std::string> paths = {"/home/u/a b.png", "/home/u/100%é#.jpg"};
  const ClipboardPayload cut = BuildClipboardPayload(paths, true);
  // A space becomes %20, '%' becomes %25, é's two UTF-8 bytes become %C3%A9 and '#' becomes %23.
  // Each URI ends with CRLF.
  EXPECT_EQ(cut.uriList, "file:///home/u/a%20b.png\r\nfile:///home/u/100%25%C3%A9%23.jpg\r\n");
  // The verb line comes first, then the URIs joined by LF, with no trailing newline.
  EXPECT_EQ(cut.gnomeFiles, "cut\nfile:///home/u/a%20b.png\nfile:///home/u/100%25%C3%A9%23.jpg");
  EXPECT_EQ(cut.kdeCut, "1");
  // Plain text keeps the raw paths joined by CRLF, with no trailing separator.
  EXPECT_EQ(cut.plainText, "/home/u/a b.png\r\n/home/u/100%é#.jpg");
  const ClipboardPayload copy = BuildClipboardPayload(paths, false);
  EXPECT_EQ(copy.gnomeFiles.substr(0, 5), "copy\n");
  EXPECT_EQ(copy.kdeCut, "0");

  // Parsing the program's own payload gives back the decoded paths and the cut as a move.
  ClipboardFiles f = ParseClipboardFiles(cut.uriList, cut.gnomeFiles, cut.kdeCut);
  EXPECT_EQ(f.paths, paths);
  EXPECT_TRUE(f.move);
  // Only a URI list (another program): the KDE mark decides.
  f = ParseClipboardFiles("# comment\r\nfile:///x/y\r\nhttp://host/z\r\n", "", "1");
  EXPECT_EQ(f.paths, std::vector<std::string>{"/x/y"});
  EXPECT_TRUE(f.move);
  // A "localhost" host is accepted. With no GNOME list and no KDE mark, the files are copied.
  f = ParseClipboardFiles("file://localhost/x/y\n", "", "");
  EXPECT_EQ(f.paths, std::vector<std::string>{"/x/y"});
  EXPECT_FALSE(f.move);
  EXPECT_EQ(PathOfFileUri("file:///a%00b"), "");  // never a path with NUL
  // An incomplete escape is kept literally rather than refused.
  EXPECT_EQ(PathOfFileUri("file:///a%2"), "/a%2");
}

TEST_F(BrowserModel, DropEffects) {
  const std::vector<std::string> dragged = {"/d1/a.png", "/d1/sub"};
  struct Case {
    std::string target;
    bool same, ctrl, shift;
    DropEffect effect;
  };
  const Case cases[] = {
      {"/d2", true, false, false, DropEffect::Move},  {"/d2", true, true, false, DropEffect::Copy},
      {"/d2", false, false, false, DropEffect::Copy}, {"/d2", false, false, true, DropEffect::Move},
      {"/d1", true, false, false, DropEffect::None},  // the source folder itself
      {"/d1/sub", true, true, false, DropEffect::None},      // one of the dragged items
      {"/d1/sub/inner", true, false, false, DropEffect::None},  // inside a dragged folder
      {"/d1/subway", true, false, false, DropEffect::Move},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseDropEffect(dragged, c.target, c.same, c.ctrl, c.shift), c.effect) << c.target;
  // With nothing dragged there is no effect.
  EXPECT_EQ(ChooseDropEffect({}, "/d2", true, false, false), DropEffect::None);
}

TEST_F(BrowserModel, CommandTableAndMenuStates) {
  int count = 0;
  const BrowserCommandEntry* table = BrowserCommandTable(&count);
  ASSERT_EQ(count, kBrowserCommandCount);
  // Every pair is compared, so no command id may appear twice in the table.
  for (int i = 0; i < count; ++i)
    for (int j = i + 1; j < count; ++j) EXPECT_NE(table[i].command, table[j].command);
  EXPECT_EQ(FindBrowserCommand(kCmdMoveTo)->flags, 0x5u);
  EXPECT_EQ(FindBrowserCommand(kCmdSaveAs)->flags, 0x3u);
  EXPECT_EQ(FindBrowserCommand(kCmdSortByImageDimensions)->flags, 0x9u);
  EXPECT_EQ(FindBrowserCommand(kCmdNewFolder)->flags, 0x0u);
  // Zoom In is not a browser command, so the lookup finds nothing.
  EXPECT_EQ(FindBrowserCommand(kCmdZoomIn), nullptr);

  // The operations the checks below look at count as present.
  for (int id : {kCmdNewFolder, kCmdOpenSelected, kCmdOpenSelectedInFullScreen, kCmdCopyTo, kCmdMoveTo, kCmdCut,
                 kCmdCopy, kCmdPaste, kCmdDelete, kCmdRename, kCmdSaveAs, kCmdPrint, kCmdSlideShow,
                 kCmdForwardFolder, kCmdBackwardFolder, kCmdSelectAll, kCmdThumbnails, kCmdDetails,
                 kCmdSortByImageDimensions, kCmdShowHiddenFiles})
    SetCommandAvailable(id, true);

  BrowserMenuContext c;
  c.focus = BrowserFocus::List;
  c.shownFolderIsFileSystem = true;
  c.treeFolderIsFileSystem = true;
  c.viewType = kViewDetails;
  c.sortMethod = 5;
  c.showHiddenFiles = true;
  CommandStates s = ComputeBrowserMenuStates(c);
  EXPECT_TRUE(s.checked(kCmdDetails));
  EXPECT_FALSE(s.checked(kCmdThumbnails));
  EXPECT_TRUE(s.checked(kCmdSortByImageDimensions));
  EXPECT_TRUE(s.checked(kCmdShowHiddenFiles));
  EXPECT_FALSE(s.enabled(kCmdOpenSelected));  // nothing selected
  EXPECT_FALSE(s.enabled(kCmdCopy));
  EXPECT_FALSE(s.enabled(kCmdPaste));
  EXPECT_TRUE(s.enabled(kCmdNewFolder));
  EXPECT_TRUE(s.enabled(kCmdSelectAll));
  EXPECT_TRUE(s.enabled(kCmdSlideShow));

  // One readable item is selected, with copy and rename rights but no move or delete rights.
  c.selectedCount = c.selectedReadableCount = 1;
  c.selectedReadable = true;
  c.selectedAttributes = kItemCanCopy | kItemCanRename;
  c.clipboardHasFiles = true;
  c.canGoBackward = true;
  s = ComputeBrowserMenuStates(c);
  EXPECT_TRUE(s.enabled(kCmdOpenSelected));
  EXPECT_TRUE(s.enabled(kCmdCopy));
  EXPECT_TRUE(s.enabled(kCmdCopyTo));
  EXPECT_FALSE(s.enabled(kCmdCut));  // may not be moved
  EXPECT_FALSE(s.enabled(kCmdDelete));
  EXPECT_TRUE(s.enabled(kCmdRename));
  EXPECT_TRUE(s.enabled(kCmdPaste));
  EXPECT_TRUE(s.enabled(kCmdSaveAs));
  EXPECT_TRUE(s.enabled(kCmdBackwardFolder));
  EXPECT_FALSE(s.enabled(kCmdForwardFolder));

  // The parent entry, an archive or an item inside an archive.
  BrowserMenuContext p = c;
  p.selectedIsParent = true;
  s = ComputeBrowserMenuStates(p);
  EXPECT_FALSE(s.enabled(kCmdCopy));
  EXPECT_FALSE(s.enabled(kCmdRename));
  p = c;
  p.selectedInArchive = true;
  EXPECT_FALSE(ComputeBrowserMenuStates(p).enabled(kCmdRename));
  p = c;
  p.selectedIsArchive = true;
  s = ComputeBrowserMenuStates(p);
  EXPECT_FALSE(s.enabled(kCmdSaveAs));
  EXPECT_FALSE(s.enabled(kCmdPrint));

  // Tree focused: its folder's attributes count, the list's selection not.
  BrowserMenuContext t;
  t.focus = BrowserFocus::Tree;
  t.treeFolderIsFileSystem = true;
  t.treeFolderAttributes = kItemCanDelete | kItemCanMove;
  s = ComputeBrowserMenuStates(t);
  // With the tree focused, Open is enabled without any list selection, and the tree folder's
  // delete and move rights enable Delete and Cut.
  EXPECT_TRUE(s.enabled(kCmdOpenSelected));
  EXPECT_TRUE(s.enabled(kCmdDelete));
  EXPECT_TRUE(s.enabled(kCmdCut));
  EXPECT_FALSE(s.enabled(kCmdCopy));
  EXPECT_FALSE(s.enabled(kCmdSelectAll));
  EXPECT_FALSE(s.enabled(kCmdSaveAs));
  // An archive shown in the tree disables New Folder and Slide Show.
  t.treeFolderIsArchive = true;
  s = ComputeBrowserMenuStates(t);
  EXPECT_FALSE(s.enabled(kCmdNewFolder));
  EXPECT_FALSE(s.enabled(kCmdSlideShow));

  // An operation missing from the build is never enabled.
  SetCommandAvailable(kCmdSelectAll, false);
  EXPECT_FALSE(ComputeBrowserMenuStates(c).enabled(kCmdSelectAll));
  // Availability is global, so Select All is set back to available for the tests that follow.
  SetCommandAvailable(kCmdSelectAll, true);
}

}  // namespace
}  // namespace lmx
