// Viewer commands: identifiers and their metadata, the argument block, the
// command flags and post-actions, the enabled and checked states computed
// from a description of the document, and the dispatcher that runs a command
// (refusal of disabled commands, two-phase commands through the message
// queue, the undo step, the post-actions).  Plain C++: the document supplies
// a CommandTarget, the Qt shell a CommandDialogs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/commands/prompt.h"
#include "app/commands/window_host.h"
#include "os/message_queue.h"

namespace lmx {

struct ImageRecord;
struct CommandLineHelp;
struct UndoStep;

// --- identifier ranges ---
constexpr int kFirstCommandId = 40001;
constexpr int kLastCommandId = 40175;
constexpr int kCommandIdCount = kLastCommandId - kFirstCommandId + 1;  // pictures in the command bitmap
constexpr int kFirstGroupId = 30001;
constexpr int kLastGroupId = 30040;
constexpr int kFirstRecentFileId = 39700;
constexpr int kLastRecentFileId = 39731;

enum CommandId : int {
  kCmdCopy = 40001,
  kCmdSaveAs = 40002,
  kCmdExtractCurrentFrame = 40003,
  kCmdExtractAllFrames = 40004,
  kCmdSlideShow = 40005,
  kCmdImageInformation = 40006,
  kCmdVerticalFlip = 40007,
  kCmdHorizontalFlip = 40008,
  kCmdGrayscale = 40009,
  kCmdNegative = 40010,
  kCmdChangeColorDepth = 40011,
  kCmdRgbToBgr = 40012,
  kCmdRgbToRbg = 40013,
  kCmdRgbToGrb = 40014,
  kCmdRgbToBrg = 40015,
  kCmdRgbToGbr = 40016,
  kCmdRotateLeft = 40017,
  kCmdRotateRight = 40018,
  kCmdRotate180Degrees = 40019,
  kCmdWallpaperCentered = 40020,
  kCmdWallpaperTiled = 40021,
  kCmdWallpaperStretched = 40022,
  kCmdEditPalette = 40023,
  kCmdPreferences = 40024,
  kCmdAbout = 40025,
  kCmdPause = 40026,
  kCmdNextFrame = 40027,
  kCmdShowTransparency = 40028,
  kCmdStatusBar = 40029,
  kCmdNext = 40030,
  kCmdPrevious = 40031,
  kCmdTiledView = 40032,
  kCmdExit = 40033,
  kCmdZoomIn = 40034,
  kCmdZoomOut = 40035,
  kCmdOpen = 40036,
  kCmdFitBiggerImageToWindowSize = 40037,
  kCmdExportPalette = 40038,
  kCmdFilter = 40039,
  kCmdInstalledPlugins = 40040,
  kCmdNextPage = 40041,
  kCmdPreviousPage = 40042,
  kCmdFirstPage = 40043,
  kCmdLastPage = 40044,
  kCmdFullScreen = 40045,
  kCmdRotateFree = 40046,
  kCmdZoomTo100 = 40047,
  kCmdReopen = 40048,
  kCmdDelete = 40049,
  kCmdPaste = 40050,
  kCmdMetadataInformation = 40051,
  kCmdDeleteDirectly = 40052,
  kCmdScrollUp = 40053,
  kCmdScrollDown = 40054,
  kCmdScrollLeft = 40055,
  kCmdScrollRight = 40056,
  kCmdScrollPageUp = 40057,
  kCmdScrollPageDown = 40058,
  kCmdScrollPageLeft = 40059,
  kCmdScrollPageRight = 40060,
  kCmdContextMenu = 40061,
  kCmdSetTransparency = 40062,
  kCmdToolbar = 40064,
  kCmdImportPalette = 40065,
  kCmdClose = 40066,
  kCmdSave = 40067,
  kCmdEmptyClipboard = 40068,
  kCmdAlwaysOnTop = 40069,
  kCmdBrowse = 40070,
  kCmdSupportedFileFormats = 40071,
  kCmdMinimizeWindow = 40072,
  kCmdMaximizeWindow = 40073,
  kCmdResize = 40074,
  kCmdPrint = 40075,
  kCmdHelpIndex = 40076,
  kCmdCopyTo = 40077,
  kCmdMoveTo = 40078,
  kCmdUseAntiAliasing = 40079,
  kCmdSaveWindowSizeAndPosition = 40080,
  kCmdPreviousFrame = 40081,
  kCmdRename = 40082,
  kCmdCreateMultiplePageImage = 40083,
  kCmdParentFolder = 40084,
  kCmdReread = 40085,
  kCmdFolderHistoryBar = 40086,
  kCmdShowSupportedFilesOnly = 40087,
  kCmdLockZoom = 40088,
  kCmdSelectAll = 40089,
  kCmdNextMouseMode = 40090,
  kCmdPreviousMouseMode = 40091,
  kCmdConfigureOpenWith = 40092,
  kCmdProgram1 = 40093,
  kCmdProgram2 = 40094,
  kCmdProgram3 = 40095,
  kCmdProgram4 = 40096,
  kCmdFolderTree = 40097,
  kCmdProperties = 40098,
  kCmdFirst = 40099,
  kCmdLast = 40100,
  kCmdSelectTwainSource = 40101,
  kCmdAcquireTwainSource = 40102,
  kCmdCut = 40103,
  kCmdBatchConversion = 40104,
  kCmdLicense = 40105,
  kCmdCommandLineParameters = 40106,
  kCmdLanguage = 40107,
  kCmdFileAssociations = 40108,
  kCmdUndo = 40109,
  kCmdRedo = 40110,
  kCmdCommandHistory = 40111,
  kCmdConfiguredShortcuts = 40112,
  kCmdCaptureScreen = 40114,
  kCmdDontFitImage = 40115,
  kCmdReduceImageIfLargerThanWindow = 40116,
  kCmdAlwaysFitImageToWindowSize = 40117,
  kCmdVersionHistory = 40118,
  kCmdExtractCurrentPage = 40119,
  kCmdExtractAllPages = 40120,
  kCmdCrop = 40121,
  kCmdShellExtension = 40122,
  kCmdOpenSelected = 40123,
  kCmdPreview = 40124,
  kCmdThumbnails = 40125,
  kCmdIcons = 40126,
  kCmdSmallIcons = 40127,
  kCmdList = 40128,
  kCmdDetails = 40129,
  kCmdCheckForUpdate = 40130,
  kCmdVisitWebsite = 40131,
  kCmdOpenClipboard = 40132,
  kCmdShowHiddenFiles = 40133,
  kCmdNoSort = 40134,
  kCmdSortByName = 40135,
  kCmdSortByExtension = 40136,
  kCmdSortByDate = 40137,
  kCmdSortBySize = 40138,
  kCmdSortDescending = 40139,
  kCmdNewFolder = 40140,
  kCmdOpenSelectedInFullScreen = 40141,
  kCmdSortByImageDimensions = 40142,
  kCmdFocusToHistoryBar = 40143,
  kCmdNew = 40144,
  kCmdAnimationEditor = 40145,
  kCmdInsertFrame = 40146,
  kCmdDeleteFrame = 40147,
  kCmdFocusToNextFrame = 40148,
  kCmdFocusToPreviousFrame = 40149,
  kCmdSelectFrame = 40150,
  kCmdFrameProperties = 40151,
  kCmdSaveFrameAs = 40152,
  kCmdPlay = 40153,
  kCmdFocusToNextPage = 40154,
  kCmdFocusToPreviousPage = 40155,
  kCmdFocusToLastFrame = 40156,
  kCmdFocusToFirstFrame = 40157,
  kCmdAnimationProperties = 40158,
  kCmdShowFolders = 40159,
  kCmdJpegLosslessTransformation = 40160,
  kCmdPageNavigator = 40161,
  kCmdBatchRename = 40162,
  kCmdLocationInformation = 40163,
  kCmdForwardFolder = 40164,
  kCmdBackwardFolder = 40165,
  kCmdCredits = 40166,
  kCmdCreatePanoramaImage = 40167,
  kCmdZoomToDesktop = 40168,
  kCmdSaveSelectionAs = 40169,
  kCmdColorCorrections = 40170,
  kCmdIncreaseLevel = 40171,
  kCmdDecreaseLevel = 40172,
  kCmdMaskOnly = 40173,
  kCmdPencil = 40174,
  kCmdFill = 40175,
  // Menu group captions that are also commands.
  kCmdSetAsWallpaper = 30013,
  kCmdRestoreUndoSnapshot = 30021,
  kCmdUninstall = 30022,
  kCmdAssociateExtension = 30026,
  kCmdDissociateExtension = 30027,
  kCmdRegisterContextMenu = 30028,
  kCmdUnregisterContextMenu = 30029,
  kCmdRegisterContextMenuElevated = 30034,
  kCmdUnregisterContextMenuElevated = 30035,
  kCmdTerminatePrograms = 30036,
};

enum GroupId : int {
  kMenuFile = 30001, kMenuEdit = 30002, kMenuImage = 30003, kMenuFrame = 30004, kMenuView = 30005,
  kMenuOptions = 30006, kMenuTools = 30007, kMenuWindow = 30008, kMenuHelp = 30009, kMenuOpenWith = 30010,
  kMenuSwapColors = 30011, kMenuRotate = 30012, kMenuWallpaper = 30013, kMenuPalette = 30014,
  kMenuFitImage = 30016, kMenuPage = 30017, kMenuMouseMode = 30018, kMenuMoveTo = 30019, kMenuSortBy = 30020,
  kMenuForceViewer = 30023, kMenuCopyHere = 30024, kMenuMoveHere = 30025, kMenuViewMenuBar = 30030,
  kMenuCustomize = 30031, kMenuHide = 30032, kMenuAnimation = 30033, kMenuOpen = 30037, kMenuLevel = 30038,
  kMenuDraw = 30039, kMenuMode = 30040,
};

// --- numbered messages ---

// --- command flags (high 16 bits of the execute message) ---
constexpr uint32_t kRunForce = 0x01;          // run even when disabled
constexpr uint32_t kRunNoUndo = 0x02;         // redo or replay: no undo step
constexpr uint32_t kRunFromShortcut = 0x04;
constexpr uint32_t kRunFromToolbar = 0x08;    // 0x0C: a toolbar button through its accelerator
constexpr uint32_t kRunWithArguments = 0x10;  // second phase: the block holds the parameters
constexpr uint32_t kRunReportBack = 0x20;     // report completion to the main frame
constexpr uint32_t kRunUndoTaken = 0x80;      // set for the handler: a step was taken (or kRunNoUndo)

// --- post-actions of a dispatch record, applied after a successful run ---
constexpr int32_t kAfterStates = 0x001;
constexpr int32_t kAfterFocus = 0x002;
constexpr int32_t kAfterNavigator = 0x004;      // page navigator and title
constexpr int32_t kAfterRepaint = 0x008;
constexpr int32_t kAfterErase = 0x010;
constexpr int32_t kAfterFitWindow = 0x020;
constexpr int32_t kAfterFitLockedZoom = 0x040;
constexpr int32_t kAfterReopen = 0x080;
constexpr int32_t kAfterPointerToButton = 0x100;
constexpr int32_t kAfterUndoWithArguments = 0x200;  // undo step only in the second phase

// --- the argument block ---
constexpr size_t kCommandArgsSize = 1032;
struct CommandArgs {
  std::array<uint8_t, kCommandArgsSize> bytes{};
};

// What the execute message carries (Payload::Of<ExecuteCommandPayload>):
// the block and, for command-line items, the whole line they came from.
struct ExecuteCommandPayload {
  CommandArgs block;
  std::string commandLine;
};

// The subsystem that carries out a command.
enum CommandOwner : int {
  kOwnerDocument, kOwnerView, kOwnerFrame, kOwnerCommands, kOwnerUndo, kOwnerPlayback, kOwnerFullScreen,
  kOwnerPreferences, kOwnerDepth, kOwnerGeometry, kOwnerEffects, kOwnerTransparency, kOwnerPalette,
  kOwnerMetadata, kOwnerPlugins, kOwnerBrowser, kOwnerSlideShow, kOwnerBatchConversion, kOwnerBatchRename,
  kOwnerCapture, kOwnerJpegTransform, kOwnerPrinting, kOwnerAnimationEditor, kOwnerPanorama,
  kOwnerAssociations, kOwnerLanguages, kOwnerUpdates, kOwnerWallpaper, kOwnerScanner,
};

// One command or group identifier.
struct CommandInfo {
  int32_t id;
  const char* text;     // built-in English text; Text(id) gives the current language's
  char mnemonic;        // upper case; 0 = none
  int32_t group;        // menu group (group records: 0)
  bool dialog;          // the caption gets "..."
  int32_t postActions;  // viewer dispatch record's post-actions; -1 = the viewer has no record
  bool undo;            // an undo step is taken before it runs
  bool twoPhase;        // without kRunWithArguments it first fills the argument block
  CommandOwner owner;
};

// The record of a command or group identifier, or null.
const CommandInfo* FindCommand(int id);
// Every command record (40001 ... 40175 in order, unused identifiers left out).
const CommandInfo* CommandTable(int* count);
// Every group record (30001 ... 30040).
const CommandInfo* GroupTable(int* count);
// True when `id` has a viewer dispatch record (recently opened files included).
bool HasViewerDispatch(int id);
// Number of viewer dispatch records (recent files counted as one).
int ViewerDispatchCount();

// Whether the operation behind a command is present in this build.  A
// command that is not is shown disabled with kTextNotAvailable as its status
// text and is refused even when forced.
bool CommandAvailable(int id);
void SetCommandAvailable(int id, bool available);

// Texts of this subsystem without a number in the language files.
constexpr int kTextNotAvailable = 59101;  // "Not available in this version"
constexpr int kTextProgramFailed = 59102; // "Cannot start \"%s\": %s"
constexpr int kTextHelpMissing = 59103;   // "Help file not found: %s"
constexpr int kTextShortcutKey = 59104;   // "Key"
constexpr int kTextCommandHeader = 50077; // "Command"
constexpr int kTextNotDefined = 50006;    // "<not defined>"
constexpr int kTextOr = 50041;            // "or"
constexpr int kTextWidth = 50047;         // "Width"
constexpr int kTextHeight = 50048;        // "Height"

// Puts "&" before the mnemonic letter: an exact-case match before a
// case-insensitive one, the start of a word before other places; appended as
// "(&X)" when the letter does not occur.  A text that already marks a
// mnemonic is kept.
std::string PlaceMnemonic(const std::string& text, char letter);
// The translated text of a command or group with "&" before its mnemonic
// letter (see MenuCaption in menus.h for the whole caption).
std::string CommandTextWithMnemonic(int id);
// The text used for a command in lists: "[Group] Text".
std::string CommandListText(int id);

// Registers the built-in texts, default shortcuts, default toolbar and the
// command-bitmap hook with the text table and the settings store.  Call once
// at start-up before the settings are read.
void RegisterViewerCommands();

// --- enabled and checked states ---

// What the state rules need to know about the document and its windows.
struct CommandContext {
  bool hasImage = false;
  bool loading = false;          // a file is loading
  bool alternateView = false;
  bool quickView = false;        // embedded in another window
  bool mainFrame = false;        // a main frame exists
  bool loadedFromFile = false;   // the document came from a file that has a path
  std::string filePath;
  int frameCount = 0;            // frames of the current page
  int pageCount = 0;
  int pageIndex = 0;
  int bitsPerPixel = 0;          // of the current frame
  bool hasSelection = false;
  bool clipboardHasBitmap = false;
  bool hasMetadata = false;
  bool hasLocation = false;
  bool frameTopmost = false;
  bool frameMaximised = false;
  int folderCount = 0;           // entries of the folder list
  int imageFitMode = 0;
  bool canZoomIn = false;        // a larger zoom step exists
  bool canZoomOut = false;
  bool zoomIsOneToOne = true;
  bool zoomLocked = false;
  bool canUndo = false, canRedo = false, historyNotEmpty = false;
  bool playbackPaused = false;
  bool showTransparency = false;
  bool antiAliasing = false;
  bool toolbarShown = false;
  bool statusBarShown = false;
  bool tiledView = false;
  bool fullScreen = false;
  bool navigatorShown = false;
  bool programPathSet[4] = {false, false, false, false};
  // What the command dialogs show of the image: the current page (its first
  // frame; valid while the first phase runs) and the current frame's size,
  // depth key and palette size (0 above 8 bits).
  const ImageRecord* page = nullptr;
  const ImageRecord* frame = nullptr;  // the current frame (Edit Palette)
  int imageWidth = 0, imageHeight = 0;
  int depthKey = 0;
  int paletteSize = 0;
};

class CommandStates {
 public:
  bool enabled(int id) const;
  bool checked(int id) const;
  void set(int id, bool enabled, bool checked);

