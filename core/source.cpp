/*
 * Turns the places an image can come from into SourceBlock byte ranges: files copied into heap
 * memory, caller memory addressed by "mem:" names, and registered resources. Memory names and
 * resources live in two process-wide tables, each behind its own mutex; a block must be recorded
 * by MakeMemorySourceName before its name parses back. File blocks own their memory and are freed
 * by ReleaseSourceBlock; the others point at caller storage.
 */
#include "core/source.h"

#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "core/image.h"
#include "os/huge_pages.h"

namespace lmx {
namespace {

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600LL;

struct NamedBlocks {
  std::mutex lock;
  std::map<uintptr_t, uint32_t> blocks;  // address -> size
};

// Allocated once and never deleted, so the table stays usable during static destruction.
NamedBlocks& namedBlocks() {
  static NamedBlocks* n = new NamedBlocks;
  return *n;
}

struct Resource {
  const void* module;
  std::string name, type;
  const uint8_t* data;
  uint32_t size;
};

struct Resources {
  std::mutex lock;
  std::vector<Resource> list;
};

Resources& resources() {
  static Resources* r = new Resources;
  return *r;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses "mem:ADDRESS,SIZE" the way the scanf family reads "mem:%p,%d":
// text after the size is ignored.
bool parseName(const char* name, uintptr_t* address, uint32_t* size) {
  if (!name || std::strncmp(name, "mem:", 4) != 0) return false;
  const char* p = name + 4;
  // A 0x prefix is skipped only when a hex digit follows it.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && hexValue(p[2]) >= 0) p += 2;
  uint64_t a = 0;
  int digits = 0;
  for (; hexValue(*p) >= 0; ++p, ++digits) {
    // Refuses an address whose next digit would shift bits out of uintptr_t.
    if (a > (UINTPTR_MAX >> 4)) return false;
    a = (a << 4) | static_cast<uint64_t>(hexValue(*p));
  }
  if (!digits || *p++ != ',') return false;
  if (*p == '+') ++p;
  uint64_t s = 0;
  digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    s = s * 10 + static_cast<uint64_t>(*p - '0');
    if (s > UINT32_MAX) return false;
  }
  if (!digits) return false;
  *address = static_cast<uintptr_t>(a);
  *size = static_cast<uint32_t>(s);
  return true;
}

}  // namespace

// Converts to 100-ns intervals since 1601: seconds 0, nanoseconds 500 gives 116444736000000005;
// times before 1601 give 0.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  const int64_t s = seconds + kEpochDifference;
  if (s < 0) return 0;
  return static_cast<uint64_t>(s) * 10000000ULL + static_cast<uint64_t>(nanoseconds / 100);
}

// Reads the whole file into memory (limit 0) despite the name.
int MapFile(const char* name, SourceBlock* block, uint64_t* fileTime) {
  return ReadFileStart(name, 0, block, fileTime, nullptr);
}

// Returns an open descriptor the caller must close, or -1 with kErrFileNotFound for a missing,
// unopenable or non-regular file and kErrInvalidData for an empty one.
int OpenImageFile(const char* name, uint64_t* size, uint64_t* fileTime, int* error) {
  *error = kErrFileNotFound;
  if (!name || !*name) return -1;
  // O_NONBLOCK lets opening a FIFO return at once, so fstat can reject it instead of open waiting
  // for a writer.
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  if (st.st_size <= 0) {
    ::close(fd);
    *error = kErrInvalidData;
    return -1;
  }
  if (fileTime) *fileTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  *size = static_cast<uint64_t>(st.st_size);
  *error = kErrNone;
  return fd;
}

