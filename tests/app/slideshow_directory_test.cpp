// The slide show directory: its bytes for a list of paths (header, entries,
// kind records, padded names, running data offsets of a stand-alone show)
// computed field by field from the layout, reading it back, refusing
// damaged directories; the generator and the play order for fixed seeds.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/slideshow/show_directory.h"

namespace lmx {
namespace {

// Reads a little-endian 32-bit word starting at byte offset at, so bytes 0x20 0x01 0x00 0x00 give
// 0x120 (288); operator[] checks no bounds, so at + 3 must lie inside b.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// Rounds a length up to a multiple of 4: 9 gives 12, 8 stays 8, 0 stays 0; callers pass size() + 1
// so the terminating zero is counted before rounding.
uint32_t Pad4(size_t n) { return static_cast<uint32_t>((n + 3) / 4 * 4); }

TEST(ShowDirectory, BytesFollowTheLayout) {
  struct Case {
    const char* what;
    uint32_t flags;
    std::string effect;
  };
  // The second path holds multi-byte UTF-8 sequences, so its byte count, not its character count,
  // sets its share of the name block; "/x/abc" needs 7 bytes with its zero and pads to 8.
  const std::vector<std::string> paths = {"/p/a.png", "/photos/long name \xC3\xA9t\xC3\xA9.jpg", "/x/abc"};
  for (const Case& c : {Case{"manual", kShowBackColour, ""}, Case{"automatic, named effect",
                                                              kShowBackColour | kShowAutomatic | kShowNamedEffect |
                                                                  kShowLoop | kShowFullScreen,
                                                              "Overlap"}}) {
    SCOPED_TRACE(c.what);
    ShowBuildInput in;
    in.paths = paths;
    in.background = 0x00336699;
    in.delay = 2500;
    in.effectName = c.effect;
    in.flags = c.flags;
    const std::vector<uint8_t> d = BuildShowDirectory(in);

    std::vector<std::string> names;
    std::vector<uint32_t> kinds;
    // In an automatic show every kind record carries bit 0x1 and the delay in its second word; in
    // a manual show both stay zero.
    const uint32_t delayBit = (c.flags & kShowAutomatic) ? 0x1 : 0;
    // A named effect is expected as the first entry, ahead of every path, with kind 0x8, while
    // images get 0x2.
    if (c.flags & kShowNamedEffect) {
      names.push_back(c.effect);
      kinds.push_back(0x8 | delayBit);
    }
    for (const auto& p : paths) {
      names.push_back(p);
      kinds.push_back(0x2 | delayBit);
    }
    const uint32_t count = static_cast<uint32_t>(names.size());
    // A 32-byte header, then a 16-byte entry and a 16-byte kind record per name, then the padded
    // names; with three names that is 32 + 96 = 128 bytes before the first name.
    uint32_t total = 32 + 32 * count;
    for (const auto& n : names) total += Pad4(n.size() + 1);
    ASSERT_EQ(d.size(), total);
    // The header holds the whole size, version 2, the entry count, the flags and the background,
    // then zeros up to offset 32.
    EXPECT_EQ(U32(d, 0), total);
    EXPECT_EQ(U32(d, 4), 2u);
    EXPECT_EQ(U32(d, 8), count);
    EXPECT_EQ(U32(d, 12), c.flags);
    EXPECT_EQ(U32(d, 16), 0x00336699u);
    for (size_t at = 20; at < 32; ++at) EXPECT_EQ(d[at], 0) << at;
    // Names begin right after the entry table and the kind table, and each one starts at the
    // previous one's padded end.
    uint32_t nameAt = 32 + 32 * count;
    for (uint32_t i = 0; i < count; ++i) {
      SCOPED_TRACE(i);
      // With count 3, entry 1 sits at 48 and its kind record at 32 + 48 + 16 = 96; the entry's
      // first word must point there.
      const uint32_t entry = 32 + 16 * i, kind = 32 + 16 * count + 16 * i;
      EXPECT_EQ(U32(d, entry), kind);
      EXPECT_EQ(U32(d, entry + 4), 0u);  // nothing embedded
      // The third word of an entry is the name's offset; the fourth, a data offset, stays zero
      // when the show is not stand-alone.
      EXPECT_EQ(U32(d, entry + 8), nameAt);
      EXPECT_EQ(U32(d, entry + 12), 0u);
      EXPECT_EQ(U32(d, kind), kinds[i]);
      EXPECT_EQ(U32(d, kind + 4), delayBit ? 2500u : 0u);
      EXPECT_EQ(U32(d, kind + 8), 0u);
      EXPECT_EQ(U32(d, kind + 12), 0u);
      // Building a std::string from the pointer stops at the first zero byte, so this also proves
      // the name ends with a terminator.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + nameAt)), names[i]);
      // Every byte from the name's end up to its padded end must be zero: the terminator plus up
      // to three pad bytes.
      for (uint32_t z = nameAt + static_cast<uint32_t>(names[i].size()); z < nameAt + Pad4(names[i].size() + 1); ++z)
        EXPECT_EQ(d[z], 0) << z;
      nameAt += Pad4(names[i].size() + 1);
    }

    ShowDirectory back;
    // Reading back must return the flags, the background and each entry's name and kind in the
    // order they were built.
    ASSERT_TRUE(ParseShowDirectory(d.data(), d.size(), &back));
    EXPECT_EQ(back.flags, c.flags);
    EXPECT_EQ(back.background, 0x00336699u);
    ASSERT_EQ(back.entries.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
      EXPECT_EQ(back.entries[i].name, names[i]);
      EXPECT_EQ(back.entries[i].kind, kinds[i]);
    }
  }
}

TEST(ShowDirectory, StandAloneEntriesGetRunningDataOffsets) {
  // Library first (bare file names), then the effect name, then the images;
  // each data offset is the previous one plus its size rounded up to 4, the
  // first one the directory's size; the effect name gets an offset too.
  const std::map<std::string, uint64_t> sizes = {{"/lib/Lumorex.so", 1001}, {"/a/one.png", 5}, {"/b/two.jpg", 8}};
  ShowBuildInput in;
  in.paths = {"/a/one.png", "/b/two.jpg"};
  in.libraryPath = "/lib/Lumorex.so";
  in.dataSize = [&](const std::string& p) { return sizes.at(p); };
  in.effectName = "None";
  in.flags = kShowStandAlone | kShowBackColour | kShowNamedEffect;
  const std::vector<uint8_t> d = BuildShowDirectory(in);
  // Names are stored bare, without folders; the library entry gets kind 0x4 and the effect name a
  // data size of 0.
  const std::vector<std::string> names = {"Lumorex.so", "None", "one.png", "two.jpg"};
  const std::vector<uint32_t> dataSizes = {1001, 0, 5, 8};
  const std::vector<uint32_t> kinds = {0x4, 0x8, 0x2, 0x2};
  // Here 32 + 128 = 160, and the names pad 11, 5, 8 and 8 bytes to 12, 8, 8 and 8, so the total is
  // 196.
  uint32_t total = 32 + 32 * 4;
  for (const auto& n : names) total += Pad4(n.size() + 1);
  ASSERT_EQ(U32(d, 0), total);
  // Traced: the library data starts at 196, the effect name and one.png both at 196 + 1004 = 1200,
  // two.jpg at 1208, and the block ends at 1216.
  uint32_t dataAt = total;
  for (uint32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Within an entry, the second word is the embedded size and the fourth the data offset.
    EXPECT_EQ(U32(d, 32 + 16 * i + 4), dataSizes[i]);
    EXPECT_EQ(U32(d, 32 + 16 * i + 12), dataAt);
    EXPECT_EQ(U32(d, 32 + 16 * 4 + 16 * i), kinds[i]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.data() + U32(d, 32 + 16 * i + 8))), names[i]);
    dataAt += Pad4(dataSizes[i]);
  }
  // Embedded bytes are found only inside the block they belong to.
  ShowDirectory back;
  ASSERT_TRUE(ParseShowDirectory(d.data(), d.size(), &back));
  EXPECT_EQ(EmbeddedData(back.entries[2], d.data(), d.size()), nullptr);  // past the directory
  std::vector<uint8_t> whole = d;
  // Grows the block to 1216 bytes so every entry's data range fits; the pointer returned must then
  // equal the block start plus the stored offset.
  whole.resize(dataAt, 0xAB);
  EXPECT_EQ(EmbeddedData(back.entries[2], whole.data(), whole.size()), whole.data() + U32(d, 32 + 16 * 2 + 12));
}

