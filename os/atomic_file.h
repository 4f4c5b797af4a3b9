// Replacing a file without ever leaving it half written: the new contents
// go to a temporary file beside the target, created exclusively, and then
// renamed over the target.  A failure at any point leaves the old file as it
// was.  A target that is a symbolic link has its link kept: the file the
// link points to is the one replaced.
//
// Durability: when an existing file is replaced, the new contents are
// flushed to the disk before the rename (and the folder after it), so that a
// crash leaves the old file or the new one, never an empty one.  A file that
// did not exist before is renamed into place without waiting for the disk
// unless the caller asks (a crash then may lose the new file, as with any
// copy; nothing that was there is lost).  Waiting for the disk costs little
// on an idle machine but can take many seconds per file while another
// process writes a lot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lmx {

class AtomicFileWriter {
 public:
  // `mode`: the permissions of a new file (the umask applies); a replaced
  // file keeps its own.
  explicit AtomicFileWriter(const std::string& target, unsigned mode = 0666);
  // Discards the temporary file unless commit() succeeded.
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  // 0 while everything went well, else the first errno value met.
  int error() const { return error_; }
  // The file that will be replaced (the link's target for a link).
  const std::string& target() const { return target_; }
  bool write(const void* data, size_t size);
  // Keeps the old file's permissions (or sets `forcedMode` when not
  // negative, or leaves the new file's with kModeAsCreated), flushes as the
  // policy says, renames over the target; 0 or an errno value.
  static constexpr int kModeAsCreated = -2;
  enum class Sync { WhenReplacing, Always };
  int commit(int forcedMode = -1, Sync sync = Sync::WhenReplacing);

  // --- writing through a shared mapping of the temporary file ---
  // Grows the file to `capacity` bytes, with its disk space reserved (so
  // that storing into the mapping never meets a full disk), and maps it
  // whole, moving the mapping when it must.  Returns the mapping, or null
  // with error() set; the old mapping stays valid on failure.
  uint8_t* mapTo(size_t capacity);
  // Lets go of the mapped pages that are resident (their contents are in
  // the file's cache and come back on the next access).
  void releaseMappedPages(size_t upTo);
  // Unmaps and cuts the file to `size` bytes; false with error() set.
  bool finishMapped(size_t size);

 private:
  std::string target_, temp_;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
  uint8_t* map_ = nullptr;
  size_t mapSize_ = 0;
};

// The whole contents in one call; 0 or an errno value.
int ReplaceFileContents(const std::string& target, const void* data, size_t size, int forcedMode = -1);

// The file a path names after following symbolic links (the path itself
// when it is no link or the link is broken beyond repair).
std::string ResolveLinkTarget(const std::string& path);

}  // namespace lmx
