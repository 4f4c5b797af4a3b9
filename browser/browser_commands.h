// The browser's own command table (command and flags) and the rules that
// enable and check its menu items.
#pragma once

#include <cstdint>

#include "app/commands/commands.h"
#include "app/settings/settings_records.h"

namespace lmx {

// Flags of a browser command.
constexpr uint32_t kBrowserMenuState = 0x1;     // recompute the menu state after success
constexpr uint32_t kBrowserRestoreFocus = 0x2;  // give the focus back to the control that had it
constexpr uint32_t kBrowserMoveTo = 0x4;        // set on Move to
constexpr uint32_t kBrowserReread = 0x8;        // read the folder again after success

struct BrowserCommandEntry {
  int command;
  uint32_t flags;
};

constexpr int kBrowserCommandCount = 81;  // every command the browser handles itself
// The table, in menu order.
const BrowserCommandEntry* BrowserCommandTable(int* count);
// The entry of a command, or null (plug-in commands are not in it).
const BrowserCommandEntry* FindBrowserCommand(int command);

// Marks the commands the browser window carries out as present in this
// build (the windowed program calls it once; the command-line tool has no
// browser).
void SetBrowserCommandsAvailable();

// The browser's default shortcuts (used while [BrowserShortcut] is empty).
const ShortcutRecord* BrowserDefaultShortcuts(int* count);

// Which control has the keyboard focus.
enum class BrowserFocus { Other, Tree, List, HistoryBar };

// What the menu rules look at.
struct BrowserMenuContext {
  BrowserFocus focus = BrowserFocus::Other;
  // The tree's folder (drop-highlighted or caret item).
  bool treeFolderIsFileSystem = false;
  bool treeFolderIsArchive = false;
  uint32_t treeFolderAttributes = 0;  // kItemCan... bits
  // The list.
  bool shownFolderIsFileSystem = false;  // the folder shown is a file-system folder (not inside an archive)
  int selectedCount = 0;
  int selectedReadableCount = 0;
  // The first selected item.
  bool selectedIsParent = false;
  bool selectedInArchive = false;
  bool selectedReadable = false;
  bool selectedIsArchive = false;
  bool selectedHasExif = false;
  bool selectedHasIptc = false;
  bool selectedIsDicom = false;
  uint32_t selectedAttributes = 0;
  // Clipboard.
  bool clipboardHasBitmap = false;
  bool clipboardHasFiles = false;
  // History bar.
  bool canGoForward = false;
  bool canGoBackward = false;
  // Visibility and settings.
  bool toolbarShown = true, treeShown = true, historyBarShown = true, previewShown = true, statusBarShown = true;
  int viewType = 0;
  int sortMethod = 1;
  bool sortDescending = false;
  bool supportedFilesOnly = true, showHiddenFiles = false, showTransparency = true, showFolders = true;
  bool alwaysOnTop = false;
  bool programConfigured[4] = {false, false, false, false};
};

// Enabled and checked states of the browser's commands.  Commands without
// a rule are enabled; commands whose operation is not in this build are
// disabled.
CommandStates ComputeBrowserMenuStates(const BrowserMenuContext& c);

}  // namespace lmx
