/*
 * Keeps the browser's command table, where each command carries flag bits, and answers lookups
 * into it. SetBrowserCommandsAvailable marks the browser-owned table commands as present in the
 * registry. ComputeBrowserMenuStates reads that availability in its last pass, so marking has to
 * come first or those commands end up disabled. The menu computation starts every table command
 * enabled and unchecked, then sets checks from the context's settings and enables commands by
 * focus, selection and item attributes.
 */
#include "browser/browser_commands.h"

#include "browser/file_list.h"

namespace lmx {
namespace {

// Single-letter aliases of the four flag bits so each row fits on one line; a row's flags are
// their OR, e.g. M | R is 0x9.
constexpr uint32_t M = kBrowserMenuState, F = kBrowserRestoreFocus, V = kBrowserMoveTo, R = kBrowserReread;

// FindBrowserCommand searches these rows in order, so if a command were listed twice only its
// first row would ever be returned.
const BrowserCommandEntry kTable[] = {
    {kCmdNewFolder, 0}, {kCmdOpenSelected, 0}, {kCmdOpenSelectedInFullScreen, 0}, {kCmdOpen, 0},
    {kCmdOpenClipboard, 0}, {kCmdConfigureOpenWith, M}, {kCmdSaveAs, M | F},
    {kCmdWallpaperCentered, 0}, {kCmdWallpaperTiled, 0}, {kCmdWallpaperStretched, 0}, {kCmdPrint, 0},
    {kCmdImageInformation, 0}, {kCmdMetadataInformation, 0}, {kCmdLocationInformation, 0},
    {kCmdSelectTwainSource, M}, {kCmdAcquireTwainSource, M},
    {kCmdCopyTo, M}, {kCmdMoveTo, M | V}, {kCmdDelete, M}, {kCmdDeleteDirectly, M}, {kCmdRename, M},
    {kCmdProperties, M}, {kCmdExit, M}, {kCmdCut, M}, {kCmdCopy, M}, {kCmdPaste, M}, {kCmdSelectAll, M},
    {kCmdToolbar, M}, {kCmdFolderTree, M}, {kCmdFolderHistoryBar, M}, {kCmdPreview, M}, {kCmdStatusBar, M},
    {kCmdThumbnails, M}, {kCmdIcons, M}, {kCmdSmallIcons, M}, {kCmdList, M}, {kCmdDetails, M},
    {kCmdNoSort, M | R}, {kCmdSortByName, M | R}, {kCmdSortByExtension, M | R}, {kCmdSortByDate, M | R},
    {kCmdSortBySize, M | R}, {kCmdSortByImageDimensions, M | R}, {kCmdSortDescending, M | R},
    {kCmdShowSupportedFilesOnly, M | R}, {kCmdShowHiddenFiles, M | R}, {kCmdShowFolders, M | R},
    {kCmdShowTransparency, M | R},
    {kCmdParentFolder, M}, {kCmdForwardFolder, M}, {kCmdBackwardFolder, M}, {kCmdReread, M},
    {kCmdFocusToHistoryBar, M}, {kCmdPreferences, M | R},
    {kCmdLanguage, 0}, {kCmdFileAssociations, 0}, {kCmdShellExtension, 0},
    {kCmdBatchConversion, 0}, {kCmdSlideShow, 0}, {kCmdCaptureScreen, 0}, {kCmdAnimationEditor, 0},
    {kCmdJpegLosslessTransformation, 0}, {kCmdCreateMultiplePageImage, 0}, {kCmdCreatePanoramaImage, 0},
    {kCmdBatchRename, 0},
    {kCmdMinimizeWindow, M}, {kCmdMaximizeWindow, M}, {kCmdAlwaysOnTop, M}, {kCmdSaveWindowSizeAndPosition, M},
    {kCmdHelpIndex, M}, {kCmdConfiguredShortcuts, M}, {kCmdSupportedFileFormats, M}, {kCmdInstalledPlugins, M},
    {kCmdCommandLineParameters, M}, {kCmdVersionHistory, M}, {kCmdVisitWebsite, M}, {kCmdAbout, M},
    {kCmdProgram1, M}, {kCmdProgram2, M}, {kCmdProgram3, M}, {kCmdProgram4, M},
};
// Fails the build if a row is added or removed without changing kBrowserCommandCount, which
// BrowserCommandTable reports as the length.
static_assert(sizeof kTable / sizeof kTable[0] == kBrowserCommandCount);

}  // namespace

// Returns the static array itself, so the pointer stays valid for the whole program; a null count
// is allowed.
const BrowserCommandEntry* BrowserCommandTable(int* count) {
  if (count) *count = kBrowserCommandCount;
  return kTable;
}

// A linear search over the rows, returning a pointer into the static table or null.
const BrowserCommandEntry* FindBrowserCommand(int command) {
  for (const BrowserCommandEntry& e : kTable)
    if (e.command == command) return &e;
  return nullptr;
}

// Only commands whose registry record exists and names the browser as owner are marked; other rows
// are left untouched. kCmdBrowse is not a row but is marked as well.
void SetBrowserCommandsAvailable() {
  for (const BrowserCommandEntry& e : kTable) {
    const CommandInfo* info = FindCommand(e.command);
    if (info && info->owner == kOwnerBrowser) SetCommandAvailable(e.command, true);
  }
  SetCommandAvailable(kCmdBrowse, true);
}

// A function-local static built once; the count comes from the array size, so adding a row needs
// no other change.
const ShortcutRecord* BrowserDefaultShortcuts(int* count) {
  constexpr uint16_t S = kShortcutShift, C = kShortcutControl, A = kShortcutAlt;
  static const ShortcutRecord table[] = {
      {13, 0, kCmdOpenSelected},      {13, A, kCmdOpenSelectedInFullScreen}, {'O', C, kCmdOpen},
      {'N', C | S, kCmdNewFolder},    {46, 0, kCmdDelete},                   {46, S, kCmdDeleteDirectly},
      {113, 0, kCmdRename},           {'X', C, kCmdCut},                     {'C', C, kCmdCopy},
      {'V', C, kCmdPaste},            {'A', C, kCmdSelectAll},               {116, 0, kCmdReread},
      {8, 0, kCmdParentFolder},       {37, A, kCmdBackwardFolder},           {39, A, kCmdForwardFolder},
      {'D', A, kCmdFocusToHistoryBar}, {'W', C, kCmdSlideShow},              {'S', C, kCmdSaveAs},
      {'Q', C, kCmdExit},             {'P', C, kCmdPrint},
  };
  if (count) *count = static_cast<int>(sizeof table / sizeof table[0]);
  return table;
}

CommandStates ComputeBrowserMenuStates(const BrowserMenuContext& c) {
  // Commands that no rule below touches keep this enabled, unchecked start.
  CommandStates s;
  for (const BrowserCommandEntry& e : kTable) s.set(e.command, true, false);
  // en changes only the enabled state and chk only the checked state, each keeping whatever the
  // other already is in s.
  auto en = [&s](int id, bool on) { s.set(id, on, s.checked(id)); };
  auto chk = [&s](int id, bool on) { s.set(id, s.enabled(id), on); };

  // Focus holds one enum value, so tree and list are never both true; with the history bar or
  // another control focused, every rule that needs either is off.
  const bool tree = c.focus == BrowserFocus::Tree, list = c.focus == BrowserFocus::List;
  const bool selected = c.selectedCount > 0;
  const bool treeFs = tree && c.treeFolderIsFileSystem;
  // The list condition of Properties: a file-system folder shown and a
  // selected item that is neither the parent entry nor inside an archive.
  const bool listItem = list && c.shownFolderIsFileSystem && selected && !c.selectedIsParent && !c.selectedInArchive;
  // For example, with the list focused and one ordinary file selected whose selectedAttributes
  // hold kItemCanCopy but not kItemCanMove, Copy is enabled and Cut is not.
  auto treeOr = [&](uint32_t attribute) {
    return (treeFs && (c.treeFolderAttributes & attribute)) || (listItem && (c.selectedAttributes & attribute));
  };

  chk(kCmdToolbar, c.toolbarShown);
  chk(kCmdFolderTree, c.treeShown);
  chk(kCmdFolderHistoryBar, c.historyBarShown);
  chk(kCmdPreview, c.previewShown);
  chk(kCmdStatusBar, c.statusBarShown);
  // Treats the five view commands as consecutive ids, so view type v checks kCmdThumbnails + v; a
  // viewType outside 0..4 checks none of them.
  for (int v = 0; v < 5; ++v) chk(kCmdThumbnails + v, c.viewType == v);
  for (int id : {kCmdNoSort, kCmdSortByName, kCmdSortByExtension, kCmdSortByDate, kCmdSortBySize,
                 kCmdSortByImageDimensions})
    chk(id, SortMethodOfCommand(id, true) == c.sortMethod);
  chk(kCmdSortDescending, c.sortDescending);
  chk(kCmdShowSupportedFilesOnly, c.supportedFilesOnly);
  chk(kCmdShowHiddenFiles, c.showHiddenFiles);
  chk(kCmdShowTransparency, c.showTransparency);
  chk(kCmdShowFolders, c.showFolders);
  chk(kCmdAlwaysOnTop, c.alwaysOnTop);

  en(kCmdOpenSelected, tree || (list && selected));
  en(kCmdOpenSelectedInFullScreen, tree || (list && selected));
  en(kCmdProperties, treeFs || listItem);
  // Looks only at the tree's folder, whichever control has the focus.
  en(kCmdNewFolder, c.treeFolderIsFileSystem && !c.treeFolderIsArchive);
  en(kCmdCopyTo, treeOr(kItemCanCopy));
  en(kCmdCopy, treeOr(kItemCanCopy));
  en(kCmdMoveTo, treeOr(kItemCanMove));
  en(kCmdCut, treeOr(kItemCanMove));
  en(kCmdDelete, treeOr(kItemCanDelete));
  en(kCmdDeleteDirectly, treeOr(kItemCanDelete));
  en(kCmdRename, treeOr(kItemCanRename));

  // These look at the first selected item only, while the wallpaper rules need exactly one
  // selected item and it readable.
  const bool readable = list && selected && c.selectedReadable;
  en(kCmdSaveAs, readable && !c.selectedIsArchive);
  en(kCmdPrint, readable && !c.selectedIsArchive);
  en(kCmdImageInformation, readable);
  en(kCmdMetadataInformation, list && selected && (c.selectedHasExif || c.selectedHasIptc || c.selectedIsDicom));
  en(kCmdLocationInformation, list && selected && c.selectedHasExif);
  for (int id : {kCmdWallpaperCentered, kCmdWallpaperTiled, kCmdWallpaperStretched})
    en(id, list && c.selectedCount == 1 && c.selectedReadableCount == 1);
  en(kCmdOpenClipboard, c.clipboardHasBitmap);
  en(kCmdPaste, c.clipboardHasFiles);
  en(kCmdSelectAll, list);
  en(kCmdForwardFolder, c.canGoForward);
  en(kCmdBackwardFolder, c.canGoBackward);
  // List focus alone is enough, even with nothing selected.
  en(kCmdSlideShow, list || (treeFs && !c.treeFolderIsArchive));
  for (int n = 0; n < 4; ++n) en(kCmdProgram1 + n, c.programConfigured[n] && list && selected);

  // Operations this build does not have are never offered.
  for (const BrowserCommandEntry& e : kTable)
    if (FindCommand(e.command) && !CommandAvailable(e.command)) en(e.command, false);
  // The availability pass runs after every rule and overrides them; a command with no registry
  // record is skipped and keeps its computed state.
  return s;
}

}  // namespace lmx