 private:
  static int index(int id);
  const uint8_t* find(int id) const;
  std::array<uint8_t, (kLastCommandId - kFirstCommandId + 1) + (kLastGroupId - kFirstGroupId + 1)> bits_{};
  std::vector<std::pair<int, uint8_t>> extra_;  // registered commands outside the built-in range
};

// The enabled and checked state of every command and group identifier.
// Commands without a rule are enabled; unavailable commands are disabled.
CommandStates ComputeCommandStates(const CommandContext& context);

// --- dispatch ---

// What the dispatcher needs from the viewer document.
class CommandTarget {
 public:
  virtual ~CommandTarget() = default;
  // The description of the document for the state rules.
  virtual CommandContext commandContext() = 0;
  // Runs command `id` (its second phase for two-phase commands); `flags`
  // carries kRunUndoTaken when a step was taken.  Non-zero on success.
  virtual int runCommand(int id, CommandArgs& args, uint32_t flags) = 0;
  // Undo hook, called before an image-changing command: records the state
  // before the change and returns the step, or null when nothing was
  // recorded.  The step is made current after success, discarded otherwise.
  virtual UndoStep* takeUndoStep(int id, const CommandArgs& args) = 0;
  virtual void commitUndoStep(UndoStep* step) = 0;
  virtual void discardUndoStep(UndoStep* step) = 0;
  // Opens an entry of the recently opened files (request flag 0x01).
  virtual void openRecentFile(const std::string& path) = 0;
  // Shows the states in the main menu, the context menu and the toolbar.
  virtual void applyCommandStates(const CommandStates& states) = 0;
  // The transient status-bar slot.
  virtual void showStatus(const std::string& text) = 0;
  // Post-actions on the document (the window's are on WindowHost).
  virtual void refreshTitle() = 0;
  virtual void repaint(bool rebuildMasks, bool erase) = 0;
  // Called before an image-changing command (both phases): false refuses
  // it (the target has told the user why), e.g. when only a reduced view
  // of the picture is held and the whole one cannot be loaded.
  virtual bool prepareEdit(int id) { (void)id; return true; }
};

// The contents of a read-only list dialog.
struct TableDialog {
  std::string title;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  int sortColumn = -1;  // the column the rows are sorted by (-1: as given)
};

struct ProgramSlot {
  std::string name, path, parameter;
};

// Dialogs of the commands (Qt in the program, scripted in tests).
class CommandDialogs {
 public:
  virtual ~CommandDialogs() = default;
  // First phase of a two-phase command: fills `args`, usually from a
  // dialog.  Non-zero continues with the second phase; 0 cancels.
  virtual int fillArguments(int id, CommandArgs& args, const CommandContext& context) = 0;
  // "Configure 'Open with'": edits the four slots in place; true on OK.
  virtual bool editPrograms(ProgramSlot slots[4]) = 0;
  // "Command Line Parameters": shows the usage line and the parameter rows;
  // false when there is no such dialog.
  virtual bool showCommandLineParameters(const CommandLineHelp& help) {
    (void)help;
    return false;
  }
  // A read-only list (Supported File Formats, Configured Shortcuts):
  // clicking a header sorts by that column, again reverses; false when
  // there is no such dialog.
  virtual bool showTable(const TableDialog& table) {
    (void)table;
    return false;
  }
};

// Starts programs for "Open with", help and the web page.
class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // Starts argv[0] with the argument vector; 0 or an errno value.
  virtual int launch(const std::vector<std::string>& argv) = 0;
};
// posix_spawn without a shell; the child is reaped in the background.
ProgramLauncher& SystemLauncher();

