// The viewer document: one image with its pages and frames, the file it came
// from, opening and loading (header first, then the pixels on a loader
// thread with progressive bands), what happens when a load finishes, saving,
// the file commands and the clipboard.  It talks to its window only through
// the DocumentHost interface and to the user through UserPrompt, and
// receives its numbered messages through the message queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/messages.h"
#include "app/commands/prompt.h"
#include "app/document/reduced_view.h"
#include "app/document/view_model.h"
#include "core/image.h"
#include "core/registry.h"
#include "os/message_queue.h"

namespace lmx {

// Texts of the document.
enum DocumentTextId : int {
  kTextOverwriteFile = 50003,   // "Overwrite this file?"
  kTextAttention = 50005,       // "Attention!"
  kTextClipboard = 50044,       // "Clipboard"
  kTextWrongExtension = 50046,  // "File \"%s\" is a %s image with incorrect file extension..."
  kTextSeconds = 50115,         // "seconds"
  kTextLoadTime = 50116,        // "Load time: %s"
  kTextWrittenTo = 50117,       // "Successfully written to: %s (%s)"
  kTextCaptured = 50129,        // "Captured"
};

// Open request flags.
constexpr uint32_t kOpenRemember = 0x01;
constexpr uint32_t kOpenQuiet = 0x20;
constexpr uint32_t kOpenFullScreen = 0x40;
constexpr uint32_t kOpenKeepOnFailure = 0x100;

// The payload of an open request (message 1280).
struct OpenRequestPayload {
  uint32_t flags = 0;
  std::string path;  // full path ("" = the empty document)
  int32_t fullScreen = 0;  // with kOpenFullScreen: the full-screen state wanted
};

// Document creation flags.
constexpr uint32_t kDocEmbedded = 0x1;
constexpr uint32_t kDocNoSpeedLimit = 0x2;

// Result flags of a load the document keeps.
constexpr uint32_t kLoadResultProfileApplied = 0x4000;

// The window side of a document.
struct ViewArea {
  int32_t width = 0, height = 0;
};

class DocumentHost {
 public:
  virtual ~DocumentHost() = default;
  virtual void repaint() = 0;
  // Finished rows of the loading frame: `rows` is a copy of the frame's rows
  // from `top` on (the window may keep nothing of it after returning).
  virtual void paintBand(const ImageRecord* rows, int32_t top) = 0;
  virtual void titleChanged() {}
  virtual void statusChanged() {}
  // Rows done of all rows while loading; (0, 0) when the load ends.
  virtual void loadProgress(uint32_t done, uint32_t total) { (void)done, (void)total; }
  // Fit the main frame to the image (the main frame decides how, with the
  // view's image fit mode); at `zoom` after Zoom to Desktop.
  virtual void fitFrame() {}
  virtual void fitFrameAtZoom(const Zoom& zoom) { (void)zoom; }
  // The largest view client area the monitor's work area allows for the
  // frame ({0, 0} without a main frame).
  virtual ViewArea largestViewArea() const { return {}; }
  // The frame window: 40069 Always on Top, 40072 Minimize, 40073 Maximize
  // (restores a maximised window); false without a frame.
  virtual bool frameCommand(int id) { (void)id; return false; }
  virtual bool frameTopmost() const { return false; }
  virtual bool frameMaximized() const { return false; }
  // The transient status slot: a message with an icon resource number.
  virtual void statusMessage(const std::string& text, int icon) { (void)text, (void)icon; }
  // An embedded viewer whose file went away asks its host to close.
  virtual void requestClose() {}
  // An embedded viewer posts a command notification to its host window;
  // false when it could not be posted.
  virtual bool notifyHost(uint32_t command) { (void)command; return false; }
};

// The command notification an embedded viewer posts for a new image fit
// mode (0, 1, 2): 0xFFFB0000 plus 0, 3 or 2.
constexpr uint32_t QuickViewFitNotification(int fitMode) {
  return 0xFFFB0000u + (fitMode == 1 ? 3u : fitMode == 2 ? 2u : 0u);
}

// The system clipboard as the document uses it.
class ClipboardService {
 public:
  virtual ~ClipboardService() = default;
  // Places the formats given (null = absent): packed DIB, PNG, our animation format.
  virtual bool put(const std::vector<uint8_t>& dib, const std::vector<uint8_t>* png,
                   const std::vector<uint8_t>* animation) = 0;
  // The private animation format if present, else empty.
  virtual std::vector<uint8_t> getAnimation() = 0;
  // The packed DIB if present, else empty.
  virtual std::vector<uint8_t> getDib() = 0;
  virtual void clear() = 0;
};

struct LoadJob;

// Saves an image through the depth-negotiating writer with the codec's
// options from the settings, asking before replacing a file unless
// `confirmed`.  0, or an error code (9 when the user said no); `failure`
// receives the codec's own text when it gave one.  `exifTurn` is the Exif
// orientation the image was turned by on loading: a format that stores the
// Exif block as it is gets the picture turned back, so that the block's
// orientation still describes it.
int SaveImageFile(ImageRecord* image, const std::string& path, const std::string& formatName, UserPrompt& prompt,
                  bool confirmed, uint64_t* written, std::string* failure, int exifTurn = 0);

class Document {
 public:
  Document(MessageQueue& queue, DocumentHost& host, UserPrompt& prompt, uint32_t creationFlags = 0);
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  TargetId target() const { return target_; }
  // The main frame to tell when a load has finished (message 1282).
  void setFrame(TargetId frame) { frame_target_ = frame; }

