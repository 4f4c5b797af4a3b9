// The Exif block of a TIFF file: rebuilt from the file's own directories
// when reading, taken apart into entries when writing.  Every offset, count
// and size comes from the file and goes through the bounds-checked reader;
// value sizes are computed in 64 bits before anything is copied.
#include <cstring>
#include <set>

#include "codecs/tiff.h"
#include "core/bytereader.h"

namespace lmx::tiffdetail {
namespace {

constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagGpsIfd = 34853;
constexpr uint16_t kTagInteropIfd = 40965;
constexpr int kMaxDirectories = 256;
constexpr uint32_t kMaxEntries = 4096;            // per directory
constexpr size_t kMaxBlockBytes = 16u << 20;      // a rebuilt block beyond this is dropped

constexpr uint16_t kTagOrientation = 274;

// The first-directory tags the block carries.  Orientation comes along so
// that a turned TIFF is shown upright like a turned JPEG, and is written
// back on save; on its own it makes a block only when it turns something.
bool isDescriptionTag(uint16_t tag) {
  return (tag >= 269 && tag <= 272) || tag == kTagOrientation || tag == 305 || tag == 306 || tag == 315 ||
         tag == 33432;
}

// Reads integers in the structure's byte order.
class Structure {
 public:
  Structure(const uint8_t* data, size_t size) : in_(data, size) {}
  // False unless the header is classic TIFF ("II"/"MM", 42).
  bool open() {
    if (in_.size() < 8) return false;
    const uint8_t* h = in_.at(0, 4);
    if (h[0] == 'I' && h[1] == 'I') big_ = false;
    else if (h[0] == 'M' && h[1] == 'M') big_ = true;
    else return false;
    return u16(2) == 42;
  }
  bool big() const { return big_; }
  uint16_t u16(uint64_t off) const {
    const uint8_t* p = in_.at(off, 2);
    return big_ ? uint16_t((p[0] << 8) | p[1]) : uint16_t(p[0] | (p[1] << 8));
  }
  uint32_t u32(uint64_t off) const {
    const uint8_t* p = in_.at(off, 4);
    return big_ ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                : p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
  const uint8_t* at(uint64_t off, uint64_t n) const { return in_.at(off, n); }
  size_t size() const { return in_.size(); }

 private:
  ByteReader in_;
  bool big_ = false;
};

struct Entry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> value;  // the value bytes as the file holds them
  int sub = -1;                // index of the rebuilt sub-directory it points at
};
struct Directory {
  std::vector<Entry> entries;
  uint32_t next = 0;
};

// One entry at `off`; false when its type is unknown or its value lies
// outside the data (the entry is then left out).
bool readEntry(const Structure& s, uint64_t off, Entry* e) {
  e->tag = s.u16(off);
  e->type = s.u16(off + 2);
  e->count = s.u32(off + 4);
  const uint32_t unit = TiffTypeSize(e->type);
  if (!unit) return false;
  const uint64_t bytes = uint64_t(e->count) * unit;
  if (bytes > s.size()) return false;
  const uint64_t at = bytes <= 4 ? off + 8 : s.u32(off + 8);
  if (at > s.size() || bytes > s.size() - at) return false;
  const uint8_t* p = s.at(at, bytes);
  e->value.assign(p, p + bytes);
  return true;
}

// Reads the directory at `off`, keeping the entries `keep` accepts.
template <class Keep>
bool readDirectory(const Structure& s, uint64_t off, Keep keep, Directory* d) {
  try {
    const uint32_t n = s.u16(off);
    if (n > kMaxEntries) return false;
    s.at(off + 2, uint64_t(n) * 12 + 4);
    for (uint32_t i = 0; i < n; ++i) {
      Entry e;
      const uint64_t at = off + 2 + uint64_t(i) * 12;
      if (keep(s.u16(at)) && readEntry(s, at, &e)) d->entries.push_back(std::move(e));
    }
    d->next = s.u32(off + 2 + uint64_t(n) * 12);
    return true;
  } catch (const DataError&) {
    return false;
  }
}

// The offset a sub-directory entry holds, or 0.
uint32_t pointerOf(const Structure& s, const Entry& e) {
  if ((e.type != 4 && e.type != 13) || e.count != 1 || e.value.size() != 4) return 0;
  const uint8_t* p = e.value.data();
  return s.big() ? (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]
                 : p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

class Builder {
 public:
  explicit Builder(bool big) : big_(big) {}
  bool ok() const { return ok_; }
  std::vector<uint8_t>& bytes() { return out_; }

  // Writes a directory and its sub-directories; returns its offset.
  uint32_t write(const Directory& d, const std::vector<Directory>& subs) {
    const size_t off = out_.size();
    const size_t n = d.entries.size();
    grow(2 + 12 * n + 4);
    if (!ok_) return 0;
    put16(off, uint16_t(n));
    for (size_t i = 0; i < n; ++i) {
      const Entry& e = d.entries[i];
      const size_t at = off + 2 + 12 * i;
      put16(at, e.tag);
      put16(at + 2, e.type);
      put32(at + 4, e.count);
      if (e.sub >= 0) continue;  // patched below
      if (e.value.size() <= 4) {
        std::memcpy(&out_[at + 8], e.value.data(), e.value.size());
      } else {
        const size_t valueAt = out_.size();
        grow(e.value.size() + (e.value.size() & 1));
        if (!ok_) return 0;
        std::memcpy(&out_[valueAt], e.value.data(), e.value.size());
        put32(at + 8, uint32_t(valueAt));
      }
    }
    pad8();
    for (size_t i = 0; i < n; ++i) {
      const Entry& e = d.entries[i];
      if (e.sub < 0) continue;
      const uint32_t subOff = write(subs[size_t(e.sub)], subs);
      if (!ok_) return 0;
      put32(off + 2 + 12 * i + 8, subOff);
    }
    return uint32_t(off);
  }
  void put16(size_t at, uint16_t v) {
    if (big_) PutU16be(&out_[at], v);
    else PutU16le(&out_[at], v);
  }
  void put32(size_t at, uint32_t v) {
    if (big_) PutU32be(&out_[at], v);
    else PutU32le(&out_[at], v);
  }

 private:
  void grow(size_t n) {
    if (!ok_ || out_.size() + n > kMaxBlockBytes) {
      ok_ = false;
      return;
    }
    out_.resize(out_.size() + n);
  }
  void pad8() { grow((8 - out_.size() % 8) % 8); }

  bool big_;
  bool ok_ = true;
  std::vector<uint8_t> out_;
};

// True for an Orientation entry of 2 to 8.
bool turns(const Structure& s, const Entry& e) {
  if (e.type != 3 || e.count != 1 || e.value.size() < 2) return false;
  const uint16_t v = s.big() ? uint16_t((e.value[0] << 8) | e.value[1]) : uint16_t(e.value[0] | (e.value[1] << 8));
  return v >= 2 && v <= 8;
}

}  // namespace

uint32_t TiffTypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: return 8;
    default: return 0;
  }
}

