// The show directory: the one little-endian record that drives a slide show
// (the images, their kinds and delays, the options), built from the
// dialog's list and read back by the show window.  Also the show's random
// generator, the play order and the names of the transition effects.
//
// Layout (offsets from the start of the header): a 32-byte header (total
// size, version 2, entry count, show flags, background 0x00BBGGRR, 12
// reserved bytes), `count` entries of 16 bytes (kind record offset, data
// size, name offset, data offset), `count` kind records of 16 bytes (kind
// bits, delay, 8 reserved bytes), then the names, each zero-terminated and
// padded with zeros to a multiple of 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lmx {

constexpr uint32_t kShowDirectoryVersion = 2;
constexpr uint32_t kShowHeaderSize = 32;
constexpr uint32_t kShowEntrySize = 16;
constexpr uint32_t kShowKindSize = 16;

// Show flags (header word at 12).
constexpr uint32_t kShowFullScreen = 0x1;
constexpr uint32_t kShowLoop = 0x2;
constexpr uint32_t kShowStandAlone = 0x4;
constexpr uint32_t kShowBackColour = 0x8;
constexpr uint32_t kShowAutomatic = 0x10;
constexpr uint32_t kShowRandom = 0x20;
constexpr uint32_t kShowScreensaver = 0x40;
constexpr uint32_t kShowExifTurn = 0x80;
constexpr uint32_t kShowNamedEffect = 0x100;

// Kind bits of an entry.
constexpr uint32_t kKindDelay = 0x1;
constexpr uint32_t kKindImage = 0x2;
constexpr uint32_t kKindLibrary = 0x4;
constexpr uint32_t kKindEffectName = 0x8;

struct ShowBuildInput {
  std::vector<std::string> paths;  // the list, in list order
  uint32_t background = 0;         // 0x00BBGGRR
  uint32_t delay = 0;              // milliseconds, for kShowAutomatic
  std::string effectName;          // with kShowNamedEffect
  uint32_t flags = 0;              // show flags
  // Stand-alone directories (kShowStandAlone): the library file and the
  // size of a file's bytes (a file's size, an archive member's size).
  std::string libraryPath;
  std::function<uint64_t(const std::string& path)> dataSize;
};

// The directory bytes; empty when the list is empty or a size does not fit
// the 32-bit fields.
std::vector<uint8_t> BuildShowDirectory(const ShowBuildInput& input);

// A directory read back.
struct ShowEntry {
  uint32_t kind = 0;
  uint32_t delay = 0;     // valid with kKindDelay
  uint32_t dataSize = 0;  // 0: read from `name`
  uint32_t dataOffset = 0;
  std::string name;
};
struct ShowDirectory {
  uint32_t flags = 0;
  uint32_t background = 0;
  std::vector<ShowEntry> entries;
};
// Reads a directory from `size` bytes (the header's total size may be
// smaller: embedded data follows it).  False for anything that does not
// fit: a wrong version, an offset outside the directory, a name without a
// terminator.
bool ParseShowDirectory(const uint8_t* data, size_t size, ShowDirectory* out);
// The embedded bytes of an entry inside `data` (null when not embedded or
// outside the block).
const uint8_t* EmbeddedData(const ShowEntry& entry, const uint8_t* data, size_t size);

// --- the random generator ---
// seed = seed * 214013 + 2531011 (32 bits); next(n) = ((seed >> 16) &
// 0x7FFF) mod n.  Seeded from the tick count by the window, by tests with
// a fixed value.
class ShowRandom {
 public:
  explicit ShowRandom(uint32_t seed) : seed_(seed) {}
  int next(int n) {
    seed_ = seed_ * 214013u + 2531011u;
    return n > 0 ? static_cast<int>((seed_ >> 16) & 0x7FFF) % n : 0;
  }
  uint32_t seed() const { return seed_; }

 private:
  uint32_t seed_;
};
// The process's millisecond tick count (32 bits), the usual seed.
uint32_t TickSeed();

// --- transition effects by name ---
// In effect-list order: "Fade in/out", "Overlap", "Horizontal Line",
// "Vertical Line", "None".
const std::vector<std::string>& EffectNames();
// Exact, case-sensitive lookup; -1 when not found.
int FindEffect(const std::string& name);

// --- the play order ---
struct PlayStep {
  int entry = 0;
  int effect = -1;  // index in EffectNames(); -1 when there is no effect
};
// `entryCount` pairs.  With kShowRandom the entries are drawn without
// repetition; the effect is the fixed one (`fixedEffect` >= 0) or drawn
// from a bag that holds each of the `effectCount` effects once per run of
// `effectCount` positions.
std::vector<PlayStep> BuildPlayOrder(int entryCount, uint32_t flags, int effectCount, int fixedEffect,
                                     ShowRandom& random);

}  // namespace lmx
