// The growable memory buffer every writer produces its output into; the core
// writes it to disk afterwards.  Capacity grows in whole growth steps over the
// capacity given at creation; `end` is the high-water mark, so the size of
// the produced output is end - start.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx {

class AtomicFileWriter;

struct OutputBuffer {
  int32_t capacity;  // bytes allocated
  int32_t step;      // growth step in bytes
  uint8_t* start;
  uint8_t* position;
  uint8_t* end;  // highest position ever written
};

// The largest capacity a buffer may reach (its size fields are 32-bit).
constexpr int64_t kMaxOutputBufferBytes = INT32_MAX;

// Null when the capacity is negative or an allocation fails.
OutputBuffer* CreateOutputBuffer(int32_t initialCapacity, int32_t step);
// A buffer whose memory is a shared mapping of the writer's temporary file:
// bytes land in the file as they are stored, and the pages already written
// are handed back as the buffer grows, so a large output never sits whole
// in the process's memory.  Writers use it as any other buffer (seeks and
// patches included).  `file` must outlive the buffer; FreeOutputBuffer
// unmaps it, and the caller then finishes the file (finishMapped, commit).
OutputBuffer* CreateFileOutputBuffer(AtomicFileWriter* file);
// Copies n bytes to `at` (a location inside the buffer's current memory,
// normally its position).  Returns the new position, or null with the buffer
// unchanged when `at` lies outside the buffer or the memory cannot grow.
uint8_t* WriteOutputBuffer(OutputBuffer* b, uint8_t* at, const void* bytes, size_t n);
uint8_t* WriteOutputByte(OutputBuffer* b, uint8_t* at, uint8_t byte);
// whence 1: from the position, 2: from the end, otherwise absolute.  Returns 0,
// or -1 (buffer unchanged) for a negative target or a failed growth.
int SeekOutputBuffer(OutputBuffer* b, int64_t offset, int whence);
// Size of the produced output (end - start); 0 for null.
uint32_t OutputBufferSize(const OutputBuffer* b);
// Frees the memory and the record; null is allowed.
void FreeOutputBuffer(OutputBuffer* b);

}  // namespace lmx
