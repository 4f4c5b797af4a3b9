// Where source blocks come from: files read whole into memory, memory blocks
// named like files ("mem:ADDRESS,SIZE"), and built-in resources.  A codec
// only ever sees {size, first byte}; the block stays valid for one
// probe-and-read call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lmx {

struct SourceBlock {
  uint32_t size;
  const uint8_t* data;
  // Memory the block owns (freed by ReleaseSourceBlock), or null for a
  // borrowed block.
  void* owned;
};

// The largest source a codec can be handed (the size field is 32-bit).
constexpr uint64_t kMaxSourceBytes = UINT32_MAX;

// Reads a regular file whole into memory.  Returns 0, or an error code:
// 8 when it cannot be opened (missing, a folder or not a regular file),
// 7 when it is empty, 12 when it is 4 GiB or larger, 3 when memory runs
// out, 5 when reading fails.  A file that shrinks while it is read yields
// the bytes that were there.  `fileTime`, when given, receives the
// last-write time as a universal file time.
int MapFile(const char* name, SourceBlock* block, uint64_t* fileTime);
// Opens a non-empty regular file for reading (a folder, a pipe or a device
// is not an image file, and a device such as /dev/zero would never end).
// Returns the descriptor, or -1 with `error` set to 8 (cannot be opened, not
// a regular file) or 7 (empty); fills its size and last-write time.
int OpenImageFile(const char* name, uint64_t* size, uint64_t* fileTime, int* error);
// The first `limit` bytes of a file (all of it when `limit` is 0 or the file
// is shorter), with the same checks and errors; `whole` tells whether the
// block holds the entire file.
int ReadFileStart(const char* name, uint32_t limit, SourceBlock* block, uint64_t* fileTime, bool* whole);
void ReleaseSourceBlock(SourceBlock* block);

// Universal file time (100-ns intervals since 1601-01-01 UTC) of a Unix time.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// --- memory source names ---
// Formats "mem:%p,%d" (the address as upper-case hexadecimal digits) and
// records the block as one this process named; only recorded blocks are ever
// read through a name, so a crafted name from outside is an ordinary path.
std::string MakeMemorySourceName(const void* address, uint32_t size);
int MakeMemorySourceName(const void* address, uint32_t size, char* out, size_t capacity);
// Drops a block's record (call before freeing a named block).
void ForgetMemorySourceName(const void* address);
// True when `name` has the "mem:ADDRESS,SIZE" form and names (a part of) a
// block recorded by MakeMemorySourceName; fills a borrowed block.
bool ParseMemorySourceName(const char* name, SourceBlock* block);
// True when `name` has the memory-name form, recorded or not.
bool LooksLikeMemorySourceName(const char* name);

// --- built-in resources ---
// A resource is addressed by module (null for the library itself), name and
// type, all compared ignoring case.  The data must stay valid.
bool RegisterResource(const void* module, const char* name, const char* type, const uint8_t* data, uint32_t size);
// Fills a borrowed block; 0, or error 8 when there is no such resource.
int LoadResourceBlock(const void* module, const char* name, const char* type, SourceBlock* block);

}  // namespace lmx