std::vector<uint8_t> RebuildExifBlock(const uint8_t* data, size_t size) {
  Structure s(data, size);
  try {
    if (!s.open()) return {};
  } catch (const DataError&) {
    return {};
  }
  std::vector<Directory> top, subs;
  bool any = false;
  std::set<uint32_t> seen;
  uint32_t off = 0;
  try {
    off = s.u32(4);
  } catch (const DataError&) {
    return {};
  }
  auto subDirectory = [&](const Entry& e, auto keep) -> int {
    const uint32_t at = pointerOf(s, e);
    Directory d;
    if (!at || !readDirectory(s, at, keep, &d)) return -1;
    d.next = 0;
    subs.push_back(std::move(d));
    return int(subs.size() - 1);
  };
  while (off && int(top.size()) < kMaxDirectories && seen.insert(off).second) {
    Directory d;
    if (!readDirectory(s, off, [](uint16_t tag) { return isDescriptionTag(tag) || tag == kTagExifIfd || tag == kTagGpsIfd; },
                       &d))
      break;
    off = d.next;
    std::vector<Entry> kept;
    for (Entry& e : d.entries) {
      if (e.tag != kTagOrientation || turns(s, e)) any = true;
      if (e.tag == kTagExifIfd) {
        e.sub = subDirectory(e, [](uint16_t tag) { return tag != kTagExifIfd && tag != kTagGpsIfd; });
        if (e.sub < 0) continue;
        // The interoperability directory hangs off the Exif directory.
        for (Entry& x : subs[size_t(e.sub)].entries)
          if (x.tag == kTagInteropIfd)
            x.sub = subDirectory(x, [](uint16_t tag) {
              return tag != kTagExifIfd && tag != kTagGpsIfd && tag != kTagInteropIfd;
            });
        auto& list = subs[size_t(e.sub)].entries;
        std::erase_if(list, [](const Entry& x) { return x.tag == kTagInteropIfd && x.sub < 0; });
      } else if (e.tag == kTagGpsIfd) {
        e.sub = subDirectory(e, [](uint16_t tag) {
          return tag != kTagExifIfd && tag != kTagGpsIfd && tag != kTagInteropIfd;
        });
        if (e.sub < 0) continue;
      }
      kept.push_back(std::move(e));
    }
    d.entries = std::move(kept);
    top.push_back(std::move(d));
  }
  if (!any || top.empty()) return {};

  Builder b(s.big());
  b.bytes().resize(8);
  b.bytes()[0] = b.bytes()[1] = s.big() ? 'M' : 'I';
  b.put16(2, 42);
  b.put32(4, 8);
  size_t previousNext = 0;
  for (size_t i = 0; i < top.size(); ++i) {
    const uint32_t at = b.write(top[i], subs);
    if (!b.ok()) return {};
    if (i > 0) b.put32(previousNext, at);
    previousNext = at + 2 + 12 * top[i].entries.size();
  }
  return std::move(b.bytes());
}

bool ParseExifBlock(const uint8_t* data, size_t size, ExifEntries* out) {
  if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    data += 6;
    size -= 6;
  }
  Structure s(data, size);
  try {
    if (!s.open()) return false;
    out->bigEndian = s.big();
    Directory first;
    if (!readDirectory(s, s.u32(4), [](uint16_t) { return true; }, &first)) return false;
    for (Entry& e : first.entries) {
      if (isDescriptionTag(e.tag)) {
        out->first.push_back({e.tag, e.type, e.count, std::move(e.value)});
      } else if (e.tag == kTagExifIfd || e.tag == kTagGpsIfd) {
        Directory d;
        const uint32_t at = pointerOf(s, e);
        if (!at || !readDirectory(s, at, [](uint16_t tag) {
              return tag != kTagExifIfd && tag != kTagGpsIfd && tag != kTagInteropIfd;
            }, &d))
          continue;
        auto& list = e.tag == kTagExifIfd ? out->exif : out->gps;
        for (Entry& x : d.entries) list.push_back({x.tag, x.type, x.count, std::move(x.value)});
      }
    }
    return true;
  } catch (const DataError&) {
    return false;
  }
}

}  // namespace lmx::tiffdetail
