#include "core/archive_zip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zzip/lib.h>
#include <zzip/plugin.h>
#include <zzip/zzip.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "core/archive.h"
#include "core/bytereader.h"
#include "core/source.h"

namespace lmx {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr size_t kLocalHeaderSize = 30;

// --- zziplib input from a named memory block ---
// zziplib reads through a table of file functions; a memory archive gets a
// handle number in this table instead of a file descriptor.
struct MemoryFile {
  const uint8_t* data;
  uint64_t size;
  uint64_t position;
};

struct MemoryFiles {
  std::mutex lock;
  std::map<int, MemoryFile> files;
  int nextHandle = 1;
};

MemoryFiles& memoryFiles() {
  static MemoryFiles* m = new MemoryFiles;
  return *m;
}

int memOpen(zzip_char_t* name, int, ...) {
  SourceBlock block;
  if (!ParseMemorySourceName(name, &block)) {
    errno = ENOENT;
    return -1;
  }
  auto& m = memoryFiles();
  std::lock_guard<std::mutex> g(m.lock);
  if (m.nextHandle == INT32_MAX) return -1;
  const int handle = m.nextHandle++;
  m.files[handle] = MemoryFile{block.data, block.size, 0};
  return handle;
}

int memClose(int fd) {
  auto& m = memoryFiles();
  std::lock_guard<std::mutex> g(m.lock);
  return m.files.erase(fd) ? 0 : -1;
}

// Only the thread that opened an archive uses its handle; the lock guards
// the table, not the record.
MemoryFile* memFind(int fd) {
  auto& m = memoryFiles();
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.files.find(fd);
  return it == m.files.end() ? nullptr : &it->second;
}

zzip_ssize_t memRead(int fd, void* buf, zzip_size_t len) {
  MemoryFile* f = memFind(fd);
  if (!f || !buf) return -1;
  if (f->position >= f->size) return 0;
  const uint64_t n = std::min<uint64_t>(len, f->size - f->position);
  std::memcpy(buf, f->data + f->position, static_cast<size_t>(n));
  f->position += n;
  return static_cast<zzip_ssize_t>(n);
}

zzip_off_t memSeek(int fd, zzip_off_t offset, int whence) {
  MemoryFile* f = memFind(fd);
  if (!f) return -1;
  int64_t base = 0;
  if (whence == SEEK_CUR) base = static_cast<int64_t>(f->position);
  else if (whence == SEEK_END) base = static_cast<int64_t>(f->size);
  else if (whence != SEEK_SET) return -1;
  if ((offset > 0 && base > INT64_MAX - offset)) return -1;
  const int64_t target = base + offset;
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  f->position = static_cast<uint64_t>(target);
  return target;
}

zzip_off_t memSize(int fd) {
  MemoryFile* f = memFind(fd);
  return f ? static_cast<zzip_off_t>(f->size) : -1;
}

zzip_ssize_t noWrite(int, const void*, zzip_size_t) { return -1; }

// --- zziplib input from a file, by plain reads (never a mapping, so a file
// truncated by another program cannot fault the process) ---
int fileOpen(zzip_char_t* name, int, ...) { return ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); }
int fileClose(int fd) { return ::close(fd); }
zzip_ssize_t fileRead(int fd, void* buf, zzip_size_t len) {
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return n;
  }
}
zzip_off_t fileSeek(int fd, zzip_off_t offset, int whence) { return ::lseek(fd, offset, whence); }
zzip_off_t fileSize(int fd) {
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (here >= 0) ::lseek(fd, here, SEEK_SET);
  return size;
}

zzip_plugin_io_handlers makeIo(bool memory) {
  zzip_plugin_io_handlers io;
  std::memset(&io, 0, sizeof io);
  io.fd.open = memory ? memOpen : fileOpen;
  io.fd.close = memory ? memClose : fileClose;
  io.fd.read = memory ? memRead : fileRead;
  io.fd.seeks = memory ? memSeek : fileSeek;
  io.fd.filesize = memory ? memSize : fileSize;
  io.fd.sys = 0;  // not the system table: zziplib must not map the file
  io.fd.type = 0;
  io.fd.write = noWrite;
  return io;
}

zzip_plugin_io_handlers g_memoryIo = makeIo(true);
zzip_plugin_io_handlers g_fileIo = makeIo(false);
// No alternative extensions: the name is opened as given.
zzip_strings_t g_noExtensions[] = {nullptr};

struct ZipState {
  ZZIP_DIR* dir;
  bool memory;
  std::string currentName;  // stored name of the entry last returned
  uint32_t currentSize;     // size reported for it
  uint64_t archiveSize;     // bytes of the whole archive
};

