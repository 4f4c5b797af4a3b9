// Copying, moving and deleting whole selections of files and folders for
// the browser: conflicts are asked, never replaced silently; a folder is
// never moved or copied into itself; a long operation reports progress and
// can be cancelled between blocks without losing a file (a move removes a
// source file only after its copy is complete).  Results are 0 or an errno
// value.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lmx {

// True when both paths (or, for a path that does not exist yet, its nearest
// existing folder) live on the same file system (same device number).
bool SameFileSystem(const std::string& a, const std::string& b);
// True when `path` is `folder` itself or lies somewhere inside it (both
// resolved through symbolic links where they exist).
bool IsSameOrInside(const std::string& folder, const std::string& path);
// A name typed by the user for a file or folder: not empty, no "/", no NUL,
// not "." or "..".
bool IsValidTypedName(const std::string& name);

enum class ConflictAnswer { Replace, ReplaceAll, Skip, SkipAll, Cancel };

struct TransferProgress {
  uint64_t bytesDone = 0, bytesTotal = 0;
  int filesDone = 0, filesTotal = 0;
  std::string current;  // source path being worked on
};

struct TransferCallbacks {
  // An item named `target` exists already: what to do with `source`.
  // Null: skip it.
  std::function<ConflictAnswer(const std::string& source, const std::string& target)> askReplace;
  // Called between blocks; false cancels.  Null: never cancelled.
  std::function<bool(const TransferProgress&)> progress;
};

struct TransferResult {
  int error = 0;            // first error (0: none)
  std::string failedPath;   // the item the error belongs to
  bool cancelled = false;
  int filesDone = 0;        // files copied or moved
  int skipped = 0;          // items left where they were (conflicts answered Skip, the same file)
  std::vector<std::string> created;  // top-level items made in the target folder
};

// Copies (or moves) `sources` into `targetFolder`.  Moving within one file
// system renames; across file systems each file is copied and then removed.
// Refused before anything happens (EINVAL, failedPath set): a folder moved
// or copied into itself or below itself.  An item whose target is itself
// is skipped.  The operation stops at the first error.
TransferResult TransferItems(const std::vector<std::string>& sources, const std::string& targetFolder, bool move,
                             const TransferCallbacks& callbacks);

// Deletes `paths`: into the freedesktop trash, or for good (folders with
// their contents; symbolic links are removed, never followed).  Stops at
// the first error.
TransferResult DeleteItems(const std::vector<std::string>& paths, bool toTrash, const TransferCallbacks& callbacks);

// Removes a file, a symbolic link or a whole folder tree for good.
int RemoveTree(const std::string& path);

}  // namespace lmx
