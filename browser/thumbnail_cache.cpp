/*
 * Keeps encoded thumbnails in one disk file, grouped by folder. The whole header area (magic,
 * version, root record and slot table) is mirrored in `header_`, while block headers and thumbnail
 * bytes in the data area are read and written in place with positioned I/O. `open` locks and
 * checks the file, then either validates its lists with `loadAndValidate` or rebuilds it with
 * `initialise`. Each changing operation calls `beginWrite` before its first change and ends with
 * `flush`, which writes the header image back with the mark cleared. Slots form a doubly linked
 * list from the root record, and each slot owns a doubly linked list of blocks; the one slot
 * flagged as holder owns the free blocks. Any `Failure` or `DataError` met during an operation
 * recreates the file.
 */
#include "browser/thumbnail_cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/bytereader.h"

namespace lmx {

// Compared against the start of the file; the two bytes that follow it carry the version,
// little-endian.
const uint8_t kCacheMagic[14] = {'L', 'u', 'm', 'o', 'r', 'e', 'x', ' ', 'C', 'a', 'c', 'h', 'e', 0x1A};

namespace {

// Slot fields.
constexpr uint32_t kSlotCrc = 0, kSlotMd5 = 4, kSlotAccess = 20, kSlotFirst = 28, kSlotLast = 32, kSlotFlags = 36,
                   kSlotPrevious = 40, kSlotNext = 44;
// Offsets of the first and last slot of the root list, stored as slot offsets, with 0 meaning
// none.
constexpr uint32_t kRootFirst = kCacheRootOffset, kRootLast = kCacheRootOffset + 4;
constexpr uint32_t kWriteMark = kCacheRootOffset + 8;  // first reserved word of the root record
// The largest multiple of 8 below 2^32, so an end rounded to it still fits in 32 bits.
constexpr uint32_t kMaxEnd = 0xFFFFFFF8u;

// Slot 0 is at 32 and slot 1 at 80. Slot 254 is at 12224 and ends exactly at 12272, where the data
// area starts.
uint32_t SlotOffset(uint32_t index) { return kCacheSlotTable + kCacheSlotSize * index; }
// Meaningful only for an offset that `isSlotOffset` accepts; for other offsets the division gives
// a wrong index.
uint32_t SlotIndex(uint32_t offset) { return (offset - kCacheSlotTable) / kCacheSlotSize; }

}  // namespace

// Both ends start at the rounded maximum; `loadAndValidate` later replaces `end_` with the end
// that the file's own blocks add up to.
ThumbnailCache::ThumbnailCache(int fd, std::string path, uint32_t end)
    : fd_(fd), path_(std::move(path)), configuredEnd_(end), end_(end) {}

ThumbnailCache::~ThumbnailCache() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

std::unique_ptr<ThumbnailCache> ThumbnailCache::open(const std::string& path, uint64_t maxSize) {
  // The maximum must leave room for the header area plus at least one 64-byte block header, which
  // means 12336 bytes.
  if (path.empty() || maxSize < uint64_t(kCacheHeaderArea) + kCacheEntryHeader) return nullptr;
  // Clamped to `kMaxEnd` and rounded down to a multiple of 8; for example, 5242885 becomes
  // 5242880.
  const uint32_t end = static_cast<uint32_t>(std::min<uint64_t>(maxSize, kMaxEnd) & ~uint64_t(7));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  struct stat st {};
  // A non-blocking exclusive lock makes a second process get null at once instead of waiting.
  // Directories and devices are refused.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<ThumbnailCache> cache(new ThumbnailCache(fd, path, end));
  // `fileSize_` is the known length of the file; `readEntry` uses it to refuse reads past the end.
  cache->fileSize_ = static_cast<uint64_t>(st.st_size);
  uint8_t head[16] = {};
  // Up to 16 bytes are read, which covers the magic and the version.
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(cache->fileSize_, sizeof head));
  // An empty file counts as ours; with `headSize` 0 the `memcmp` below compares nothing and also
  // yields equal.
  bool ours = cache->fileSize_ == 0;
  bool current = false;
  try {
    if (headSize) cache->readBytes(0, head, headSize);
    // A prefix of the magic is a file of ours whose creation was cut short.
    ours = std::memcmp(head, kCacheMagic, std::min<size_t>(headSize, sizeof kCacheMagic)) == 0;
    // The version is a u16 at byte 14. A shorter file or one with another version is ours but not
    // current, so it is reinitialised rather than read.
    current = ours && headSize == 16 && (head[14] | (head[15] << 8)) == kCacheVersion;
  } catch (const Failure&) {
    // A file whose first bytes cannot be read is treated like a foreign one and left alone.
    ours = false;
  }
  if (!ours) return nullptr;  // somebody else's file: never replaced
  // `initialise` truncates the file to zero before building it anew, so nothing of the old content
  // survives.
  if (!current || !cache->loadAndValidate()) {
    if (!cache->initialise()) return nullptr;
  }
  return cache;
}