// With no paths the builder returns an empty vector, not a header with zero entries.
TEST(ShowDirectory, EmptyListBuildsNothing) { EXPECT_TRUE(BuildShowDirectory(ShowBuildInput{}).empty()); }

TEST(ShowDirectory, DamagedDirectoriesAreRefused) {
  ShowBuildInput in;
  in.paths = {"/a.png", "/b.png"};
  in.flags = kShowBackColour;
  // Two six-byte names pad to 8 bytes each, so the good directory is 32 + 64 + 16 = 112 bytes.
  const std::vector<uint8_t> good = BuildShowDirectory(in);
  ShowDirectory out;
  ASSERT_TRUE(ParseShowDirectory(good.data(), good.size(), &out));
  struct Damage {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // Each case overwrites one word: the total past the 112 bytes, the version, a count whose tables
  // cannot fit, entry 0's kind-record offset and entry 0's name offset.
  for (const Damage& dmg : {Damage{"total beyond the block", 0, 100000}, Damage{"version 3", 4, 3},
                            Damage{"count too large", 8, 0x10000000}, Damage{"kind record outside", 32, 5000},
                            Damage{"name outside", 40, 5000}}) {
    SCOPED_TRACE(dmg.what);
    std::vector<uint8_t> bad = good;
    // Written little-endian, matching what U32 reads.
    bad[dmg.at] = uint8_t(dmg.value);
    bad[dmg.at + 1] = uint8_t(dmg.value >> 8);
    bad[dmg.at + 2] = uint8_t(dmg.value >> 16);
    bad[dmg.at + 3] = uint8_t(dmg.value >> 24);
    EXPECT_FALSE(ParseShowDirectory(bad.data(), bad.size(), &out));
  }
  // A last name without its terminator.
  std::vector<uint8_t> cut(good.begin(), good.end());
  // The last name, "/b.png", fills bytes 104 to 111 with its zero and one pad byte, so overwriting
  // 108 to 111 leaves it no terminator inside the block.
  for (size_t i = good.size() - 4; i < good.size(); ++i) cut[i] = 'x';
  EXPECT_FALSE(ParseShowDirectory(cut.data(), cut.size(), &out));
  // 31 bytes is one short of the header.
  EXPECT_FALSE(ParseShowDirectory(good.data(), 31, &out));
  EXPECT_FALSE(ParseShowDirectory(nullptr, 0, &out));
}

TEST(ShowRandom, FollowsTheLinearCongruence) {
  // seed = seed * 214013 + 2531011; (seed >> 16) & 0x7FFF.
  ShowRandom r(1);
  // A bound of 32768 covers the whole 15-bit output, so these are the generator's raw values for
  // seed 1.
  for (int expected : {41, 18467, 6334, 26500, 19169}) EXPECT_EQ(r.next(32768), expected);
  // A smaller bound reduces the same first value by remainder: 41 % 10 = 1.
  EXPECT_EQ(ShowRandom(1).next(10), 41 % 10);
}

TEST(PlayOrder, FixedSeedsGiveTheComputedOrders) {
  // Values computed separately from the generator and the bag rule.
  struct Case {
    const char* what;
    int n;
    uint32_t flags;
    int fixed;
    uint32_t seed;
    std::vector<std::pair<int, int>> expected;
  };
  const Case cases[] = {
      {"random order, random effects", 7, kShowRandom, -1, 12345,
       {{3, 4}, {1, 1}, {5, 3}, {2, 2}, {6, 0}, {4, 0}, {0, 1}}},
      {"list order, random effects", 7, 0, -1, 12345, {{0, 4}, {1, 0}, {2, 2}, {3, 3}, {4, 1}, {5, 0}, {6, 2}}},
      {"random order, fixed effect", 4, kShowRandom, 2, 99, {{1, 2}, {0, 2}, {3, 2}, {2, 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShowRandom r(c.seed);
    // Each pair is (entry, effect); 5 effects are available and -1 lets the effect vary, while a
    // fixed index such as 2 is used for every step, and without kShowRandom the entries stay in
    // list order.
    const std::vector<PlayStep> order = BuildPlayOrder(c.n, c.flags, 5, c.fixed, r);
    ASSERT_EQ(order.size(), c.expected.size());
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(order[i].entry, c.expected[i].first) << i;
      EXPECT_EQ(order[i].effect, c.expected[i].second) << i;
    }
  }
}

TEST(PlayOrder, EveryRunOfFiveUsesEachEffectOnce) {
  for (uint32_t seed : {1u, 7u, 0xDEADBEEFu}) {
    ShowRandom r(seed);
    // With 23 entries the full runs start at 0, 5, 10 and 15; the last three steps form no full
    // run and are not checked.
    const std::vector<PlayStep> order = BuildPlayOrder(23, kShowRandom, 5, -1, r);
    std::set<int> entries;
    for (const PlayStep& s : order) entries.insert(s.entry);
    EXPECT_EQ(entries.size(), 23u);  // a permutation
    for (size_t run = 0; run + 5 <= order.size(); run += 5) {
      std::set<int> effects;
      for (size_t i = run; i < run + 5; ++i) effects.insert(order[i].effect);
      EXPECT_EQ(effects.size(), 5u) << "seed " << seed << " run " << run;
    }
  }
}

TEST(Effects, ListedInOrderAndFoundByExactName) {
  EXPECT_EQ(EffectNames(),
            (std::vector<std::string>{"Fade in/out", "Overlap", "Horizontal Line", "Vertical Line", "None"}));
  // Indices follow EffectNames() order; the match is case-sensitive, and unknown or empty names
  // give -1.
  EXPECT_EQ(FindEffect("Vertical Line"), 3);
  EXPECT_EQ(FindEffect("vertical line"), -1);
  EXPECT_EQ(FindEffect(""), -1);
}

}  // namespace
}  // namespace lmx
