/*
 * Replaces a file by writing a hidden temporary next to it, then renaming it over the target. The
 * constructor resolves links and creates the temporary. Content then goes in either through
 * write() or through a growing shared mapping that finishMapped truncates to the used size.
 * commit() sets the mode, syncs, closes and renames. Errors are sticky: the first errno is kept,
 * and later calls do nothing. The destructor unmaps, closes, and removes the temporary unless the
 * commit succeeded.
 */
#include "os/atomic_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "os/paths.h"

namespace lmx {

// Follows links so that the link itself survives and its target is replaced. A relative link is
// resolved against the folder of the link holding it.
std::string ResolveLinkTarget(const std::string& path) {
  std::string current = path;
  // A chain of links, followed a bounded number of steps (a loop ends it).
  for (int step = 0; step < 40; ++step) {
    struct stat st{};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buf, sizeof buf - 1);
    // The buffer is one byte short of PATH_MAX, and a failed or empty read returns the path
    // reached so far.
    if (n <= 0) return current;
    const std::string link(buf, static_cast<size_t>(n));
    current = link[0] == '/' ? link : JoinPath(FolderOf(current), link);
  }
  // A chain longer than 40 steps falls back to the original path.
  return path;
}

AtomicFileWriter::AtomicFileWriter(const std::string& target, unsigned mode) : target_(ResolveLinkTarget(target)) {
  const std::string base = BaseNameOf(target_);
  if (target_.empty() || base.empty()) {
    error_ = EINVAL;
    return;
  }
  // The temporary sits in the target's folder, because a rename cannot cross filesystems.
  const std::string folder = FolderOf(target_);
  std::random_device rd;
  for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", rd());
    temp_ = JoinPath(folder, "." + base + "." + suffix + ".tmp");
    // O_EXCL makes a name collision fail, so that case retries with a new random suffix, up to 16
    // times. Any other error stops at once.
    fd_ = ::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    // If every attempt collided, errno might not show it, so EEXIST is used as the fallback.
    error_ = errno ? errno : EEXIST;
    temp_.clear();
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  if (map_) ::munmap(map_, mapSize_);
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicFileWriter::write(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Loops over partial writes and retries on EINTR. A write of zero bytes is turned into EIO so
  // that the loop cannot spin.
  while (error_ == 0 && size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : EIO;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return error_ == 0;
}

uint8_t* AtomicFileWriter::mapTo(size_t capacity) {
  if (error_ || fd_ < 0) return nullptr;
  // The mapping only grows. Any size already mapped returns the current address.
  if (capacity <= mapSize_) return map_;
  if (capacity > size_t(INT64_MAX)) {
    error_ = EFBIG;
    return nullptr;
  }
  // Reserves the new range before mapping it, so a full disk shows up here and not as a fault when
  // a page is touched.
  const int e = ::posix_fallocate(fd_, static_cast<off_t>(mapSize_), static_cast<off_t>(capacity - mapSize_));
  if (e != 0) {
    error_ = e;
    return nullptr;
  }
  // Growing may move the mapping, which leaves earlier pointers stale; callers must use the
  // returned address.
  void* m = map_ ? ::mremap(map_, mapSize_, capacity, MREMAP_MAYMOVE)
                 : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) {
    error_ = errno;
    return nullptr;
  }
  map_ = static_cast<uint8_t*>(m);
  mapSize_ = capacity;
  return map_;
}

void AtomicFileWriter::releaseMappedPages(size_t upTo) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Rounds down to whole pages. For example, with 4096-byte pages, 10000 becomes 8192.
  upTo = std::min(upTo, mapSize_) / page * page;
  // A shared mapping keeps its stored bytes in the file's cache: dropping
  // the pages from this process loses nothing.
  if (map_ && upTo) ::madvise(map_, upTo, MADV_DONTNEED);
}

bool AtomicFileWriter::finishMapped(size_t size) {
  if (map_) {
    ::munmap(map_, mapSize_);
    map_ = nullptr;
    mapSize_ = 0;
  }
  // Cuts off the space reserved but never filled, then moves the file offset to the end so that
  // later write() calls append.
  if (!error_ && ::ftruncate(fd_, static_cast<off_t>(size)) != 0) error_ = errno;
  if (!error_ && ::lseek(fd_, 0, SEEK_END) < 0) error_ = errno;
  return error_ == 0;
}

int AtomicFileWriter::commit(int forcedMode, Sync sync) {
  if (error_ || fd_ < 0) return error_ ? error_ : EBADF;
  // A mapping still open at commit keeps all its mapped bytes.
  if (map_ && !finishMapped(mapSize_)) return error_;
  struct stat old{};
  const bool replacing = ::stat(target_.c_str(), &old) == 0;
  if (forcedMode >= 0) {
    // A forced mode that fails to apply stops the commit. Copying the replaced file's permission
    // bits only happens when the old file was a regular one.
    if (::fchmod(fd_, static_cast<mode_t>(forcedMode)) != 0) error_ = errno;
  } else if (forcedMode != kModeAsCreated && replacing && S_ISREG(old.st_mode)) {
    ::fchmod(fd_, old.st_mode & 07777);  // best effort, as a copy would
  }
  // Only replacing an existing file, or Sync::Always, pays for fsync. EINVAL from fsync is
  // ignored.
  const bool durable = replacing || sync == Sync::Always;
  if (!error_ && durable && ::fsync(fd_) != 0 && errno != EINVAL) error_ = errno;
  // The descriptor is closed even after an error, and the rename happens only if nothing has
  // failed.
  if (::close(fd_) != 0 && !error_) error_ = errno;
  fd_ = -1;
  if (!error_ && ::rename(temp_.c_str(), target_.c_str()) != 0) error_ = errno;
  if (error_) return error_;
  committed_ = true;
  if (!durable) return 0;
  // The rename itself is made durable with the folder.
  const int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

// Returns 0, or the errno value of the first failure. On failure the writer's destructor removes
// the temporary.
int ReplaceFileContents(const std::string& target, const void* data, size_t size, int forcedMode) {
  AtomicFileWriter w(target);
  if (!w.write(data, size)) return w.error();
  return w.commit(forcedMode);
}

}  // namespace lmx
