#include "core/output_buffer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "os/atomic_file.h"

namespace lmx {
namespace {

// Buffers backed by a temporary file, and their files.  Consulted only when
// a buffer grows or is freed.
std::mutex gFileBackedMutex;
std::unordered_map<const OutputBuffer*, AtomicFileWriter*>& fileBacked() {
  static std::unordered_map<const OutputBuffer*, AtomicFileWriter*> map;
  return map;
}
AtomicFileWriter* backingFileOf(const OutputBuffer* b) {
  std::lock_guard<std::mutex> lock(gFileBackedMutex);
  const auto it = fileBacked().find(b);
  return it == fileBacked().end() ? nullptr : it->second;
}

// File-backed buffers grow by this much at a time, and let go of the pages
// written so far each time: what stays resident is about one step.
constexpr int64_t kFileBackedStep = 2 << 20;

uint8_t* growMemory(OutputBuffer* b, int64_t grown) {
  if (AtomicFileWriter* file = backingFileOf(b)) {
    uint8_t* memory = file->mapTo(static_cast<size_t>(grown));
    if (memory) file->releaseMappedPages(static_cast<size_t>(b->position - b->start));
    return memory;  // the file is grown and zero-filled
  }
  const int64_t cap = b->capacity;
  auto* memory = static_cast<uint8_t*>(std::realloc(b->start, static_cast<size_t>(grown)));
  if (memory) std::memset(memory + cap, 0, static_cast<size_t>(grown - cap));
  return memory;
}

// Grows the capacity in whole steps until it is at least `needed` (or, with
// `strict`, above it).  The step count is computed, never looped, and a
// non-positive step grows by exactly what is missing.  Newly added memory is
// zeroed so that a gap left by a seek never exposes stale heap bytes.
bool growTo(OutputBuffer* b, int64_t needed, bool strict) {
  const int64_t cap = b->capacity;
  if (strict ? cap > needed : cap >= needed) return true;
  const int64_t missing = needed - cap + (strict ? 1 : 0);
  int64_t grown;
  if (b->step > 0) {
    const int64_t steps = (missing + b->step - 1) / b->step;
    grown = cap + steps * b->step;
  } else {
    grown = cap + missing;
  }
  if (grown > kMaxOutputBufferBytes || grown < needed) return false;
  uint8_t* memory = growMemory(b, grown);
  if (!memory) return false;
  const ptrdiff_t pos = b->position - b->start;
  const ptrdiff_t hi = b->end - b->start;
  b->start = memory;
  b->position = memory + pos;
  b->end = memory + hi;
  b->capacity = static_cast<int32_t>(grown);
  return true;
}

}  // namespace

OutputBuffer* CreateOutputBuffer(int32_t initialCapacity, int32_t step) {
  if (initialCapacity < 0) return nullptr;
  auto* b = static_cast<OutputBuffer*>(std::calloc(1, sizeof(OutputBuffer)));
  if (!b) return nullptr;
  // calloc(0) may legitimately return null; keep one byte so start is valid.
  b->start = static_cast<uint8_t*>(std::calloc(initialCapacity > 0 ? static_cast<size_t>(initialCapacity) : 1, 1));
  if (!b->start) {
    std::free(b);
    return nullptr;
  }
  b->capacity = initialCapacity;
  b->step = step;
  b->position = b->end = b->start;
  return b;
}

OutputBuffer* CreateFileOutputBuffer(AtomicFileWriter* file) {
  if (!file) return nullptr;
  uint8_t* memory = file->mapTo(static_cast<size_t>(kFileBackedStep));
  if (!memory) return nullptr;
  auto* b = static_cast<OutputBuffer*>(std::calloc(1, sizeof(OutputBuffer)));
  if (!b) return nullptr;
  b->start = b->position = b->end = memory;
  b->capacity = static_cast<int32_t>(kFileBackedStep);
  b->step = static_cast<int32_t>(kFileBackedStep);
  std::lock_guard<std::mutex> lock(gFileBackedMutex);
  fileBacked()[b] = file;
  return b;
}

uint8_t* WriteOutputBuffer(OutputBuffer* b, uint8_t* at, const void* bytes, size_t n) {
  if (!b || !at || (n && !bytes)) return nullptr;
  // `at` must point into the current memory (the end of the capacity included).
  if (at < b->start || at > b->start + b->capacity) return nullptr;
  const int64_t offset = at - b->start;
  if (n > static_cast<uint64_t>(kMaxOutputBufferBytes)) return nullptr;
  const int64_t needed = offset + static_cast<int64_t>(n);
  if (!growTo(b, needed, false)) return nullptr;
  if (n) std::memmove(b->start + offset, bytes, n);
  b->position = b->start + needed;
  if (b->position > b->end) b->end = b->position;
  return b->position;
}

uint8_t* WriteOutputByte(OutputBuffer* b, uint8_t* at, uint8_t byte) { return WriteOutputBuffer(b, at, &byte, 1); }

int SeekOutputBuffer(OutputBuffer* b, int64_t offset, int whence) {
  if (!b) return -1;
  int64_t base = 0;
  if (whence == 1) base = b->position - b->start;
  else if (whence == 2) base = b->end - b->start;
  // Both terms are bounded by 2^63 / 2 in practice; refuse what would overflow.
  if ((offset > 0 && base > INT64_MAX - offset)) return -1;
  const int64_t target = base + offset;
  if (target < 0 || target > kMaxOutputBufferBytes) return -1;
  // The capacity is kept above the target, so a write there never starts
  // at the very end of the memory.
  if (!growTo(b, target, true)) return -1;
  b->position = b->start + target;
  return 0;
}

uint32_t OutputBufferSize(const OutputBuffer* b) { return b ? static_cast<uint32_t>(b->end - b->start) : 0; }

void FreeOutputBuffer(OutputBuffer* b) {
  if (!b) return;
  AtomicFileWriter* file = nullptr;
  {
    std::lock_guard<std::mutex> lock(gFileBackedMutex);
    const auto it = fileBacked().find(b);
    if (it != fileBacked().end()) {
      file = it->second;
      fileBacked().erase(it);
    }
  }
  if (file) file->finishMapped(OutputBufferSize(b));
  else std::free(b->start);
  std::free(b);
}

}  // namespace lmx