// Limit 0 reads the whole file. A file above kMaxSourceBytes fails with kErrSize unless a smaller
// limit cuts the read: a 65536 limit on a larger file reads 65536 bytes and reports whole as
// false.
int ReadFileStart(const char* name, uint32_t limit, SourceBlock* block, uint64_t* fileTime, bool* whole) {
  if (whole) *whole = false;
  if (!block) return kErrUnknown;
  *block = SourceBlock{};
  uint64_t size = 0;
  int error = kErrNone;
  const int fd = OpenImageFile(name, &size, fileTime, &error);
  if (fd < 0) return error;
  if (size > kMaxSourceBytes && (limit == 0 || limit >= size)) {
    ::close(fd);
    return kErrSize;
  }
  const uint64_t wanted = limit && limit < size ? limit : size;
  if (whole) *whole = wanted == size;
  // The file is read rather than mapped: another program may truncate it
  // while it is decoded, and a mapping would then fault in the middle of a
  // codec.  A copy held in memory cannot change under the reader.
  auto* memory = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(wanted)));
  if (!memory) {
    ::close(fd);
    return kErrNoMemory;
  }
  AdviseHugePages(memory, ::malloc_usable_size(memory));
  size_t got = 0;
  while (got < wanted) {
    // pread by offset keeps each retry at the right place without tracking the file position.
    const ssize_t n = ::pread(fd, memory + got, static_cast<size_t>(wanted - got), static_cast<off_t>(got));
    if (n < 0) {
      // EINTR and EAGAIN are retried; any other error frees the buffer and gives kErrRead.
      if (errno == EINTR || errno == EAGAIN) continue;
      std::free(memory);
      ::close(fd);
      return kErrRead;
    }
    // What was read is kept and counts as the whole file.
    if (n == 0) {  // the file shrank while it was read
      if (whole) *whole = true;
      break;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  // A file that turned empty before the first read is treated as invalid data.
  if (got == 0) {
    std::free(memory);
    return kErrInvalidData;
  }
  block->size = static_cast<uint32_t>(got);
  block->data = memory;
  block->owned = memory;
  return kErrNone;
}

// Frees only what the block owns (null for memory names and resources) and zeroes it, so a second
// release does nothing.
void ReleaseSourceBlock(SourceBlock* block) {
  if (!block) return;
  std::free(block->owned);
  *block = SourceBlock{};
}

std::string MakeMemorySourceName(const void* address, uint32_t size) {
  char text[64];
  MakeMemorySourceName(address, size, text, sizeof text);
  return text;
}

// Records the block even when no text is wanted, replacing the size of an address recorded before;
// the address prints as 2*sizeof(void*) upper-case hex digits.
int MakeMemorySourceName(const void* address, uint32_t size, char* out, size_t capacity) {
  {
    auto& n = namedBlocks();
    std::lock_guard<std::mutex> g(n.lock);
    n.blocks[reinterpret_cast<uintptr_t>(address)] = size;
  }
  if (!out || !capacity) return 0;
  const int len = std::snprintf(out, capacity, "mem:%0*" PRIXPTR ",%" PRIu32, static_cast<int>(2 * sizeof(void*)),
                                reinterpret_cast<uintptr_t>(address), size);
  return len < 0 ? 0 : len;
}

void ForgetMemorySourceName(const void* address) {
  auto& n = namedBlocks();
  std::lock_guard<std::mutex> g(n.lock);
  n.blocks.erase(reinterpret_cast<uintptr_t>(address));
}

bool LooksLikeMemorySourceName(const char* name) {
  uintptr_t a;
  uint32_t s;
  return parseName(name, &a, &s);
}

// upper_bound then one step back finds the last block starting at or below the address: with a
// block at 0x1000 of 0x100 bytes, mem:1080,128 fits exactly and mem:1080,129 is refused.
bool ParseMemorySourceName(const char* name, SourceBlock* block) {
  uintptr_t address;
  uint32_t size;
  if (!parseName(name, &address, &size)) return false;
  auto& n = namedBlocks();
  std::lock_guard<std::mutex> g(n.lock);
  // The named range must lie inside one recorded block.
  auto it = n.blocks.upper_bound(address);
  if (it == n.blocks.begin()) return false;
  --it;
  const uint64_t offset = address - it->first;
  if (offset > it->second || size > it->second - offset) return false;
  if (block) *block = SourceBlock{size, reinterpret_cast<const uint8_t*>(address), nullptr};
  return true;
}

// Keeps the data pointer, not a copy of the bytes; registering the same module, name and type
// again (case ignored) replaces the range.
bool RegisterResource(const void* module, const char* name, const char* type, const uint8_t* data, uint32_t size) {
  if (!name || !type || (!data && size)) return false;
  auto& r = resources();
  std::lock_guard<std::mutex> g(r.lock);
  for (auto& e : r.list) {
    if (e.module == module && strcasecmp(e.name.c_str(), name) == 0 && strcasecmp(e.type.c_str(), type) == 0) {
      e.data = data;
      e.size = size;
      return true;
    }
  }
  r.list.push_back(Resource{module, name, type, data, size});
  return true;
}

// The returned block points at the registered bytes and owns nothing; an unknown resource gives
// kErrFileNotFound.
int LoadResourceBlock(const void* module, const char* name, const char* type, SourceBlock* block) {
  if (block) *block = SourceBlock{};
  if (!name || !type) return kErrFileNotFound;
  auto& r = resources();
  std::lock_guard<std::mutex> g(r.lock);
  for (auto& e : r.list) {
    if (e.module == module && strcasecmp(e.name.c_str(), name) == 0 && strcasecmp(e.type.c_str(), type) == 0) {
      if (block) *block = SourceBlock{e.size, e.data, nullptr};
      return kErrNone;
    }
  }
  return kErrFileNotFound;
}

}  // namespace lmx
