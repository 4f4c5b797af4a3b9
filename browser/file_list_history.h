// The browser's folder history: at most 20 folders, most recent first, with
// a selected entry, kept in [BrowserMRUD] of the settings file.  Folder
// paths compare exactly (the file system is case-sensitive).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/commands/commands.h"

namespace lmx {

class Profile;

constexpr int kFolderHistoryMax = 20;
constexpr const char* kFolderHistorySection = "BrowserMRUD";

// Options of FolderHistory::insert.
constexpr int kHistoryNoInsert = 0x1;       // select an existing entry only
constexpr int kHistoryKeepSelection = 0x2;  // the selection stays where it is
constexpr int kHistoryEditTextOnly = 0x4;   // only the bar's edit text is set
constexpr int kHistoryNavigate = 0x8;       // the browser then goes to the path

// Commands: kCmdForwardFolder (40164) and kCmdBackwardFolder (40165).

class FolderHistory {
 public:
  // Called to make the browser go to a folder (insert with kHistoryNavigate,
  // back and forward).
  std::function<void(const std::string& folder)> navigate;

  // Appends the stored entries (when `remember` is on).
  void load(const Profile& file, bool remember);
  // Writes at most 20 entries (when `remember` is on); true when written.
  bool save(Profile& file, bool remember) const;

  // Puts `path` at `position` (-1: the end); see the options.  Returns the
  // position of the entry, or -1 when nothing was done.
  int insert(const std::string& path, int position, int options);
  // Moves the selection one entry towards older folders (backward, +1) or
  // newer ones (forward, -1) and navigates there; false at either end.
  bool backward() { return step(+1); }
  bool forward() { return step(-1); }
  bool step(int delta);
  bool canGoBackward() const { return selection_ >= 0 && selection_ + 1 < count(); }
  bool canGoForward() const { return selection_ > 0; }

  // The first entry ("" when empty): the browser's start folder when
  // "StartInMostRecentFolder" is on.
  std::string firstEntry() const { return entries_.empty() ? std::string() : entries_.front(); }
  const std::vector<std::string>& entries() const { return entries_; }
  int count() const { return static_cast<int>(entries_.size()); }
  int selection() const { return selection_; }
  const std::string& editText() const { return editText_; }

 private:
  std::vector<std::string> entries_;
  int selection_ = -1;
  std::string editText_;
};

// The browser's start folder: `given` when not empty; else, with
// `startInMostRecent` and a first history entry, that entry; else the first
// of `fallbacks` that is not empty (pictures folder, documents folder).
std::string BrowserStartFolder(const std::string& given, bool startInMostRecent, const FolderHistory& history,
                               const std::vector<std::string>& fallbacks);

}  // namespace lmx