class CommandDispatcher {
 public:
  CommandDispatcher(CommandTarget& target, WindowHost& window, CommandDialogs& dialogs, UserPrompt& prompt,
                    MessageQueue& queue = MessageQueue::Main());
  CommandDispatcher(const CommandDispatcher&) = delete;
  CommandDispatcher& operator=(const CommandDispatcher&) = delete;

  // The queue target of the document window (second phases are posted to
  // it) and of the main frame (completion reports).
  void setSelf(TargetId self) { self_ = self; }
  void setFrame(TargetId frame) { frame_ = frame; }
  void setLauncher(ProgramLauncher* launcher) { launcher_ = launcher; }

  // Executes a command; `args` null means a zero-filled block.  Non-zero on
  // success (for a first phase: the second phase was posted).
  int execute(int id, const CommandArgs* args, uint32_t flags);
  // Handles MsgId(Msg::ExecuteCommand); the payload, when present, is an
  // ExecuteCommandPayload (it stays owned by the message).
  int64_t handleMessage(Message& message);
  // The command line of the item being run from handleMessage ("" else).
  const std::string& commandLine() const { return commandLine_; }
  // Computes the states from the target's context and hands them over.
  void refreshStates();
  const CommandStates& states() const { return states_; }

 private:
  int runRecord(int id, CommandArgs& args, uint32_t flags, int32_t postActions);
  int runOwn(int id, CommandArgs& args, uint32_t flags, bool* handled);
  void applyPostActions(int id, int32_t post, uint32_t flags);
  void report(uint32_t flags);