// Reads `n` bytes at `offset` of the archive without disturbing zziplib.
bool readAt(ZipState* s, uint64_t offset, uint8_t* out, size_t n) {
  const int fd = zzip_dirfd(s->dir);
  if (s->memory) {
    MemoryFile* f = memFind(fd);
    if (!f || offset > f->size || n > f->size - offset) return false;
    std::memcpy(out, f->data + offset, n);
    return true;
  }
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// Last-write time of an entry: the DOS local date and time of its local
// header, as a universal file time; 0 when unreadable.
uint64_t entryTime(ZipState* s, uint32_t headerOffset) {
  uint8_t head[kLocalHeaderSize];
  if (!readAt(s, headerOffset, head, sizeof head)) return 0;
  ByteReader r(head, sizeof head);
  if (r.u32le() != kLocalHeaderSignature) return 0;
  r.skip(6);
  const uint16_t dosTime = r.u16le();
  const uint16_t dosDate = r.u16le();
  if (dosDate == 0) return 0;
  std::tm tm{};
  tm.tm_year = 80 + (dosDate >> 9);
  tm.tm_mon = ((dosDate >> 5) & 15) - 1;
  tm.tm_mday = dosDate & 31;
  tm.tm_hour = dosTime >> 11;
  tm.tm_min = (dosTime >> 5) & 63;
  tm.tm_sec = (dosTime & 31) * 2;
  tm.tm_isdst = -1;
  const time_t t = std::mktime(&tm);
  if (t == static_cast<time_t>(-1)) return 0;
  return FileTimeFromUnix(static_cast<int64_t>(t), 0);
}

bool readSignature(const char* name, uint8_t out[4]) {
  SourceBlock block;
  if (LooksLikeMemorySourceName(name)) {
    if (!ParseMemorySourceName(name, &block) || block.size < 4) return false;
    std::memcpy(out, block.data, 4);
    return true;
  }
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  size_t got = 0;
  while (got < 4) {
    const ssize_t n = ::read(fd, out + got, 4 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  return got == 4;
}

int zipProbe(ArchiveFormatRegistry*, const char* name) {
  if (!name) return 0;
  uint8_t sig[4];
  if (!readSignature(name, sig)) return 0;
  ByteReader r(sig, 4);
  return r.u32le() == kLocalHeaderSignature;
}

int zipOpen(ArchiveFormatRegistry*, ArchiveHandle* h, const char* name) {
  if (!h || !name) return 0;
  const bool memory = ParseMemorySourceName(name, nullptr);
  zzip_error_t err = ZZIP_NO_ERROR;
  ZZIP_DIR* dir = zzip_dir_open_ext_io(name, &err, g_noExtensions, memory ? &g_memoryIo : &g_fileIo);
  if (!dir) return 0;
  uint64_t archiveSize = 0;
  if (memory) {
    const MemoryFile* f = memFind(zzip_dirfd(dir));
    archiveSize = f ? f->size : 0;
  } else {
    struct stat st{};
    if (::fstat(zzip_dirfd(dir), &st) == 0 && st.st_size > 0) archiveSize = static_cast<uint64_t>(st.st_size);
  }
  auto* s = new (std::nothrow) ZipState{dir, memory, {}, 0, archiveSize};
  if (!s) {
    zzip_dir_close(dir);
    return 0;
  }
  h->state = s;
  return 1;
}

int zipNext(ArchiveFormatRegistry*, ArchiveHandle* h, ArchiveEntryRecord* entry) {
  auto* s = h ? static_cast<ZipState*>(h->state) : nullptr;
  if (!s || !entry) return 0;
  s->currentName.clear();
  // The directory record about to be returned holds the local header offset.
  const zzip_dir_hdr* hdr = s->dir->hdr;
  if (!hdr) return 0;
  const uint32_t headerOffset = hdr->d_off;
  ZZIP_DIRENT d;
  if (!zzip_dir_read(s->dir, &d) || !d.d_name) return 0;
  s->currentName = d.d_name;
  // Cap the declared size by what the stored bytes can produce; the stored
  // bytes themselves cannot exceed the archive.
  uint64_t size = static_cast<uint32_t>(d.st_size);
  const uint64_t packed = std::min<uint64_t>(static_cast<uint32_t>(d.d_csize), s->archiveSize);
  if (d.d_compr == 0) size = std::min(size, packed);
  else size = std::min(size, packed * kZipMaxDeflateRatio + 64);
  s->currentSize = static_cast<uint32_t>(size);
  entry->sizeLow = s->currentSize;
  entry->lastWriteTime = MakeFileTime32(entryTime(s, headerOffset));
  std::strncpy(entry->fileName, d.d_name, sizeof entry->fileName - 1);
  entry->fileName[sizeof entry->fileName - 1] = 0;
  return 1;
}

int zipRead(const ArchiveEntryRecord*, ArchiveFormatRegistry*, ArchiveHandle* h, uint32_t flag, void* buffer,
            uint32_t size) {
  auto* s = h ? static_cast<ZipState*>(h->state) : nullptr;
  if (!s || s->currentName.empty()) return 0;
  const std::string name = std::move(s->currentName);
  s->currentName.clear();
  if (!(flag & kArchiveExtract)) return 1;  // skipping costs nothing: entries are found by the directory
  const uint32_t want = std::min(size, s->currentSize);
  if (want && !buffer) return 0;
  ZZIP_FILE* f = zzip_file_open(s->dir, name.c_str(), 0);
  if (!f) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t got = 0;
  while (got < want) {
    const zzip_ssize_t n = zzip_file_read(f, out + got, want - got);
    if (n <= 0) break;
    got += static_cast<uint32_t>(std::min<zzip_ssize_t>(n, want - got));
  }
  zzip_file_close(f);
  // A stream that ends before its declared size is damaged.
  return got == want;
}

int zipClose(const ArchiveEntryRecord*, ArchiveFormatRegistry*, ArchiveHandle* h) {
  auto* s = h ? static_cast<ZipState*>(h->state) : nullptr;
  if (!s) return 0;
  zzip_dir_close(s->dir);
  delete s;
  h->state = nullptr;
  return 1;
}

}  // namespace

const ArchiveFormatDescriptor kZipArchiveFormat = {
    "ZIP Archive", "ZIP\0CBZ\0", zipProbe, zipOpen, zipNext, zipRead, zipClose,
};

}  // namespace lmx
