// The viewer as one unit: the document with its command dispatcher, undo
// history, animation playback and folder list.  It runs every command
// whose operation exists; windows and dialogs stay outside (the Qt shell
// or a test supplies them).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/commands/commands.h"
#include "app/commands/commands_args.h"
#include "app/document/document.h"
#include "app/document/folder_list.h"
#include "app/frame/full_screen.h"
#include "app/frame/main_frame.h"
#include "app/playback/playback.h"
#include "app/playback/undo.h"

namespace lmx {

struct SlideShowStart;

struct GpsPosition;

// "No location information found."
constexpr int kTextNoLocation = 50191;

// Save As carries the format name behind the path.
constexpr size_t kArgFormatOffset = 520;
constexpr size_t kArgFormatChars = 128;
void SetSaveAsArgs(CommandArgs& args, const std::string& path, const std::string& format);
std::string SaveAsFormat(const CommandArgs& args);

class Viewer : public CommandTarget, public UndoTarget, public PlaybackOwner, public FrameDocument {
 public:
  Viewer(MessageQueue& queue, DocumentHost& host, WindowHost& window, UserPrompt& prompt, CommandDialogs& dialogs,
         TimerService& timers, uint32_t creationFlags = 0);
  ~Viewer() override;

  Document& document() { return *doc_; }
  CommandDispatcher& dispatcher() { return *dispatcher_; }
  UndoHistory& history() { return *history_; }
  Playback& playback() { return *playback_; }
  ViewerFolderList& folderList() { return folderList_; }

  // The main frame whose command line this viewer serves.
  void setFrame(TargetId frame) {
    doc_->setFrame(frame);
    dispatcher_->setFrame(frame);
  }

  // --- FrameDocument ---
  bool hasImage() const override { return doc_->image() != nullptr; }
  std::string filePath() const override { return doc_->path(); }
  bool isModified() const override { return doc_->image() && history_->modified(); }
  bool isFullScreen() const override { return fullScreen_.on(); }
  bool isQuickView() const override { return (creationFlags_ & kDocEmbedded) != 0; }
  bool save() override { return dispatcher_->execute(kCmdSave, nullptr, 0) != 0; }

  // Full screen of the frame (Full Screen 40045, the command line, open
  // requests with kOpenFullScreen): true when the state changed.  Refused
  // in quick view and without a frame.
  bool setFullScreen(const FullScreenArgs& request);
  const FullScreen& fullScreen() const { return fullScreen_; }
  // The view's resting cursor in full screen.
  CursorHider& cursorHider() { return *cursorHider_; }
  // A cursor request of the view at a screen point: true when the view sets
  // its cursor itself (not full screen, or [FullScreen] HideCursor 0).
  bool cursorRequest(Point at);

  // Runs a command as a menu item, shortcut or button would.
  int execute(int id) { return dispatcher_->execute(id, nullptr, 0); }

  // --- CommandTarget ---
  CommandContext commandContext() override;
  int runCommand(int id, CommandArgs& args, uint32_t flags) override;
  UndoStep* takeUndoStep(int id, const CommandArgs& args) override;
  void commitUndoStep(UndoStep* step) override;
  void discardUndoStep(UndoStep* step) override;
  void openRecentFile(const std::string& path) override;
  void applyCommandStates(const CommandStates& states) override;
  void showStatus(const std::string& text) override;
  void refreshTitle() override;
  void repaint(bool rebuildMasks, bool erase) override;
  // An edit of a reduced view loads the whole picture first, or is refused
  // when it is over the budget (viewer_reduced.cpp).
  bool prepareEdit(int id) override;

  // --- UndoTarget ---
  int executeCommand(int command, const uint8_t* args, uint32_t flags) override;
  int currentPageIndex() override;
  ImageRecord* pageAt(int index) override;
  ImageRecord* currentFrame() override;
  bool selectPage(int index) override;
  bool selectFrame(int index) override;
  bool replacePage(int index, ImageRecord* page) override;

  // --- PlaybackOwner ---
  void showFrame(ImageRecord* frame) override;
  void playbackStopped() override;

  // The window side: command states changed, the frame asks to close.
  std::function<void(const CommandStates&)> onStates;
  std::function<void()> onExit;
  // Browse (40070) with its argument block: shows the browser; non-zero on
  // success (unset: the command does nothing).  Close (40066) asks
  // `closeToBrowser` first: true when the browser took over.
  std::function<int(const CommandArgs& args)> openBrowser;
  std::function<bool()> closeToBrowser;
  // The Command History dialog; non-zero when it changed the image.
  std::function<int()> showHistory;
  // Shows an information box (Image Information).
  std::function<void(const std::string& title, const std::string& text)> showInformation;
  // Shows the Metadata Information window for the image.
  std::function<void(const ImageRecord* image, const std::string& fileName)> showMetadata;
  // Opens an address with the desktop's default handler; 0 or an errno
  // value (xdg-open when unset).
  std::function<int(const std::string& url)> openUrl;
  // Shows the viewer's context menu (the context-menu key); false when
  // there is none.
  std::function<bool()> showContextMenu;
  // The slide show dialog with its start data (Slide Show); non-zero when
  // it was shown.
  std::function<int(const SlideShowStart& start)> showSlideShow;
  // The window's clipboard (null: clipboard commands fail).
  ClipboardService* clipboard = nullptr;

 private:
  int run(int id, CommandArgs& args);
  int extract(int id, const CommandArgs& args);
  std::string informationText() const;
  int viewCommand(int id);
  // Zoom commands on a reduced view (viewer_reduced.cpp); -1 for others.
  int reducedZoomCommand(int id);
  // Shows the picture at a zoom relative to the picture, decoding again
  // when the held pixels do not suffice; 0 when it cannot.
  int showPictureAt(const Zoom& pictureZoom);
  int pageCommand(int id, CommandArgs& args);
  // Edit, Import and Export Palette (viewer_palette.cpp); -1 for others.
  int paletteCommand(int id, CommandArgs& args);
  // Set Transparency (viewer_transparency.cpp); -1 for others.
  int transparencyCommand(int id, CommandArgs& args);
  int cut();
  int saveSelection(const CommandArgs& args);
  bool openForNavigation(const std::string& path);
  bool location(GpsPosition* out) const;
  void loadFinished();

  MessageQueue& queue_;
  DocumentHost& host_;
  WindowHost& window_;
  uint32_t creationFlags_ = 0;
  UserPrompt& prompt_;
  CommandDialogs& dialogs_;
  std::unique_ptr<Document> doc_;
  std::unique_ptr<UndoHistory> history_;
  std::unique_ptr<Playback> playback_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
  ViewerFolderList folderList_;
  std::unique_ptr<FolderListBuilder> builder_;
  FullScreen fullScreen_;
  std::unique_ptr<CursorHider> cursorHider_;
};

}  // namespace lmx
