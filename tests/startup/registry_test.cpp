/*
 * Exercises the fixed-slot registries for codecs, palette codecs, effect and resample filters,
 * quantizers and archive formats, the startup that fills them, and the host services table
 * plug-ins call. Registries link their slots into a doubly linked list whose header holds first
 * and last; Register takes a free slot and appends, Unregister unlinks, and EntryAt and Count walk
 * the list. RegisterTable feeds descriptor rows in order and can skip rows that depend on the row
 * before. Startup must tolerate a second run without adding entries, and the six registry headers
 * then point at the host services object.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/host.h"
#include "core/registry.h"
#include "app/settings/settings.h"
#include "app/startup/host_exif.h"
#include "app/startup/startup.h"
#include "metadata/exif_builder.h"
#include "support/started_environment.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// Added as a global environment, so gtest sets it up before the first test and tears it down after
// the last; the pointer is kept only so the call runs during static initialisation.
const auto* const g_settingsEnvironment = ::testing::AddGlobalTestEnvironment(new test::StartedEnvironment(false));

// Read hook for the fake codecs; it never yields an image.
ImageRecord* readNothing(CodecRegistry*, LoadRequest*, uint32_t) { return nullptr; }

// Descriptors with distinct names for capacity and order tests.
std::vector<CodecDescriptor> fakeCodecs(int n) {
  // Static so the c_str pointers handed out below outlive this call; because each call clears it,
  // descriptors from an earlier call must not be used after a later one.
  static std::vector<std::string> names;
  names.clear();
  for (int i = 0; i < n; ++i) names.push_back("Codec " + std::to_string(i));
  std::vector<CodecDescriptor> out(n);
  // Names are taken only after the first loop has stopped growing the vector, because a
  // reallocation moves the strings and can change the c_str of short ones. "X\0" plus the
  // literal's own terminator makes a one-entry extension list ended by an empty entry.
  for (int i = 0; i < n; ++i) out[i] = CodecDescriptor{nullptr, readNothing, nullptr, names[i].c_str(), "X\0", 0, nullptr};
  return out;
}

// Capacity is 96 slots: the first 96 registrations succeed, and the 97th returns null without
// changing the count.
TEST(Registry, CapacityOrderAndSlotReuse) {
  auto reg = std::make_unique<CodecRegistry>();
  auto codecs = fakeCodecs(97);
  for (int i = 0; i < 96; ++i) ASSERT_NE(Register(reg.get(), &codecs[i]), nullptr) << i;
  EXPECT_EQ(Register(reg.get(), &codecs[96]), nullptr);  // the 97th
  EXPECT_EQ(Count(reg.get()), 96);

  // Freeing a middle entry: the next registration reuses that slot and is
  // appended at the end of the list.
  CodecEntry* middle = EntryAt(reg.get(), 40);
  Unregister(reg.get(), middle);
  EXPECT_EQ(Count(reg.get()), 95);
  EXPECT_EQ(FindByName(reg.get(), "Codec 40"), nullptr);
  // The free-slot scan lands on slot 40 again, but list order follows registration, so Codec 41
  // now sits at position 40 and Codec 96 at position 95, the end.
  CodecEntry* again = Register(reg.get(), &codecs[96]);
  ASSERT_EQ(again, middle);
  EXPECT_EQ(reg->last, again);
  EXPECT_STREQ(EntryAt(reg.get(), 95)->name, "Codec 96");
  EXPECT_STREQ(EntryAt(reg.get(), 40)->name, "Codec 41");

  // Unregistering the first and last entries fixes the header.
  Unregister(reg.get(), reg->first);
  // With Codec 0 and Codec 96 gone, first must move to Codec 1 and last back to Codec 95, and
  // their outer links must be null.
  Unregister(reg.get(), reg->last);
  EXPECT_STREQ(reg->first->name, "Codec 1");
  EXPECT_STREQ(reg->last->name, "Codec 95");
  EXPECT_EQ(reg->last->next, nullptr);
  EXPECT_EQ(reg->first->previous, nullptr);
}

// Trace: a to d fill slots 0 to 3; removing a frees slot 0 and removing d frees slot 3, leaving c
// in slot 2 as last. The scan for e starts after slot 2 and takes slot 3; the scan for f starts
// after slot 3 and is expected to wrap to slot 0, leaving b, c, e and f.
TEST(Registry, ScanStartsAfterTheLastEntryAndWraps) {
  auto reg = std::make_unique<QuantizerRegistry>();
  QuantizerDescriptor d[6] = {{nullptr, "a"}, {nullptr, "b"}, {nullptr, "c"},
                              {nullptr, "d"}, {nullptr, "e"}, {nullptr, "f"}};
  for (int i = 0; i < 4; ++i) Register(reg.get(), &d[i]);
  Unregister(reg.get(), EntryAt(reg.get(), 0));  // slot 0 free
  Unregister(reg.get(), reg->last);              // slot 3 free, last is now slot 2
  EXPECT_EQ(Register(reg.get(), &d[4]), &reg->slots[3]);  // after the last entry's slot
  EXPECT_EQ(Register(reg.get(), &d[5]), &reg->slots[0]);  // wrapped
  EXPECT_EQ(Count(reg.get()), 4);
  EXPECT_STREQ(reg->last->name, "f");
}

// Codec names match whole and without regard to case, so a prefix is not found; archive names
// match only with the exact case.
TEST(Registry, NameLookupIgnoresCaseExceptForArchives) {
  auto reg = std::make_unique<CodecRegistry>();
  CodecDescriptor png{nullptr, nullptr, nullptr, "Portable Network Graphics", "PNG\0APNG\0", 0, nullptr};
  Register(reg.get(), &png);
  EXPECT_NE(FindByName(reg.get(), "portable network graphics"), nullptr);
  EXPECT_EQ(FindByName(reg.get(), "portable network"), nullptr);
  EXPECT_EQ(RegisterChecked(reg.get(), &png), nullptr);  // the checked form refuses duplicates

  auto archives = std::make_unique<ArchiveFormatRegistry>();
  ArchiveFormatDescriptor zip{"ZIP Archive", "ZIP\0CBZ\0", nullptr, nullptr, nullptr, nullptr, nullptr};
  Register(archives.get(), &zip);
  EXPECT_NE(FindByName(archives.get(), "ZIP Archive"), nullptr);
  EXPECT_EQ(FindByName(archives.get(), "zip archive"), nullptr);

  // Extension lists are NUL-separated entries ended by an empty one; ExtensionListHas compares
  // whole entries without case, and ExtensionAt counts from zero and gives null past the last
  // entry.
  EXPECT_TRUE(ExtensionListHas("PNG\0APNG\0", "apng"));
  EXPECT_FALSE(ExtensionListHas("PNG\0APNG\0", "PN"));
  EXPECT_STREQ(ExtensionAt("PNG\0APNG\0", 1), "APNG");
  EXPECT_EQ(ExtensionAt("PNG\0APNG\0", 2), nullptr);
}

TEST(Registry, ConditionalRunsSkipFollowers) {
  // A table shaped like the built-in one around the conditional runs.
  auto codecs = fakeCodecs(8);
  // Trace: before registers; Portable Bitmap has no descriptor and fails; Graymap needs its
  // predecessor, which failed, so it is skipped, and each following needsPrevious row is skipped
  // in turn. Radiance registers and lets after register too, for the expected 3.
  RegistrationRow<CodecDescriptor> rows[] = {
      {"before", &codecs[0], false}, {"Portable Bitmap", nullptr, false},   // fails
      {"Portable Graymap", &codecs[2], true}, {"Portable Pixelmap", &codecs[3], true},
      {"Portable Floatmap", &codecs[4], true}, {"Portable Arbitrary Map", &codecs[5], true},
      {"Radiance", &codecs[6], false},  {"after", &codecs[7], true},
  };
  auto reg = std::make_unique<CodecRegistry>();
  // Entries carry the descriptor's name, not the row's, so positions 1 and 2 read Codec 6 and
  // Codec 7.
  EXPECT_EQ(RegisterTable(reg.get(), rows, 8), 3);
  EXPECT_STREQ(EntryAt(reg.get(), 1)->name, "Codec 6");
  EXPECT_STREQ(EntryAt(reg.get(), 2)->name, "Codec 7");
}

// Pins the size and shape of the built-in tables: 51 codec rows, with rows 15 to 18 and the last
// row depending on the row before them.
TEST(Startup, BuiltinTablesFollowTheRegistrationOrder) {
  ASSERT_EQ(kBuiltinCodecCount, 51);
  EXPECT_STREQ(kBuiltinCodecs[0].name, "Portable Network Graphics");
  EXPECT_STREQ(kBuiltinCodecs[50].name, "Dr. Halo Clipping Image");
  EXPECT_TRUE(kBuiltinCodecs[50].needsPrevious);
  for (int i = 15; i <= 18; ++i) EXPECT_TRUE(kBuiltinCodecs[i].needsPrevious) << kBuiltinCodecs[i].name;
  EXPECT_EQ(kBuiltinPaletteCodecCount, 5);
  EXPECT_EQ(kBuiltinEffectFilterCount, 8);
  EXPECT_EQ(kBuiltinQuantizerCount, 1);
  EXPECT_EQ(kBuiltinResampleFilterCount, 8);
  EXPECT_EQ(kBuiltinArchiveFormatCount, 1);
  // Every descriptor that exists carries the name of its row.
  for (int i = 0; i < kBuiltinCodecCount; ++i) {
    // Rows may have no descriptor; those are passed over, and for the rest the row name must equal
    // the descriptor's own name.
    if (kBuiltinCodecs[i].descriptor) {
      EXPECT_STREQ(kBuiltinCodecs[i].descriptor->name, kBuiltinCodecs[i].name);
    }
  }
  for (int i = 0; i < kBuiltinEffectFilterCount; ++i) {
    if (kBuiltinEffectFilters[i].descriptor) {
      EXPECT_STREQ(kBuiltinEffectFilters[i].descriptor->name, kBuiltinEffectFilters[i].name);
    }
  }
  for (int i = 0; i < kBuiltinResampleFilterCount; ++i) {
    if (kBuiltinResampleFilters[i].descriptor) {
      EXPECT_STREQ(kBuiltinResampleFilters[i].descriptor->name, kBuiltinResampleFilters[i].name);
    }
  }
}

// The global registry holds exactly what registering the table into an
// empty registry gives, in the same order.
template <class R, class Row>
void expectRegisteredInTableOrder(const R* reg, const Row* rows, int count) {
  // Replaying the table into a new registry gives the order RegisterTable produces, skipped rows
  // included, so the global registry is compared against that rather than against the raw rows.
  auto fresh = std::make_unique<R>();
  RegisterTable(fresh.get(), rows, count);
  // An ASSERT here only leaves this helper; the calling test goes on with the next registry.
  ASSERT_EQ(Count(reg), Count(fresh.get()));
  // With the counts equal, both lists end together, so every entry is compared by name.
  for (auto *a = reg->first, *b = fresh->first; a && b; a = a->next, b = b->next) EXPECT_STREQ(a->name, b->name);
}

TEST(Startup, IsIdempotentAndFillsEveryRegistry) {
  Startup();
  const int codecs = Count(Codecs());
  // A second Startup must not register anything again, so the codec count stays the same.
  Startup();
  EXPECT_EQ(Count(Codecs()), codecs);
  EXPECT_TRUE(IsStarted());
  expectRegisteredInTableOrder(Codecs(), kBuiltinCodecs, kBuiltinCodecCount);
  expectRegisteredInTableOrder(EffectFilters(), kBuiltinEffectFilters, kBuiltinEffectFilterCount);
  expectRegisteredInTableOrder(ResampleFilters(), kBuiltinResampleFilters, kBuiltinResampleFilterCount);
  expectRegisteredInTableOrder(Quantizers(), kBuiltinQuantizers, kBuiltinQuantizerCount);
  expectRegisteredInTableOrder(ArchiveFormats(), kBuiltinArchiveFormats, kBuiltinArchiveFormatCount);
  // Every registry header holds the host services object.
  const HostServices* host = GetPluginInterface();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(Codecs()->host, host);
  EXPECT_EQ(PaletteCodecs()->host, host);
  EXPECT_EQ(EffectFilters()->host, host);
  EXPECT_EQ(Quantizers()->host, host);
  EXPECT_EQ(ResampleFilters()->host, host);
  EXPECT_EQ(ArchiveFormats()->host, host);
  EXPECT_STREQ(ProductName(), "Lumorex");
  EXPECT_STREQ(ProductDescription(), "Image & Animation Viewer");
  EXPECT_FALSE(ModulePath().empty());
}

TEST(Startup, HostTableCreatesAndRegisters) {
  const HostServices* host = GetPluginInterface();
  auto create = HostEntry<ImageRecord* (*)(int32_t, int32_t, int32_t, uint32_t)>(host, kHostCreateImage);
  auto freeImage = HostEntry<int (*)(ImageRecord*)>(host, kHostFreeImage);
  ASSERT_TRUE(create && freeImage);
  // The depth key given to create is read back unchanged, and freeImage reports success with 1.
  ImageRecord* r = create(4, 3, 565, 0x100);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(GetDepthKey(r), 565);
  EXPECT_EQ(freeImage(r), 1);

  auto reg = HostEntry<CodecEntry* (*)(const CodecDescriptor*)>(host, kHostRegisterCodec);
  auto unreg = HostEntry<void (*)(CodecEntry*)>(host, kHostUnregisterCodec);
  static const CodecDescriptor plugin{nullptr, nullptr, nullptr, "Plug-in Test Format", "PTF\0", 0, nullptr};
  const int before = Count(Codecs());
  // Registering through the host table appends to the global codec list and refuses a second
  // descriptor with the same name; unregistering restores the count so later tests see the startup
  // set.
  CodecEntry* e = reg(&plugin);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(reg(&plugin), nullptr);  // same name refused
  EXPECT_EQ(Codecs()->last, e);
  unreg(e);
  EXPECT_EQ(Count(Codecs()), before);
  // The index one past the last entry yields null rather than reading beyond the table.
  EXPECT_EQ(HostEntry<void (*)()>(host, kHostTableSize), nullptr);
}

TEST(Startup, HostTableWalksNamesAndFormatsExif) {
  const HostServices* host = GetPluginInterface();
  auto tagCount = HostEntry<int (*)()>(host, kHostExifTagCount);
  auto tagAt = HostEntry<const ExifTagEntry* (*)(int, const ExifTagGroup**)>(host, kHostExifTagAt);
  auto walk = HostEntry<int (*)(const uint8_t*, uint32_t, HostExifVisitor, void*)>(host, kHostWalkExif);
  auto format = HostEntry<int (*)(const uint8_t*, const uint8_t*, const ExifEntry*, const ExifEntry*, char*, uint32_t)>(
      host, kHostFormatExifValue);
  ASSERT_TRUE(tagCount && tagAt && walk && format);
  // The tag dictionary has 154 entries; asking for index 154 returns null and also sets the group
  // out-parameter to null.
  EXPECT_EQ(tagCount(), 154);
  const ExifTagGroup* group = nullptr;
  ASSERT_NE(tagAt(0, &group), nullptr);
  EXPECT_NE(group, nullptr);
  EXPECT_EQ(tagAt(154, &group), nullptr);
  EXPECT_EQ(group, nullptr);

  // Both byte orders build the same block: IFD0 with a Make string and a pointer to an Exif IFD
  // holding one exposure-time rational of 1/250.
  for (bool big : {false, true}) {
    test::ExifTestBuilder b(big);
    const int ifd0 = b.addIfd(), exif = b.addIfd();
    b.ascii(ifd0, 0x010F, "Maker");
    b.pointer(ifd0, 0x8769, exif);
    b.rationals(exif, 0x829A, {1, 250});
    const std::vector<uint8_t> block = b.build();
    struct Seen { std::vector<std::string> values; decltype(format) fmt; };
    Seen seen{{}, format};
    // The visitor gets the walk's user pointer as word and formats each entry through the host's
    // own formatter; returning 1 lets the walk go on.
    auto visitor = [](const uint8_t* header, const uint8_t* end, const ExifEntry* parent, int, const ExifEntry* entry,
                      int, void* word) -> int {
      auto* s = static_cast<Seen*>(word);
      char text[64];
      const int n = s->fmt(header, end, parent, entry, text, sizeof text);
      // The text is cut to the length format returns rather than read up to a terminator.
      s->values.push_back(std::string(text, static_cast<size_t>(n)));
      return 1;
    };
    EXPECT_EQ(walk(block.data(), static_cast<uint32_t>(block.size()), visitor, &seen), 1) << big;
    // Three visits: the Make string, the pointer entry itself, whose text is not checked, and the
    // exposure time.
    ASSERT_EQ(seen.values.size(), 3u) << big;
    EXPECT_EQ(seen.values[0], "Maker");
    EXPECT_EQ(seen.values[2], "1/250 seconds");
    // A stop from the visitor ends the walk and is reported.
    auto stop = [](const uint8_t*, const uint8_t*, const ExifEntry*, int, const ExifEntry*, int, void*) -> int {
      return 0;
    };
    // A visitor returning 0 at the first entry stops the walk, and walk returns 0 instead of 1.
    EXPECT_EQ(walk(block.data(), static_cast<uint32_t>(block.size()), stop, nullptr), 0);
    // A buffer of one byte holds only the terminator.
    char tiny[1] = {'x'};
    ExifEntry entry{};
    entry.tag = 0x010F;
    // The x placed in tiny shows that format wrote into the buffer even though no character fit,
    // and it reports 0 characters.
    EXPECT_EQ(format(block.data(), block.data() + block.size(), nullptr, &entry, tiny, 1), 0);
    EXPECT_EQ(tiny[0], '\0');
  }
}

}  // namespace
}  // namespace lmx
