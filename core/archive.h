// Archive files whose entries load like files: archive paths such as
// /photos/set.zip/march/img01.jpg, the archive handle and the 320-byte entry
// record, and the reading operations over the registered archive formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/registry.h"

namespace lmx {

// A 64-bit file time as two 32-bit halves (keeps the record's 4-byte layout).
struct FileTime32 {
  uint32_t low, high;
};

// The 320-byte find-data record of one entry.
struct ArchiveEntryRecord {
  uint32_t attributes;
  FileTime32 creationTime;
  FileTime32 lastAccessTime;
  FileTime32 lastWriteTime;  // universal file time
  uint32_t sizeHigh;
  uint32_t sizeLow;  // uncompressed size
  uint32_t reserved0, reserved1;
  char fileName[260];
  char alternateName[14];
};
static_assert(sizeof(ArchiveEntryRecord) == 320);
static_assert(offsetof(ArchiveEntryRecord, fileName) == 44);

inline uint64_t FileTimeValue(const FileTime32& t) { return (uint64_t(t.high) << 32) | t.low; }
inline FileTime32 MakeFileTime32(uint64_t v) { return FileTime32{uint32_t(v), uint32_t(v >> 32)}; }

// {format's registry entry, format's private state}; the core keeps the
// entry last returned after these two words for read entry.
struct ArchiveHandle {
  const ArchiveFormatEntry* format;
  void* state;
  ArchiveEntryRecord current;
  bool haveCurrent;
};

// Open flag: choose the format only, do not call its open.
constexpr uint32_t kArchiveProbeOnly = 0x1;
// Read flag: extract into the buffer (0 skips the entry).
constexpr uint32_t kArchiveExtract = 0x1;

// The largest entry read whole into memory.
constexpr uint32_t kMaxArchiveEntryBytes = 0x40000000;  // 1 GiB

// Probes the archive formats in registration order; null when none accepts
// or its open fails.
ArchiveHandle* OpenArchive(const char* name, uint32_t flags);
// Zero-fills the record, asks the format for the next entry and turns the
// `\` separators of its name into `/`.  False at the end.
bool NextArchiveEntry(ArchiveHandle* handle, ArchiveEntryRecord* entry);
// Extracts (flag 1, at most min(size, entry size) bytes) or skips (flag 0)
// the entry last returned.
bool ReadArchiveEntry(ArchiveHandle* handle, uint32_t flag, void* buffer, uint32_t size);
void CloseArchive(ArchiveHandle* handle);

// Walks the archive for the entry whose name equals `entryName` ignoring case
// and treating `/` and `\` alike, and reads it whole into a new block (free
// it with FreeArchiveBlock).  `work` (optional) receives the entry's record.
// Null when the archive or entry is missing, the entry is larger than
// kMaxArchiveEntryBytes, or reading fails.
uint8_t* ReadWholeArchiveEntry(const char* archiveName, const char* entryName, ArchiveEntryRecord* work,
                               uint32_t* size);
void FreeArchiveBlock(void* block);

// Splits an archive path into the archive file and the entry inside it.
// Components are separated by `/` or `\`; a component qualifies when its
// extension is in a registered archive format's list, and the path up to it
// must name an existing file that is not a folder.  False when no component
// qualifies, when the last qualifying component is not such a file (an
// archive inside an archive), or when no entry name follows.
bool SplitArchivePath(const char* path, std::string* archiveName, std::string* entryName);

// Archive format lookup helpers.
const ArchiveFormatEntry* FindArchiveFormatByExtension(const char* extension);
// Copies the index-th extension into `buffer`; non-zero when it exists.
int ArchiveExtensionAt(const ArchiveFormatEntry* entry, char* buffer, size_t capacity, int index);

// True when two entry names are equal ignoring case, `/` and `\` alike.
bool SameEntryName(const char* a, const char* b);

}  // namespace lmx