  CommandTarget& target_;
  WindowHost& window_;
  CommandDialogs& dialogs_;
  UserPrompt& prompt_;
  MessageQueue& queue_;
  ProgramLauncher* launcher_ = nullptr;
  TargetId self_ = 0;
  TargetId frame_ = 0;
  CommandStates states_;
  std::string commandLine_;
};

// Posts the execute message for `id` with `flags`, a copy of `args` (null:
// zero-filled) and the command line an item came from.
bool PostExecuteCommand(MessageQueue& queue, TargetId target, int id, uint32_t flags, const CommandArgs* args,
                        const std::string& commandLine = {});

// --- helpers of the help commands ---
// About box text: product name, version.
std::string AboutText();
// The product web page (kept scrambled in the binary).
std::string WebsiteAddress();
// The help page installed beside the program: Lumorex.html, else the
// README.md installed with it; "" when neither is there.
std::string HelpFilePath();
// The file HelpFilePath() looks for first (named in the error text).
std::string HelpPagePath();
// "Configured Shortcuts": one row per shortcut record in table order, the
// key text and the command's list text.
TableDialog ConfiguredShortcutsTable();
// "Supported File Formats" as a table sorted by the Extension column.
TableDialog SupportedFormatsTable();
// Sorts a table's rows by `column` ignoring case (stable), and records it.
void SortTable(TableDialog& table, int column, bool descending);

// "Supported File Formats": one row per codec that reads or writes, then
// one per archive format; "O" / "X" in the Read and Write columns and the
// extensions joined by commas.
struct FormatRow {
  std::string description, read, write, extensions;
};
std::vector<FormatRow> SupportedFormatRows();
// Sorts by column 0 description, 1 read, 2 write, 3 extensions, ignoring
// case; the list starts sorted by column 3.
void SortFormatRows(std::vector<FormatRow>& rows, int column, bool descending);

}  // namespace lmx