  // Requests through the queue (any thread).
  void open(const std::string& path, uint32_t flags = kOpenRemember);
  // Opens at once (not through the queue); true when the file opened or
  // its background load started.
  bool openNow(const std::string& path, uint32_t flags);
  // Hands over an image made elsewhere (paste, capture, scanner); the
  // document owns it from now on.  `name` is shown instead of a path.
  void showImage(ImageRecord* image, const std::string& name);

  // --- state ---
  ImageRecord* image() const { return image_; }
  ImageRecord* currentPage() const { return page_; }
  ImageRecord* currentFrame() const { return frame_; }
  const std::string& path() const { return path_; }
  const std::string& displayName() const { return name_; }
  bool loading() const { return loading_; }
  bool loadedFromFile() const { return fromFile_; }
  int32_t lastError() const { return error_; }
  const std::string& lastErrorText() const { return errorText_; }
  uint32_t resultFlags() const { return resultFlags_; }
  int exifTurn() const { return exifTurn_; }
  const CodecEntry* codec() const { return codec_; }
  double loadSeconds() const { return loadSeconds_; }
  uint32_t requestFlags() const { return requestFlags_; }
  const std::string& archivePath() const { return archive_; }
  const std::string& entryPath() const { return entry_; }
  ViewModel& view() { return view_; }
  const ViewModel& view() const { return view_; }
  // The part of the picture held when it was decoded reduced (a large
  // picture at the view's size, or one over the load pixel budget).
  const HeldPart& held() const { return held_; }
  bool reduced() const { return held_.reduced(); }
  // Decodes the document's file again as `plan` says (synchronously) and
  // holds the result; 0, or an error code with the image kept as it was.
  int redecode(const RedecodePlan& plan);
  // The whole picture at full size in place of a reduced one: 0 when it is
  // held now, else an error code (kErrSize over the budget).
  int loadFullPicture();
  // True, after telling the user, when `path` is the file of a reduced
  // view: its reduced pixels are never written over the original.
  bool refusesReducedTarget(const std::string& path);

  void selectPage(int index);
  void selectFrame(ImageRecord* frame);

