// Sources (files read whole, named memory blocks, resources) and the output
// buffer's growth, write and seek rules.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <climits>
#include <cstring>
#include <vector>

#include "core/image.h"
#include "core/output_buffer.h"
#include "core/source.h"
#include "support/test_support.h"

namespace lmx {
namespace {

struct BufferPtr {
  OutputBuffer* b;
  explicit BufferPtr(OutputBuffer* p) : b(p) {}
  ~BufferPtr() { FreeOutputBuffer(b); }
  OutputBuffer* operator->() const { return b; }
};

// The buffer starts with capacity 4 and step 4. Writing 10 bytes needs 10, so capacity grows by
// whole steps, 4 to 8 to 12, and stops at the first multiple that holds them. The returned
// pointer, the position and the end all land just past the last byte written.
TEST(OutputBuffer, WriteGrowsInWholeSteps) {
  BufferPtr b(CreateOutputBuffer(4, 4));
  ASSERT_TRUE(b.b);
  const uint8_t bytes[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  uint8_t* p = WriteOutputBuffer(b.b, b->position, bytes, sizeof bytes);
  // 12 is 4 plus two steps of 4, the first size that reaches 10 bytes.
  EXPECT_EQ(b->capacity, 12);
  EXPECT_EQ(p, b->start + 10);
  EXPECT_EQ(b->position, b->start + 10);
  EXPECT_EQ(b->end, b->start + 10);
  EXPECT_EQ(0, std::memcmp(b->start, bytes, 10));
  // Overwriting earlier bytes keeps the high-water mark.
  ASSERT_TRUE(WriteOutputByte(b.b, b->start + 2, 0xEE));
  // Position moves to just past the byte written, even when that is behind the old position.
  EXPECT_EQ(b->position, b->start + 3);
  EXPECT_EQ(b->end, b->start + 10);
  EXPECT_EQ(b->start[2], 0xEE);
  // The size follows the end mark, not the position, so a rewrite inside the written bytes leaves
  // it at 10.
  EXPECT_EQ(OutputBufferSize(b.b), 10u);
}

// Whence 0 is absolute. Seeking to 100 in a 64-byte buffer with step 64 adds one step, to 128.
TEST(OutputBuffer, SeekGrowsWhileCapacityNotAboveTarget) {
  BufferPtr b(CreateOutputBuffer(64, 64));
  ASSERT_TRUE(b.b);
  EXPECT_EQ(SeekOutputBuffer(b.b, 100, 0), 0);
  EXPECT_EQ(b->capacity, 128);
  EXPECT_EQ(b->position, b->start + 100);
  // A seek writes nothing, so the end mark stays at start.
  EXPECT_EQ(b->end, b->start);
  // Exactly at the capacity still grows: the target must lie inside.
  EXPECT_EQ(SeekOutputBuffer(b.b, 128, 0), 0);
  EXPECT_EQ(b->capacity, 192);
}

// Whence 2 counts from the end mark, so 3 + 5 gives 8. Whence 1 counts from the position, so 8 - 2
// gives 6. The write at 6 shows how a gap behind the old end is filled.
TEST(OutputBuffer, SeekWhenceAndGapIsZeroed) {
  BufferPtr b(CreateOutputBuffer(16, 16));
  const uint8_t abc[3] = {'a', 'b', 'c'};
  WriteOutputBuffer(b.b, b->position, abc, 3);
  ASSERT_EQ(SeekOutputBuffer(b.b, 5, 2), 0);  // end + 5
  EXPECT_EQ(b->position, b->start + 8);
  ASSERT_EQ(SeekOutputBuffer(b.b, -2, 1), 0);  // position - 2
  EXPECT_EQ(b->position, b->start + 6);
  ASSERT_TRUE(WriteOutputByte(b.b, b->position, 'z'));
  // The end moves from 3 to 7 only because the write reaches past it. The earlier seek to 8 did
  // not move it.
  EXPECT_EQ(OutputBufferSize(b.b), 7u);
  const uint8_t expect[7] = {'a', 'b', 'c', 0, 0, 0, 'z'};
  // Bytes 3 to 5 were skipped by the seek and read back as zero.
  EXPECT_EQ(0, std::memcmp(b->start, expect, 7));
}

// Each refused call must return its failure value and leave every byte of the struct as it was,
// including position, end and capacity. The struct copy taken before the cases is the reference.
TEST(OutputBuffer, RefusalsLeaveBufferUnchanged) {
  BufferPtr b(CreateOutputBuffer(8, 8));
  const uint8_t one = 1;
  WriteOutputBuffer(b.b, b->position, &one, 1);
  const OutputBuffer before = *b.b;
  struct Case {
    const char* what;
    int64_t offset;
    int whence;
  };
  // Worked cases, with position and end both at start + 1: -1 absolute; 1 - 2 = -1 relative; 1 -
  // 100 from the end; a relative offset whose sum overflows int64; and a target one past what a
  // 32-bit capacity can hold.
  const Case seeks[] = {
      {"negative absolute", -1, 0},
      {"negative relative", -2, 1},
      {"before start from end", -100, 2},
      {"overflowing relative", INT64_MAX, 1},
      {"past 32-bit capacity", int64_t(INT32_MAX) + 1, 0},
  };
  for (const auto& c : seeks) {
    EXPECT_EQ(SeekOutputBuffer(b.b, c.offset, c.whence), -1) << c.what;
    EXPECT_EQ(0, std::memcmp(&before, b.b, sizeof before)) << c.what;
  }
  // A location outside the buffer's memory is refused.
  EXPECT_EQ(WriteOutputBuffer(b.b, b->start + b->capacity + 1, &one, 1), nullptr);
  // One byte before start is also outside the buffer's memory.
  EXPECT_EQ(WriteOutputBuffer(b.b, b->start - 1, &one, 1), nullptr);
  EXPECT_EQ(0, std::memcmp(&before, b.b, sizeof before));
  // A negative initial capacity yields no buffer. FreeOutputBuffer is expected to accept null
  // without failing.
  EXPECT_EQ(CreateOutputBuffer(-1, 8), nullptr);
  FreeOutputBuffer(nullptr);
}

// With a step of zero or below, growth adds exactly the missing bytes. An empty buffer takes a
// 1000-byte write at capacity 1000.
TEST(OutputBuffer, ZeroOrNegativeStepGrowsByWhatIsMissing) {
  for (int32_t step : {0, -5}) {
    BufferPtr b(CreateOutputBuffer(0, step));
    ASSERT_TRUE(b.b);
    std::vector<uint8_t> bytes(1000, 7);
    ASSERT_TRUE(WriteOutputBuffer(b.b, b->position, bytes.data(), bytes.size())) << step;
    EXPECT_EQ(b->capacity, 1000) << step;
    ASSERT_EQ(SeekOutputBuffer(b.b, 2000, 0), 0);
    // The result is 2001, not 2000, because a seek target has to lie strictly inside the capacity.
    EXPECT_EQ(b->capacity, 2001) << step;
  }
}

TEST(OutputBuffer, GrowthNeverPassesThe32BitLimit) {
  BufferPtr b(CreateOutputBuffer(16, INT32_MAX));
  const uint8_t x = 1;
  // One step would overflow the capacity field: refused, not wrapped.
  EXPECT_EQ(WriteOutputBuffer(b.b, b->start + 16, &x, 1), nullptr);
  // The failed growth leaves the old capacity in place.
  EXPECT_EQ(b->capacity, 16);
}

// MakeMemorySourceName registers the block and returns "mem:", the address as 16 upper-case hex
// digits, a comma and the decimal size. Parsing succeeds only for a range inside a registered
// block. It fills in data and size and leaves owned null, because the caller keeps the memory.
TEST(MemorySourceName, RegisteredNamesOnly) {
  static const uint8_t block[1024] = {1, 2, 3};
  const std::string name = MakeMemorySourceName(block, sizeof block);
  char expect[64];
  std::snprintf(expect, sizeof expect, "mem:%016" PRIXPTR ",1024", reinterpret_cast<uintptr_t>(block));
  EXPECT_EQ(name, expect);
  SourceBlock s{};
  ASSERT_TRUE(ParseMemorySourceName(name.c_str(), &s));
  EXPECT_EQ(s.data, block);
  EXPECT_EQ(s.size, 1024u);
  EXPECT_EQ(s.owned, nullptr);

  char part[64];
  // The parser also accepts lower-case hex without padding. Offset 8 plus 16 bytes lies well
  // inside the 1024-byte block.
  std::snprintf(part, sizeof part, "mem:%" PRIxPTR ",16", reinterpret_cast<uintptr_t>(block + 8));
  EXPECT_TRUE(ParseMemorySourceName(part, &s)) << "a part of a named block";
  // Offset 8 plus 1017 bytes ends at 1025, one byte past the registered block, so the name is
  // refused.
  std::snprintf(part, sizeof part, "mem:%" PRIXPTR ",1017", reinterpret_cast<uintptr_t>(block + 8));
  EXPECT_FALSE(ParseMemorySourceName(part, &s)) << "runs past the named block";

  // Crafted texts are paths: the form alone never makes memory readable.
  const char* crafted[] = {"mem:00A10000,1024", "mem:00A10000", "mem:,5", "mem:XYZ,1", "MEM:00A10000,1"};
  for (const char* c : crafted) EXPECT_FALSE(ParseMemorySourceName(c, &s)) << c;
  // LooksLikeMemorySourceName checks only the text form, so an unregistered address with a size
  // passes. A name without the size part does not.
  EXPECT_TRUE(LooksLikeMemorySourceName("mem:00A10000,1024"));
  EXPECT_FALSE(LooksLikeMemorySourceName("mem:00A10000"));

  // Once the block is forgotten, the exact name it produced no longer parses.
  ForgetMemorySourceName(block);
  EXPECT_FALSE(ParseMemorySourceName(name.c_str(), &s));
}

// MapFile reads a whole regular file into a block and reports the modification time as 100-ns
// ticks since 1601. Dividing by 10,000,000 gives seconds, and subtracting 11,644,473,600, the
// seconds from 1601 to 1970, gives the Unix value.
TEST(MapFile, ReadsWholeFileAndReportsErrors) {
  test::TempDir dir;
  const std::vector<uint8_t> bytes = {'h', 'e', 'l', 'l', 'o'};
  ASSERT_TRUE(test::WriteFileBytes(dir.file("a.bin"), bytes));
  ASSERT_TRUE(test::WriteFileBytes(dir.file("empty.bin"), {}));
  // A FIFO provides a path that exists but is not a regular file.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);

  SourceBlock b{};
  uint64_t time = 0;
  ASSERT_EQ(MapFile(dir.file("a.bin").c_str(), &b, &time), kErrNone);
  EXPECT_EQ(b.size, 5u);
  EXPECT_EQ(0, std::memcmp(b.data, bytes.data(), 5));
  struct stat st{};
  ::stat(dir.file("a.bin").c_str(), &st);
  EXPECT_EQ(time, FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  EXPECT_EQ(time / 10000000ULL - 11644473600ULL, static_cast<uint64_t>(st.st_mtim.tv_sec));

  // The block is the process's own copy: a file cut short by another
  // program afterwards cannot make reading it fault.
  ASSERT_EQ(::truncate(dir.file("a.bin").c_str(), 0), 0);
  EXPECT_EQ(0, std::memcmp(b.data, bytes.data(), 5));
  // Releasing the block sets data back to null.
  ReleaseSourceBlock(&b);
  EXPECT_EQ(b.data, nullptr);

  struct Case {
    std::string path;
    int error;
  };
  // A missing file, a directory, a FIFO, a character device and an empty path all report not
  // found. An existing but empty file reports invalid data instead.
  const Case cases[] = {
      {dir.file("missing.bin"), kErrFileNotFound},
      {dir.path(), kErrFileNotFound},
      {dir.file("pipe"), kErrFileNotFound},
      {"/dev/zero", kErrFileNotFound},
      {dir.file("empty.bin"), kErrInvalidData},
      {"", kErrFileNotFound},
  };
  for (const auto& c : cases) {
    // A null time pointer is accepted. On each failure the block's data must stay null.
    EXPECT_EQ(MapFile(c.path.c_str(), &b, nullptr), c.error) << c.path;
    EXPECT_EQ(b.data, nullptr);
  }
}

// Resources are keyed by module, name and type, and a null module is a key of its own. Lookup
// ignores case ("srgb" finds "SRGB"). The block points at the registered bytes themselves. The
// same name and type under another module is a separate entry, and a wrong type or unknown name
// reports not found.
TEST(Resources, RegisteredByModuleNameAndType) {
  static const uint8_t data[] = {9, 8, 7};
  static int module;
  ASSERT_TRUE(RegisterResource(nullptr, "SRGB", "ICC", data, sizeof data));
  ASSERT_TRUE(RegisterResource(&module, "SRGB", "ICC", data + 1, 2));
  SourceBlock b{};
  ASSERT_EQ(LoadResourceBlock(nullptr, "srgb", "icc", &b), kErrNone);
  EXPECT_EQ(b.data, data);
  EXPECT_EQ(b.size, 3u);
  ASSERT_EQ(LoadResourceBlock(&module, "SRGB", "ICC", &b), kErrNone);
  EXPECT_EQ(b.size, 2u);
  EXPECT_EQ(LoadResourceBlock(nullptr, "SRGB", "PNG", &b), kErrFileNotFound);
  EXPECT_EQ(LoadResourceBlock(nullptr, "missing", "ICC", &b), kErrFileNotFound);
}

}  // namespace
}  // namespace lmx