// --- header area ---

uint32_t ThumbnailCache::u32(uint32_t at) const {
  // `ByteReader::at` checks that four bytes at `at` lie inside `header_` before they are combined
  // little-endian.
  const uint8_t* p = ByteReader(header_.data(), header_.size()).at(at, 4);
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void ThumbnailCache::putU32(uint32_t at, uint32_t v) {
  // The pointer returned is discarded; the call only checks bounds before the write.
  ByteReader(header_.data(), header_.size()).at(at, 4);
  PutU32le(header_.data() + at, v);
}
// Low word first, matching `putU64`.
uint64_t ThumbnailCache::u64(uint32_t at) const { return u32(at) | (uint64_t(u32(at + 4)) << 32); }
void ThumbnailCache::putU64(uint32_t at, uint64_t v) {
  putU32(at, static_cast<uint32_t>(v));
  putU32(at + 4, static_cast<uint32_t>(v >> 32));
}

// Valid offsets are 32, 80, …, 12224. Offset 0 fails the first test.
bool ThumbnailCache::isSlotOffset(uint32_t offset) {
  return offset >= kCacheSlotTable && (offset - kCacheSlotTable) % kCacheSlotSize == 0 &&
         SlotIndex(offset) < kCacheSlotCount;
}

// A link is either 0 (end of list) or a valid slot offset. Anything else means the header is
// corrupt and throws `Failure`.
uint32_t ThumbnailCache::slotLink(uint32_t slot, uint32_t field) const {
  const uint32_t v = u32(slot + field);
  if (v && !isSlotOffset(v)) throw Failure();
  return v;
}

// --- file access ---

void ThumbnailCache::readBytes(uint64_t offset, uint8_t* out, size_t n) {
  // After a failed `recreate` the descriptor is -1, so every read throws.
  if (fd_ < 0) throw Failure();
  // `pread` may return fewer bytes than asked, so the loop continues. `EINTR` is retried, while
  // end of file (0) or any other error throws.
  while (n) {
    const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) throw Failure();
    out += got, offset += static_cast<uint64_t>(got), n -= static_cast<size_t>(got);
  }
}

