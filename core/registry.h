// The six registries: codecs, palette codecs, effect filters, colour
// quantizers, resampling filters and archive formats.  Each has a header
// {first entry, last entry, host services} and a fixed array of slots; the
// list (not the slot array) gives the order, which is the probing order and
// the order of every list shown to the user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <strings.h>
#include <type_traits>

#include "core/image.h"

namespace lmx {

struct HostServices;
struct LoadRequest;
struct SaveRequest;
struct PaletteLoadRequest;
struct PaletteSaveRequest;
struct EffectRequest;
struct ResampleRequest;
struct QuantizeParams;
struct ArchiveHandle;
struct ArchiveEntryRecord;

template <class Descriptor, int Capacity>
struct Registry;

struct CodecDescriptor;
struct PaletteCodecDescriptor;
struct EffectFilterDescriptor;
struct QuantizerDescriptor;
struct ResampleFilterDescriptor;
struct ArchiveFormatDescriptor;

// Slot counts per registry; Register never places more entries than these.
constexpr int kCodecCapacity = 96;
constexpr int kPaletteCodecCapacity = 8;
constexpr int kEffectFilterCapacity = 16;
constexpr int kQuantizerCapacity = 4;
constexpr int kResampleFilterCapacity = 16;
constexpr int kArchiveFormatCapacity = 32;

using CodecRegistry = Registry<CodecDescriptor, kCodecCapacity>;
using PaletteCodecRegistry = Registry<PaletteCodecDescriptor, kPaletteCodecCapacity>;
using EffectFilterRegistry = Registry<EffectFilterDescriptor, kEffectFilterCapacity>;
using QuantizerRegistry = Registry<QuantizerDescriptor, kQuantizerCapacity>;
using ResampleFilterRegistry = Registry<ResampleFilterDescriptor, kResampleFilterCapacity>;
using ArchiveFormatRegistry = Registry<ArchiveFormatDescriptor, kArchiveFormatCapacity>;

// Option table of a codec: {count, entries}; entry {kind, key, default, extra}.
enum OptionKind : int32_t { kOptionBool = 0, kOptionRange = 1, kOptionInt = 2, kOptionChoice = 3 };
struct OptionRange {
  int32_t minimum, maximum;
};
struct OptionChoices {
  int32_t count;
  const char* const* names;
};
struct OptionEntry {
  int32_t kind;
  const char* key;
  int32_t defaultValue;
  const void* extra;  // OptionRange for kind 1, OptionChoices for kind 3
};
struct OptionTable {
  int32_t count;
  const OptionEntry* entries;
};

using CodecProbeFn = int (*)(CodecRegistry*, LoadRequest*, uint32_t flags);
using CodecReadFn = ImageRecord* (*)(CodecRegistry*, LoadRequest*, uint32_t flags);
using CodecWriteFn = int (*)(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

// Register copies a descriptor into a slot, so the descriptor object may go away afterwards, but
// the name, extension list and option table it points to are not copied and must outlive the
// registration.
struct CodecDescriptor {
  CodecProbeFn probe;
  CodecReadFn read;
  CodecWriteFn write;  // null for read-only formats
  const char* name;
  const char* extensions;  // "PNG\0APNG\0" (list ends with an empty string)
  uintptr_t reserved;
  const OptionTable* options;
};

using PaletteProbeFn = int (*)(PaletteCodecRegistry*, PaletteLoadRequest*, uint32_t flags);
using PaletteReadFn = PaletteObject* (*)(PaletteCodecRegistry*, PaletteLoadRequest*, uint32_t flags);
using PaletteWriteFn = int (*)(PaletteCodecRegistry*, const PaletteObject*, PaletteSaveRequest*, uint32_t flags);
struct PaletteCodecDescriptor {
  PaletteProbeFn probe;
  PaletteReadFn read;
  PaletteWriteFn write;
  const char* name;
  const char* extensions;
};

using EffectFilterFn = ImageRecord* (*)(EffectFilterRegistry*, ImageRecord*, EffectRequest*, uintptr_t reserved);
struct EffectFilterDescriptor {
  EffectFilterFn filter;
  const char* name;
};

using QuantizerFn = int (*)(QuantizerRegistry*, ImageRecord*, QuantizeParams*, uint32_t flags);
struct QuantizerDescriptor {
  QuantizerFn quantize;
  const char* name;
};

using ResampleFn = ImageRecord* (*)(ImageRecord*, int32_t width, int32_t height, ResampleRequest*, uintptr_t reserved);
struct ResampleFilterDescriptor {
  ResampleFn resize;
  const char* name;
};

using ArchiveProbeFn = int (*)(ArchiveFormatRegistry*, const char* name);
using ArchiveOpenFn = int (*)(ArchiveFormatRegistry*, ArchiveHandle*, const char* name);
using ArchiveNextFn = int (*)(ArchiveFormatRegistry*, ArchiveHandle*, ArchiveEntryRecord*);
using ArchiveReadFn = int (*)(const ArchiveEntryRecord*, ArchiveFormatRegistry*, ArchiveHandle*, uint32_t flag,
                              void* buffer, uint32_t size);
using ArchiveCloseFn = int (*)(const ArchiveEntryRecord*, ArchiveFormatRegistry*, ArchiveHandle*);
struct ArchiveFormatDescriptor {
  const char* name;
  const char* extensions;
  ArchiveProbeFn probe;
  ArchiveOpenFn open;
  ArchiveNextFn next;
  ArchiveReadFn read;
  ArchiveCloseFn close;
};

// One slot: a copy of the descriptor, the in-use word and the list links.
template <class Descriptor>
struct RegistryEntry : Descriptor {
  // Nonzero while the slot holds a registered entry; Register chooses free slots by this word
  // alone.
  uint32_t inUse;
  // Neighbours in registration order, null at either end of the list.
  RegistryEntry* next;
  RegistryEntry* previous;
};

using CodecEntry = RegistryEntry<CodecDescriptor>;
using PaletteCodecEntry = RegistryEntry<PaletteCodecDescriptor>;
using EffectFilterEntry = RegistryEntry<EffectFilterDescriptor>;
using QuantizerEntry = RegistryEntry<QuantizerDescriptor>;
using ResampleFilterEntry = RegistryEntry<ResampleFilterDescriptor>;
using ArchiveFormatEntry = RegistryEntry<ArchiveFormatDescriptor>;

template <class Descriptor, int Capacity>
struct Registry {
  using Entry = RegistryEntry<Descriptor>;
  static constexpr int kCapacity = Capacity;
  // Both null while the registry is empty; Register and Unregister keep them in step with the
  // links.
  Entry* first;
  Entry* last;
  const HostServices* host;
  // Entries never move, so an entry pointer stays valid until the entry is unregistered and its
  // slot reused; a slot's index says nothing about list order.
  Entry slots[Capacity];
};

// Appends a copy of the descriptor at the end of the list and returns its slot, or null for a null
// argument, a capacity of zero or less, or no free slot within the first capacity slots.
template <class D, int C>
RegistryEntry<D>* Register(Registry<D, C>* reg, const D* descriptor, int capacity = C) {
  if (!reg || !descriptor) return nullptr;
  if (capacity > C) capacity = C;
  if (capacity <= 0) return nullptr;
  // The search starts just after the last entry's slot and wraps to slot 0: with the last entry in
  // slot 5 of 96, slots 6 to 95 are tried, then 0 to 5, so a freed low slot is reused only when
  // every higher slot is taken.
  const int start = reg->last ? static_cast<int>(reg->last - reg->slots) + 1 : 0;
  RegistryEntry<D>* slot = nullptr;
  for (int i = start; i < capacity && !slot; ++i)
    if (!reg->slots[i].inUse) slot = &reg->slots[i];
  for (int i = 0; i < start && i < capacity && !slot; ++i)
    if (!reg->slots[i].inUse) slot = &reg->slots[i];
  if (!slot) return nullptr;
  // Copies only the descriptor part; the bookkeeping fields are set below.
  static_cast<D&>(*slot) = *descriptor;
  slot->inUse = 1;
  slot->next = nullptr;
  // A new entry always goes to the tail, whatever slot it occupies.
  slot->previous = reg->last;
  if (reg->last) reg->last->next = slot; else reg->first = slot;
  reg->last = slot;
  return slot;
}

// Unlinks the entry and marks its slot free; a null entry or one already free is ignored, so a
// second call for the same entry does nothing.
template <class D, int C>
void Unregister(Registry<D, C>* reg, RegistryEntry<D>* entry) {
  if (!reg || !entry || !entry->inUse) return;
  if (entry->previous) entry->previous->next = entry->next; else reg->first = entry->next;
  if (entry->next) entry->next->previous = entry->previous; else reg->last = entry->previous;
  // The descriptor copy stays in the slot until Register overwrites it.
  entry->next = entry->previous = nullptr;
  entry->inUse = 0;
}

// Returns the first entry in list order whose name matches; entries with a null name are skipped,
// and a null name or registry finds nothing.
template <class D, int C>
RegistryEntry<D>* FindByName(const Registry<D, C>* reg, const char* name) {
  if (!reg || !name) return nullptr;
  for (RegistryEntry<D>* e = reg->first; e; e = e->next) {
    if (!e->name) continue;
    // Archive format names compare exactly; all others ignore case.
    const bool same = std::is_same_v<D, ArchiveFormatDescriptor> ? std::strcmp(e->name, name) == 0
                                                                  : strcasecmp(e->name, name) == 0;
    if (same) return e;
  }
  return nullptr;
}

// Walks the whole list, so the cost grows with the count; a null registry counts 0.
template <class D, int C>
int Count(const Registry<D, C>* reg) {
  int n = 0;
  for (auto* e = reg ? reg->first : nullptr; e; e = e->next) ++n;
  return n;
}

// The n-th entry in list order: n of 0 is the first, and a negative n or one at or past Count
// gives null.
template <class D, int C>
RegistryEntry<D>* EntryAt(const Registry<D, C>* reg, int n) {
  if (n < 0) return nullptr;
  auto* e = reg ? reg->first : nullptr;
  // Steps forward n times, stopping early at the end of the list.
  for (; e && n > 0; e = e->next) --n;
  return e;
}

// Registers unless an entry of that name exists (the form plug-ins use).
template <class D, int C>
RegistryEntry<D>* RegisterChecked(Registry<D, C>* reg, const D* descriptor) {
  // A duplicate is judged by FindByName, so "png" blocks "PNG" among codecs, while two archive
  // formats may differ only in case.
  if (!descriptor || !descriptor->name || FindByName(reg, descriptor->name)) return nullptr;
  return Register(reg, descriptor);
}

// True when the NUL-separated, empty-string-terminated list holds `ext`
// (ignoring case).
bool ExtensionListHas(const char* list, const char* ext);
// The index-th extension of a list, or null past the end.
const char* ExtensionAt(const char* list, int index);

// --- the process-wide registries ---
CodecRegistry* Codecs();
PaletteCodecRegistry* PaletteCodecs();
EffectFilterRegistry* EffectFilters();
QuantizerRegistry* Quantizers();
ResampleFilterRegistry* ResampleFilters();
ArchiveFormatRegistry* ArchiveFormats();

}  // namespace lmx