  // --- file commands (0 on success, else an error code or errno) ---
  // Saves to the document's path with the format that read it; -1 when
  // that format cannot write (the caller then offers Save as).
  int save();
  // Saves through the depth-negotiating writer; `confirmed` skips the
  // overwrite question.  The saved file is opened when `openAfter`.
  int saveAs(const std::string& path, const std::string& formatName, bool confirmed, bool openAfter);
  int deleteFile(bool toTrash);
  int copyTo(const std::string& folder);
  int moveTo(const std::string& folder);
  int renameTo(const std::string& newName);

  // --- clipboard ---
  bool copyToClipboard(ClipboardService& clipboard);
  bool pasteFromClipboard(ClipboardService& clipboard);

  // Replaces the frames of the current page with a new chain (an edit);
  // the old page is handed to `keepOld` (the undo history) or freed.
  void replaceCurrentPage(ImageRecord* frames, const std::function<void(ImageRecord*)>& keepOld = nullptr);

  // --- hooks for the parts that join later ---
  std::function<void()> onLoadFinished;       // playback start, folder list refresh, command states
  std::function<void()> onSaved;              // the undo history's saved mark
  std::function<void()> onReset;              // clear undo, stop playback
  // An open request with kOpenFullScreen: the state wanted, after the reset.
  std::function<void(int32_t fullScreen)> onFullScreenRequest;
  std::function<std::string()> nextAfterDelete;  // the file to show after deleting (folder list)
  std::function<int64_t()> clock;             // milliseconds; steady clock by default
  std::function<int64_t(Message&)> onMessage;  // messages the document itself does not handle

  // Text of an error report: "\"path\" - text".
  static std::string ErrorReport(const std::string& path, const std::string& text);

 private:
  int64_t handle(Message& m);
  void handleOpen(uint32_t flags, const std::string& path, int32_t fullScreen = 0);
  void handleShowImage(ImageRecord* image, const std::string& name, bool captured);
  void handleHeader(const ImageRecord* header);
  void handleBand(const ImageRecord* band, int32_t top);
  // How the view will show the next picture (for a reduced load).
  ViewFitRequest fitRequest() const;
  void handleLoadFinished(uint64_t job, ImageRecord* loaded, int32_t error, const std::string& message,
                          uint32_t resultFlags, const CodecEntry* codec);
  void reset();
  void abortLoader();
  void startLoader(bool background);
  void report(int32_t error, const std::string& codecText);
  void setImage(ImageRecord* image);
  void fitAndPaint();
  void notifyFrame();
  int transferTo(const std::string& target, int (*noReplace)(const std::string&, const std::string&),
                 int (*replacing)(const std::string&, const std::string&));
  void askRenameExtension();
  int64_t now() const;
  uint64_t nextJobId();

  MessageQueue& queue_;
  DocumentHost& host_;
  UserPrompt& prompt_;
  uint32_t creationFlags_;
  TargetId target_ = 0;
  TargetId frame_target_ = 0;

  ImageRecord* image_ = nullptr;
  ImageRecord* page_ = nullptr;
  ImageRecord* frame_ = nullptr;
  std::string path_, name_, archive_, entry_;
  uint32_t requestFlags_ = 0;
  bool fromFile_ = false;
  bool loading_ = false;
  int32_t error_ = 0;
  std::string errorText_;
  uint32_t resultFlags_ = 0;
  int exifTurn_ = 0;  // the Exif orientation the loaded image was turned by
  const CodecEntry* codec_ = nullptr;
  double loadSeconds_ = 0;
  int64_t loadStart_ = 0;
  ViewModel view_;
  HeldPart held_;
  // The picture size a finished load reported (0 x 0: the image is the
  // whole picture), set just before handleLoadFinished.
  int32_t loadedPictureW_ = 0, loadedPictureH_ = 0;

  std::shared_ptr<LoadJob> job_;
  uint64_t jobCounter_ = 0;
  // Kept while a failed open with flag 0x100 may restore it.
  struct Kept;
  std::unique_ptr<Kept> kept_;
};

}  // namespace lmx
