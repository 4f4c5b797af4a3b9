// The host services object and its table of 152 entry points.  Entries are
// addressed by position and keep their positions; each holds a function of
// the documented signature (callers cast it back).  Entries whose operation
// is not built yet are null.
#pragma once

#include <cstdint>

namespace lmx {

constexpr int kHostTableSize = 152;
using HostFn = void (*)();

struct HostTable {
  HostFn entries[kHostTableSize];
};

struct HostServices {
  const HostTable* table;
};

// Positions used by the library itself.
enum HostEntryIndex : int {
  kHostRegisterCodec = 0,
  kHostCreateImage = 1,
  kHostCreateMaskImage = 2,
  kHostFreeImage = 3,
  kHostAllocate = 15,
  kHostFree = 16,
  kHostRegisterEffectFilter = 60,
  kHostCreateViewerDocument = 78,
  kHostCreateMainFrame = 79,
  kHostCopyViewerToClipboard = 80,
  kHostRefreshViewerDocument = 81,
  kHostViewerDocumentPath = 84,
  kHostOpenInViewerDocument = 87,
  kHostSetViewerDisplayOptions = 88,
  kHostRunSlideShow = 89,
  kHostRegisterArchiveFormat = 90,
  kHostGlobalLock = 127,
  kHostExifTagAt = 130,
  kHostExifTagCount = 131,
  kHostWalkExif = 132,
  kHostFindMetadata = 133,
  kHostFormatExifValue = 134,
  kHostUnregisterCodec = 148,
};

// What entry 79 (create main frame) did with its command line.  Both a
// hand-over to a running frame and a failure return null; a caller that
// wants to tell them apart passes a pointer to an int32_t as the entry's
// first word (which is otherwise ignored) and reads one of these.
enum HostFrameOutcome : int32_t { kHostFrameCreated = 0, kHostFrameHandedOver = 1, kHostFrameFailed = 2 };

template <class Fn>
Fn HostEntry(const HostServices* host, int index) {
  return host && host->table && index >= 0 && index < kHostTableSize
             ? reinterpret_cast<Fn>(host->table->entries[index])
             : nullptr;
}

}  // namespace lmx

// The library's entry point: starts the library (once) and returns the host
// services object.
extern "C" __attribute__((visibility("default"))) const lmx::HostServices* GetPluginInterface();
