// The thumbnail cache: one file of fixed maximum size holding encoded
// thumbnails in blocks of its own allocator.
//
// Layout (little-endian): 14-byte magic "Lumorex Cache" 0x1A, u16 version
// 19, a 16-byte root record (first and last folder slot, two reserved
// words), 255 folder slots of 48 bytes, then from 12272 the data area:
// blocks that each start with a 64-byte "ENTR" header.  Slot 0 holds the
// free list.  Blocks are 8-aligned; a free block larger than needed by 160
// bytes or more is split; freed blocks join their free neighbours; when the
// area is full the least recently used folder goes.
//
// Crash safety: before the first write of an operation the first reserved
// word of the root record is set to 1 on disk; the flush of the header area
// at the end of the operation writes it back as 0.  A file opened with the
// mark set, or whose lists do not tile the data area exactly, is recreated.
// Every offset, size and link read from the file is checked (inside the
// data area, 8-aligned, "ENTR", size of at least 64, back links agree) and
// every walk is bounded; any inconsistency met later recreates the file.
//
// The file is locked (flock) for as long as it is open: a second process
// runs without a cache.  Only an empty file or one that starts with the
// magic is ever replaced.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/thumbnail_keys.h"

namespace lmx {

constexpr uint32_t kCacheVersion = 19;
constexpr uint32_t kCacheRootOffset = 16;
constexpr uint32_t kCacheSlotTable = 32;
constexpr uint32_t kCacheSlotSize = 48;
constexpr uint32_t kCacheSlotCount = 255;
constexpr uint32_t kCacheHeaderArea = 12272;  // the data area starts here
constexpr uint32_t kCacheEntryHeader = 64;
constexpr uint32_t kCacheSplitThreshold = 160;
constexpr uint32_t kSlotInUse = 0x1;
constexpr uint32_t kSlotFreeList = 0x2;
constexpr uint32_t kDefaultMaxThumbnailCacheSize = 5242880;
extern const uint8_t kCacheMagic[14];

// Identity of one picture in its folder's entry list.
struct ThumbnailKey {
  uint32_t nameCrc = 0;
  uint64_t lastWriteTime = 0;
  uint32_t fileSize = 0;  // low 32 bits
  int32_t cellWidth = 0, cellHeight = 0;  // 0 x 0 matches any cell on lookup
};

// What an entry tells about the picture besides the thumbnail.
struct ThumbnailEntryInfo {
  uint32_t kindFlags = 0;
  int32_t width = 0, height = 0, bitsPerPixel = 0;
};

class ThumbnailCache {
 public:
  // Opens (or creates, with its folders) the cache file at `path`; null when
  // the maximum leaves no data area, the file is locked by another process,
  // belongs to something else or cannot be created.
  static std::unique_ptr<ThumbnailCache> open(const std::string& path, uint64_t maxSize);
  ~ThumbnailCache();
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // The encoded thumbnail of `key` in the folder, or false on a miss.  The
  // folder's last access changes in memory only.
  bool lookup(const std::string& folderText, const ThumbnailKey& key, std::vector<uint8_t>* data,
              ThumbnailEntryInfo* info);
  // Stores an encoded thumbnail; the bytes stored (with padding) or 0.
  uint32_t store(const std::string& folderText, const ThumbnailKey& key, const ThumbnailEntryInfo& info,
                 const uint8_t* data, size_t size);
  // Removes a folder's entries; their number.
  int deleteFolderEntries(const std::string& folderText);

  // The file has been found inconsistent during this session and recreated.
  int recreations() const { return recreations_; }
  // False once the file could not be written or recreated; every call
  // then misses.
  bool usable() const { return fd_ >= 0; }
  uint32_t dataEnd() const { return end_; }
  // Replaces the clock (tests).
  void setClock(std::function<uint64_t()> clock) { clock_ = std::move(clock); }

 private:
  struct Entry {
    uint32_t offset = 0, size = 0, nameCrc = 0, fileSize = 0, kindFlags = 0;
    uint64_t lastWriteTime = 0;
    int32_t width = 0, height = 0, bits = 0, cellWidth = 0, cellHeight = 0;
    uint32_t previous = 0, next = 0;
  };
  struct Failure {};

  ThumbnailCache(int fd, std::string path, uint32_t end);
  bool loadAndValidate();
  bool initialise();
  void recreate();
  bool flush();
  void beginWrite();

  // Header area access (offsets already checked).
  uint32_t u32(uint32_t at) const;
  void putU32(uint32_t at, uint32_t v);
  uint64_t u64(uint32_t at) const;
  void putU64(uint32_t at, uint64_t v);
  static bool isSlotOffset(uint32_t offset);
  uint32_t slotLink(uint32_t slot, uint32_t field) const;  // a checked slot offset or 0

  Entry readEntry(uint32_t offset, bool wholeBlock);  // throws Failure
  void writeEntry(const Entry& e);
  void zeroEntry(uint32_t offset);
  void readBytes(uint64_t offset, uint8_t* out, size_t n);
  void writeBytes(uint64_t offset, const uint8_t* data, size_t n);

  uint32_t findSlot(const FolderKey& key) const;
  uint32_t createSlot(const FolderKey& key);
  uint32_t leastRecentlyUsed() const;
  void deleteFolder(uint32_t slot);
  void appendEntry(uint32_t slot, Entry& e);
  void unlinkEntry(uint32_t slot, uint32_t offset);
  void freeBlock(uint32_t offset, uint32_t size);
  uint32_t bestFit(uint32_t need);
  // The entry list of one slot as last walked, kept while only this cache
  // appends to it, so that the lookups of a folder walk the file once.
  const std::vector<Entry>& entriesOf(uint32_t slot);
  void forgetEntries(uint32_t slot) {
    if (slot == chainSlot_ || slot == 0) chainSlot_ = 0;
  }
  uint32_t stepLimit() const { return (end_ - kCacheHeaderArea) / kCacheEntryHeader + 2; }

  int fd_;
  std::string path_;
  uint32_t configuredEnd_;  // end of the data area of a new file
  uint32_t end_;            // end of the data area
  uint64_t fileSize_ = 0;
  uint32_t holder_ = 0;   // offset of the free-list holder slot
  bool writing_ = false;  // the on-disk mark is set
  int recreations_ = 0;
  std::array<uint8_t, kCacheHeaderArea> header_{};
  uint32_t chainSlot_ = 0;  // the slot whose entries chain_ holds (0: none)
  std::vector<Entry> chain_;
  std::function<uint64_t()> clock_ = FileTimeNow;
};

// Folder of the cache file for "ThumbnailDirectory" (0 user, 1 temporary,
// 2 program, 3 custom) and "CustomThumbnailDirectory"; "" for none.  The
// user folder is $XDG_CACHE_HOME/Lumorex (default ~/.cache/Lumorex).
// Defined with the thumbnail service (thumbnails.cpp).
std::string ThumbnailCacheFolder(int32_t directorySetting, const std::string& customFolder,
                                 const std::string& programFolder);
constexpr const char* kThumbnailCacheFileName = "Thumbs.db";

}  // namespace lmx