// The same loop as `readBytes`: short writes continue, `EINTR` is retried and other results throw.
void ThumbnailCache::writeBytes(uint64_t offset, const uint8_t* data, size_t n) {
  if (fd_ < 0) throw Failure();
  while (n) {
    const ssize_t put = ::pwrite(fd_, data, n, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw Failure();
    data += put, offset += static_cast<uint64_t>(put), n -= static_cast<size_t>(put);
  }
  // `fileSize_` grows to the end of the furthest write; nothing here shrinks it.
  fileSize_ = std::max(fileSize_, offset);
}

ThumbnailCache::Entry ThumbnailCache::readEntry(uint32_t offset, bool wholeBlock) {
  // The header must lie in the data area, be 8-aligned and lie inside both `end_` and the file.
  // Only `wholeBlock` also requires the block's body to lie inside the file. Free blocks need not,
  // since `initialise` writes only the header of the block that spans the whole area.
  if (offset < kCacheHeaderArea || offset % 8 || uint64_t(offset) + kCacheEntryHeader > end_ ||
      uint64_t(offset) + kCacheEntryHeader > fileSize_)
    throw Failure();
  uint8_t raw[kCacheEntryHeader];
  readBytes(offset, raw, sizeof raw);
  ByteReader r(raw, sizeof raw);
  // `zeroEntry` wipes this tag, so a block that has been unlinked no longer reads as an entry.
  if (std::memcmp(r.take(4), "ENTR", 4) != 0) throw Failure();
  Entry e;
  e.offset = offset;
  e.size = r.u32le();
  e.nameCrc = r.u32le();
  e.lastWriteTime = r.u64le();
  e.fileSize = r.u32le();
  e.kindFlags = r.u32le();
  e.width = r.i32le();
  e.height = r.i32le();
  e.bits = r.i32le();
  e.cellWidth = r.i32le();
  e.cellHeight = r.i32le();
  e.previous = r.u32le();
  e.next = r.u32le();
  // A size must hold at least its own 64-byte header and be a multiple of 8. This keeps every
  // following block 8-aligned.
  if (e.size < kCacheEntryHeader || e.size % 8 || uint64_t(offset) + e.size > end_ ||
      (wholeBlock && uint64_t(offset) + e.size > fileSize_))
    throw Failure();
  return e;
}

void ThumbnailCache::writeEntry(const Entry& e) {
  // Fields sit at fixed offsets: size at 4, name CRC at 8, time at 12 (low word first), file size
  // at 20, and so on up to next at 52. Bytes 56 to 63 stay zero.
  uint8_t raw[kCacheEntryHeader] = {'E', 'N', 'T', 'R'};
  PutU32le(raw + 4, e.size);
  PutU32le(raw + 8, e.nameCrc);
  PutU32le(raw + 12, static_cast<uint32_t>(e.lastWriteTime));
  PutU32le(raw + 16, static_cast<uint32_t>(e.lastWriteTime >> 32));
  PutU32le(raw + 20, e.fileSize);
  PutU32le(raw + 24, e.kindFlags);
  PutU32le(raw + 28, static_cast<uint32_t>(e.width));
  PutU32le(raw + 32, static_cast<uint32_t>(e.height));
  PutU32le(raw + 36, static_cast<uint32_t>(e.bits));
  PutU32le(raw + 40, static_cast<uint32_t>(e.cellWidth));
  PutU32le(raw + 44, static_cast<uint32_t>(e.cellHeight));
  PutU32le(raw + 48, e.previous);
  PutU32le(raw + 52, e.next);
  writeBytes(e.offset, raw, sizeof raw);
}

void ThumbnailCache::zeroEntry(uint32_t offset) {
  const uint8_t zeros[kCacheEntryHeader] = {};
  writeBytes(offset, zeros, sizeof zeros);
}

// --- creating and checking the file ---

bool ThumbnailCache::initialise() {
  // The file is truncated first, so no stale blocks remain past the new free block. The method
  // returns false only when truncation or a write fails.
  if (fd_ < 0 || ::ftruncate(fd_, 0) != 0) return false;
  fileSize_ = 0;
  end_ = configuredEnd_;
  // Passing 0 always clears the cached chain.
  forgetEntries(0);
  writing_ = false;
  header_.fill(0);
  std::memcpy(header_.data(), kCacheMagic, sizeof kCacheMagic);
  PutU16le(header_.data() + 14, kCacheVersion);
  // Slot 0 becomes the holder: it is in use and in the root list, and `findSlot` and
  // `leastRecentlyUsed` skip it by its `kSlotFreeList` flag.
  holder_ = SlotOffset(0);
  try {
    putU32(holder_ + kSlotFlags, kSlotInUse | kSlotFreeList);
    putU64(holder_ + kSlotAccess, clock_());
    putU32(kRootFirst, holder_);
    putU32(kRootLast, holder_);
    // A single free block spans the whole data area. With the default 5242880 end its size is
    // 5242880 - 12272 = 5230608.
    Entry free;
    free.offset = kCacheHeaderArea;
    free.size = end_ - kCacheHeaderArea;
    putU32(holder_ + kSlotFirst, free.offset);
    putU32(holder_ + kSlotLast, free.offset);
    writeEntry(free);
    // After the flush the file is 12336 bytes long: the header area plus the free block's header.
    flush();
  } catch (const Failure&) {
    return false;
  }
  return true;
}

// If rebuilding fails, the descriptor is closed, which releases the lock. After that `usable()` is
// false and every call misses.
void ThumbnailCache::recreate() {
  ++recreations_;
  if (!initialise() && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool ThumbnailCache::loadAndValidate() {
  try {
    // A file shorter than the header area cannot hold the slot table, so it is rebuilt.
    if (fileSize_ < kCacheHeaderArea) return false;
    readBytes(0, header_.data(), header_.size());
    // A nonzero mark means a session stopped between `beginWrite` and `flush`.
    if (u32(kWriteMark) != 0) return false;  // cut short in the middle of an operation
    bool listed[kCacheSlotCount] = {};
    int holders = 0;
    // Walks the root list, bounded by the slot count. Each slot must be new, in use and must link
    // back to its predecessor.
    uint32_t previous = 0, slot = slotLink(0, kRootFirst);
    for (uint32_t steps = 0; slot; ++steps) {
      const uint32_t flags = u32(slot + kSlotFlags);
      if (steps >= kCacheSlotCount || listed[SlotIndex(slot)] || !(flags & kSlotInUse) ||
          slotLink(slot, kSlotPrevious) != previous)
        return false;
      listed[SlotIndex(slot)] = true;
      // Exactly one holder is accepted (checked below), and `holder_` is taken from it.
      if (flags & kSlotFreeList) ++holders, holder_ = slot;
      previous = slot;
      slot = slotLink(slot, kSlotNext);
    }
    if (previous != slotLink(0, kRootLast) || holders != 1) return false;
    // An in-use slot that the root list does not reach is also treated as corruption.
    for (uint32_t i = 0; i < kCacheSlotCount; ++i)
      if (!listed[i] && (u32(SlotOffset(i) + kSlotFlags) & kSlotInUse)) return false;

    // Every block of every list; together they must tile the data area.
    end_ = kMaxEnd;
    // `end_` was just raised to `kMaxEnd`, so during this walk block sizes are bounded only by the
    // file, not by the configured maximum.
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    // At most this many 64-byte headers fit in the file, which bounds the walks against cycles.
    // For a 12336-byte file the limit is 2.
    const uint64_t limit = (fileSize_ - kCacheHeaderArea) / kCacheEntryHeader + 1;
    for (uint32_t i = 0; i < kCacheSlotCount; ++i) {
      if (!listed[i]) continue;
      const uint32_t s = SlotOffset(i);
      uint32_t before = 0, at = u32(s + kSlotFirst);
      while (at) {
        if (blocks.size() >= limit) return false;
        // Blocks of folders must lie wholly inside the file; free blocks may reach past its end.
        const Entry e = readEntry(at, s != holder_);
        if (e.previous != before) return false;
        blocks.emplace_back(e.offset, e.size);
        before = at;
        at = e.next;
      }
      if (before != u32(s + kSlotLast)) return false;
    }
    if (blocks.empty()) return false;
    // Sorted by offset, the blocks must follow one another from 12272 with no gap or overlap.
    std::sort(blocks.begin(), blocks.end());
    uint64_t expect = kCacheHeaderArea;
    for (const auto& [offset, size] : blocks) {
      if (offset != expect) return false;
      expect += size;
    }
    if (expect > kMaxEnd) return false;
    // The data area ends where the blocks end. A file built with another maximum therefore keeps
    // its own size.
    end_ = static_cast<uint32_t>(expect);
    return true;
  } catch (const Failure&) {
    return false;
  } catch (const DataError&) {
    return false;
  }
}

bool ThumbnailCache::flush() {
  writeBytes(0, header_.data(), header_.size());  // the write mark in memory is always 0
  // Clearing the flag makes the next operation set the on-disk mark again. A failed write throws
  // out of `writeBytes`, so `flush` itself only ever returns true.
  writing_ = false;
  return true;
}

void ThumbnailCache::beginWrite() {
  // Only the first call of an operation writes the four-byte mark; `flush` resets the flag.
  if (writing_) return;
  uint8_t mark[4];
  PutU32le(mark, 1);
  writeBytes(kWriteMark, mark, sizeof mark);
  writing_ = true;
}

// --- slots ---

uint32_t ThumbnailCache::findSlot(const FolderKey& key) const {
  // A linear walk of the root list. The holder is skipped, and a match needs both the CRC at slot
  // offset 0 and the 16 MD5 bytes at offset 4.
  uint32_t slot = slotLink(0, kRootFirst);
  for (uint32_t steps = 0; slot; ++steps) {
    if (steps >= kCacheSlotCount) throw Failure();
    if (!(u32(slot + kSlotFlags) & kSlotFreeList) && u32(slot + kSlotCrc) == key.crc &&
        std::memcmp(header_.data() + slot + kSlotMd5, key.md5.data(), 16) == 0)
      return slot;
    slot = slotLink(slot, kSlotNext);
  }
  return 0;
}

uint32_t ThumbnailCache::createSlot(const FolderKey& key) {
  const uint32_t last = slotLink(0, kRootLast);
  // The search starts after the last listed slot and wraps around. For example, if the last is
  // slot 254, it starts at 0.
  const uint32_t start = (!last || SlotIndex(last) == kCacheSlotCount - 1) ? 0 : SlotIndex(last) + 1;
  for (uint32_t n = 0; n < kCacheSlotCount; ++n) {
    const uint32_t slot = SlotOffset((start + n) % kCacheSlotCount);
    if (u32(slot + kSlotFlags) & kSlotInUse) continue;
    // Drops the cached chain if it belonged to this slot.
    forgetEntries(slot);
    // A zeroed slot has no entries and no next link.
    std::fill(header_.begin() + slot, header_.begin() + slot + kCacheSlotSize, 0);
    putU32(slot + kSlotCrc, key.crc);
    std::memcpy(header_.data() + slot + kSlotMd5, key.md5.data(), 16);
    putU64(slot + kSlotAccess, clock_());
    putU32(slot + kSlotFlags, kSlotInUse);
    putU32(slot + kSlotPrevious, last);
    if (last)
      putU32(last + kSlotNext, slot);
    else
      putU32(kRootFirst, slot);
    putU32(kRootLast, slot);
    return slot;
  }
  // 0 when all 255 slots are in use.
  return 0;
}

// Returns the non-holder slot with the smallest access time; on a tie the earlier slot in the list
// wins. Returns 0 when only the holder is listed.
uint32_t ThumbnailCache::leastRecentlyUsed() const {
  uint32_t best = 0;
  uint64_t bestTime = 0;
  uint32_t slot = slotLink(0, kRootFirst);
  for (uint32_t steps = 0; slot; ++steps) {
    if (steps >= kCacheSlotCount) throw Failure();
    if (!(u32(slot + kSlotFlags) & kSlotFreeList)) {
      const uint64_t t = u64(slot + kSlotAccess);
      if (!best || t < bestTime) best = slot, bestTime = t;
    }
    slot = slotLink(slot, kSlotNext);
  }
  return best;
}

void ThumbnailCache::deleteFolder(uint32_t slot) {
  // Removes entries from the tail one at a time. Each `unlinkEntry` returns its block to the free
  // list, merging it with free neighbours.
  for (uint32_t steps = 0; u32(slot + kSlotLast); ++steps) {
    if (steps > stepLimit()) throw Failure();
    unlinkEntry(slot, u32(slot + kSlotLast));
  }
  const uint32_t previous = slotLink(slot, kSlotPrevious), next = slotLink(slot, kSlotNext);
  if (previous)
    putU32(previous + kSlotNext, next);
  else
    putU32(kRootFirst, next);
  if (next)
    putU32(next + kSlotPrevious, previous);
  else
    putU32(kRootLast, previous);
  // Zeroing clears `kSlotInUse`, so `createSlot` may reuse the slot.
  std::fill(header_.begin() + slot, header_.begin() + slot + kCacheSlotSize, 0);
}

// --- entry lists and the free list ---

void ThumbnailCache::appendEntry(uint32_t slot, Entry& e) {
  // The new header is written with its back link first. Then the old tail's next link is set, and
  // last of all the slot's last field in `header_`.
  e.previous = u32(slot + kSlotLast);
  e.next = 0;
  writeEntry(e);
  if (e.previous) {
    Entry before = readEntry(e.previous, false);
    // The old tail must really be the tail; a nonzero next means the list is corrupt.
    if (before.next != 0) throw Failure();
    before.next = e.offset;
    writeEntry(before);
  } else {
    putU32(slot + kSlotFirst, e.offset);
  }
  putU32(slot + kSlotLast, e.offset);
  // Keeps the cached chain equal to the file, so `entriesOf` need not walk it again.
  if (slot == chainSlot_) {
    if (!chain_.empty()) chain_.back().next = e.offset;
    chain_.push_back(e);
  }
}

void ThumbnailCache::unlinkEntry(uint32_t slot, uint32_t offset) {
  // The neighbours' links must point back to `offset`; any disagreement throws before anything is
  // changed.
  forgetEntries(slot);
  const Entry e = readEntry(offset, false);
  if (e.previous) {
    Entry before = readEntry(e.previous, false);
    if (before.next != offset) throw Failure();
    before.next = e.next;
    writeEntry(before);
  } else {
    if (u32(slot + kSlotFirst) != offset) throw Failure();
    putU32(slot + kSlotFirst, e.next);
  }
  if (e.next) {
    Entry after = readEntry(e.next, false);
    if (after.previous != offset) throw Failure();
    after.previous = e.previous;
    writeEntry(after);
  } else {
    if (u32(slot + kSlotLast) != offset) throw Failure();
    putU32(slot + kSlotLast, e.previous);
  }
  zeroEntry(offset);
  // A block taken off the free list is not freed again; this also keeps `freeBlock` from
  // recursing.
  if (slot != holder_) freeBlock(offset, e.size);
}

void ThumbnailCache::freeBlock(uint32_t offset, uint32_t size) {
  // Scans the free list for a block ending at `offset` and one starting at `stop`. For example,
  // with free 12272 (size 128), freeing 12400 (size 64) next to free 12464 (size 200) gives one
  // block at 12272 of size 392.
  uint32_t before = 0, after = 0, start = offset;
  uint64_t stop = uint64_t(offset) + size;
  uint32_t at = u32(holder_ + kSlotFirst);
  for (uint32_t steps = 0; at; ++steps) {
    if (steps > stepLimit()) throw Failure();
    const Entry f = readEntry(at, false);
    if (uint64_t(f.offset) + f.size == offset) before = f.offset, start = f.offset;
    if (f.offset == stop) after = f.offset;
    at = f.next;
  }
  // These unlinks zero the neighbours' headers; the joined header is then written at `start`.
  if (before) unlinkEntry(holder_, before);
  if (after) {
    stop += readEntry(after, false).size;
    unlinkEntry(holder_, after);
  }
  Entry joined;
  joined.offset = start;
  joined.size = static_cast<uint32_t>(stop - start);
  appendEntry(holder_, joined);
}

// Returns the smallest free block that holds `need`; on a tie the first one wins. Returns 0 when
// none is large enough.
uint32_t ThumbnailCache::bestFit(uint32_t need) {
  uint32_t best = 0, bestSize = 0;
  uint32_t at = u32(holder_ + kSlotFirst);
  for (uint32_t steps = 0; at; ++steps) {
    if (steps > stepLimit()) throw Failure();
    const Entry f = readEntry(at, false);
    if (f.size >= need && (!best || f.size < bestSize)) best = f.offset, bestSize = f.size;
    at = f.next;
  }
  return best;
}

// --- operations ---

const std::vector<ThumbnailCache::Entry>& ThumbnailCache::entriesOf(uint32_t slot) {
  if (slot == chainSlot_) return chain_;
  // The cache is cleared first, so an exception thrown mid-walk leaves no half-filled chain marked
  // valid.
  chainSlot_ = 0;
  chain_.clear();
  uint32_t before = 0, at = u32(slot + kSlotFirst);
  for (uint32_t steps = 0; at; ++steps) {
    if (steps > stepLimit()) throw Failure();
    // `wholeBlock` is true here because `lookup` reads the payload that follows each header.
    const Entry e = readEntry(at, true);
    if (e.previous != before) throw Failure();
    chain_.push_back(e);
    before = at;
    at = e.next;
  }
  if (before != u32(slot + kSlotLast)) throw Failure();
  chainSlot_ = slot;
  return chain_;
}

bool ThumbnailCache::lookup(const std::string& folderText, const ThumbnailKey& key, std::vector<uint8_t>* data,
                            ThumbnailEntryInfo* info) {
  if (fd_ < 0) return false;
  try {
    const uint32_t slot = findSlot(FolderKeyOf(folderText));
    if (!slot) return false;
    // The access time changes only in `header_`; it reaches the disk with the next `flush`.
    putU64(slot + kSlotAccess, clock_());
    for (const Entry& e : entriesOf(slot)) {
      // Name CRC, write time and file size must all match. The cell must match too, unless the
      // key's cell is 0 x 0. The first match in list order wins.
      if (e.nameCrc == key.nameCrc && e.lastWriteTime == key.lastWriteTime && e.fileSize == key.fileSize &&
          ((key.cellWidth == 0 && key.cellHeight == 0) ||
           (e.cellWidth == key.cellWidth && e.cellHeight == key.cellHeight))) {
        if (data) {
          // The returned bytes are the whole block minus its header, so they include padding and
          // any remainder that was not split off.
          data->resize(e.size - kCacheEntryHeader);
          readBytes(uint64_t(e.offset) + kCacheEntryHeader, data->data(), data->size());
        }
        if (info) *info = ThumbnailEntryInfo{e.kindFlags, e.width, e.height, e.bits};
        return true;
      }
    }
  } catch (const Failure&) {
    // Any inconsistency rebuilds the file, and the call reports a miss.
    recreate();
  } catch (const DataError&) {
    recreate();
  }
  return false;
}

uint32_t ThumbnailCache::store(const std::string& folderText, const ThumbnailKey& key,
                               const ThumbnailEntryInfo& info, const uint8_t* data, size_t size) {
  if (fd_ < 0 || !data || !size) return 0;
  // Rounds the payload up to 8. For example, a size of 100 gives a pad of 4 and a `need` of 100 +
  // 4 + 64 = 168.
  const uint64_t pad = (8 - size % 8) % 8;
  const uint64_t need64 = uint64_t(size) + pad + kCacheEntryHeader;
  // A picture too large for the whole data area is refused without evicting anything.
  if (need64 > end_ - kCacheHeaderArea) return 0;
  const uint32_t need = static_cast<uint32_t>(need64);
  try {
    const FolderKey folder = FolderKeyOf(folderText);
    uint32_t slot = findSlot(folder);
    if (!slot) slot = createSlot(folder);
    // With all slots taken, the least recently used folder is evicted so its slot can be reused.
    if (!slot) {
      if (const uint32_t old = leastRecentlyUsed()) {
        beginWrite();
        deleteFolder(old);
        slot = createSlot(folder);
      }
    }
    uint32_t block = 0;
    if (slot) {
      putU64(slot + kSlotAccess, clock_());
      // Evicts folders other than the target until a block fits. The loop is bounded by the slot
      // count and stops when only the holder or the target is left.
      for (uint32_t round = 0; round <= kCacheSlotCount && !(block = bestFit(need)); ++round) {
        const uint32_t old = leastRecentlyUsed();
        if (!old || old == slot) break;
        beginWrite();
        deleteFolder(old);
      }
    }
    if (!block) {
      // If evictions already set the mark, the flush clears it so the file stays loadable.
      if (writing_) flush();
      return 0;
    }
    beginWrite();
    const Entry free = readEntry(block, false);
    // Unlinking from the holder zeroes the header but does not free the block again.
    unlinkEntry(holder_, block);
    uint32_t entrySize = free.size;
    // With a free block of 1000 and a need of 168, a remainder of 832 at `block + 168` goes back
    // to the free list. With a free block of 300 the remainder of 132 is under 160, so all 300
    // bytes are used.
    if (free.size - need >= kCacheSplitThreshold) {
      Entry rest;
      rest.offset = block + need;
      rest.size = free.size - need;
      appendEntry(holder_, rest);
      entrySize = need;
    }
    // The picture first, then its header and the links: an entry is never
    // reachable before its bytes are complete.
    writeBytes(uint64_t(block) + kCacheEntryHeader, data, size);
    // Zeroes the padding and any unsplit remainder after the payload.
    const std::vector<uint8_t> zeros(entrySize - kCacheEntryHeader - size, 0);
    if (!zeros.empty()) writeBytes(uint64_t(block) + kCacheEntryHeader + size, zeros.data(), zeros.size());
    Entry e;
    e.offset = block;
    e.size = entrySize;
    e.nameCrc = key.nameCrc;
    e.lastWriteTime = key.lastWriteTime;
    e.fileSize = key.fileSize;
    e.kindFlags = info.kindFlags;
    e.width = info.width;
    e.height = info.height;
    e.bits = info.bitsPerPixel;
    e.cellWidth = key.cellWidth;
    e.cellHeight = key.cellHeight;
    appendEntry(slot, e);
    flush();
    // The payload plus padding; for example, 104 for a size of 100.
    return static_cast<uint32_t>(size + pad);
  } catch (const Failure&) {
    recreate();
  } catch (const DataError&) {
    recreate();
  }
  return 0;
}

int ThumbnailCache::deleteFolderEntries(const std::string& folderText) {
  if (fd_ < 0) return 0;
  try {
    const uint32_t slot = findSlot(FolderKeyOf(folderText));
    if (!slot) return 0;
    int count = 0;
    // Counts the entries first, bounded by `stepLimit`. An existing but empty folder is still
    // deleted, and 0 is returned.
    for (uint32_t at = u32(slot + kSlotFirst); at; at = readEntry(at, false).next)
      if (++count > static_cast<int>(stepLimit())) throw Failure();
    beginWrite();
    deleteFolder(slot);
    flush();
    return count;
  } catch (const Failure&) {
    recreate();
  } catch (const DataError&) {
    recreate();
  }
  return 0;
}

}  // namespace lmx
