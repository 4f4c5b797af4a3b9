// The slide show dialog without its window: the list of files (add, remove,
// move, add a folder's readable files), list files (import and export),
// command-line texts with their "--option" tokens, the options kept in the
// [SlideShow] settings, and what Start makes of them (the show flags and the
// show directory).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/commands.h"
#include "app/slideshow/show_directory.h"

namespace lmx {

// Texts of the dialog (control numbers and language-file numbers).
enum SlideShowTextId : int {
  kTextSlideAdd = 1095,
  kTextSlideRemove = 1084,
  kTextSlideUp = 1098,
  kTextSlideDown = 1099,
  kTextSlideAddFolder = 1269,
  kTextSlideOpenList = 1009,
  kTextSlideSaveList = 1151,
  kTextSlideBackground = 1056,
  kTextSlideSystemColours = 1165,
  kTextSlideFullScreen = 1054,
  kTextSlideAdvancement = 1266,
  kTextSlideAutomatic = 1250,
  kTextSlideManual = 1268,
  kTextSlideLoop = 1264,
  kTextSlideRandomize = 1267,
  kTextSlideEffect = 1302,
  kTextSlideSaveExe = 1265,
  kTextSlideStart = 1243,
  kTextSlideClose = 1152,
  kTextSlideSeconds = 50115,
  kTextSlideScreensaver = 50137,
  kTextSlideRandom = 50145,
  kTextSlideNothingLoads = 59301,  // "None of the images of the slide show can be loaded."
  kTextSlideListFiles = 59302,     // "Slide show lists"
  kTextSlideListWriteFailed = 59303,  // "Cannot write \"%s\": %s"
};
// Registers the texts above (idempotent).
void RegisterSlideShowTexts();

// Start data of the dialog (the slide show command's argument block is a
// ToolStartArgs with these flags and the list file name).
constexpr uint32_t kSlideStartCommandLine = 0x1;  // the command line that came with the command
constexpr uint32_t kSlideStartListFile = 0x2;     // import the named list file
constexpr uint32_t kSlideStartFolder = 0x4;       // add the readable files of the named folder
constexpr uint32_t kSlideStartAtOnce = 0x8;       // start the show and close the dialog
struct SlideShowStart {
  uint32_t flags = 0;
  std::string commandLine;  // with kSlideStartCommandLine
  std::string name;         // the list file or folder
  std::vector<std::string> files;  // files to add first (dropped on the viewer)
};

// The dialog's options; [SlideShow] holds them between runs.
struct SlideShowOptions {
  bool fullScreen = true;
  bool automatic = false;  // "Automatically after" (else "Mouse/Keyboard input")
  int seconds = 3;
  bool loop = false;
  bool randomize = false;
  std::string effect;  // "" = "Random"
  bool useSystemColours = false;
  uint32_t backColour = 0;  // 0x00BBGGRR
};
SlideShowOptions LoadSlideShowOptions();
// The show flags of the options alone (0x1, 0x2, 0x10, 0x20) stored as
// "Flags", and the other keys; the group is written and read back.
void StoreSlideShowOptions(const SlideShowOptions& options, bool writeFile);

// A file the show can read: not a folder, with a "." in its name, and an
// extension that a registered codec reads.
bool IsReadableImageFile(const std::string& path);
// The readable files of a folder, in natural name order.
std::vector<std::string> ReadableFilesOf(const std::string& folder);

// Tokens of a list file: outside double quotes blanks and tabs separate
// tokens, a line break ends one; inside double quotes two double quotes
// stand for one (so every path survives a round trip).
std::vector<std::string> SplitListText(std::string_view text);
// The text of an exported list: each path in double quotes (inner double
// quotes doubled), followed by CR LF; paths are never cut.
std::string ListFileText(const std::vector<std::string>& paths);

class SlideShowList {
 public:
  const std::vector<std::string>& items() const { return items_; }
  int selected() const { return selected_; }
  void select(int index);
  bool empty() const { return items_.empty(); }

  // Adds after the selected item (at the end with `atEnd`, or when nothing
  // is selected); the new item becomes selected.
  void add(const std::string& path, bool atEnd = false);
  void removeSelected();
  void moveSelected(int delta);  // -1 up, +1 down
  // Adds the readable files of `folder`; returns how many.
  int addFolder(const std::string& folder);
  // A name of the command line or of a list file: a name with wildcards adds
  // the matching readable files of its folder, a name without a folder is
  // taken in `currentFolder`.
  void addName(const std::string& name, const std::string& currentFolder);

  // "--name[:value]" (the leading dashes already removed or not); false
  // when no option matches.
  bool applyOption(std::string_view token, SlideShowOptions& options) const;
  // A command line as the program or the browser builds it: the first token
  // is the program; file names are added; "--" options after the switch
  // slide set the options; other parameters are left alone.
  void applyCommandLine(std::string_view line, SlideShowOptions& options, const std::string& currentFolder);
  // A list file's text: every token is a path or a "--" option (never a
  // parameter of the program).
  void applyListText(std::string_view text, SlideShowOptions& options, const std::string& currentFolder);
  // Reads and applies a list file; 0 or an errno value.
  int importList(const std::string& path, SlideShowOptions& options, const std::string& currentFolder);
  // Writes the list (through a temporary file); 0 or an errno value.
  int exportList(const std::string& path) const;

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
};

// Flags and background of a show started from the dialog: `base` is 0
// (Start), kShowStandAlone or kShowStandAlone | kShowScreensaver.
// `systemWindowColour` is used with "System color scheme".
ShowBuildInput SlideShowBuildInput(const SlideShowList& list, const SlideShowOptions& options, uint32_t base,
                                   uint32_t systemWindowColour, bool exifTurn);

}  // namespace lmx
