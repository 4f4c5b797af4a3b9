/*
 * Implements the extension-list searches and the six process-wide registries, each a
 * value-initialized function-local static that starts empty with every slot free.
 */
#include "core/registry.h"

namespace lmx {

// Steps past each entry's terminating NUL until the empty string; case is ignored, and an empty
// ext never matches.
bool ExtensionListHas(const char* list, const char* ext) {
  if (!list || !ext || !*ext) return false;
  for (const char* e = list; *e; e += std::strlen(e) + 1)
    if (strcasecmp(e, ext) == 0) return true;
  return false;
}

// Counts index down once per entry.
const char* ExtensionAt(const char* list, int index) {
  if (!list || index < 0) return nullptr;
  for (const char* e = list; *e; e += std::strlen(e) + 1)
    if (index-- == 0) return e;
  return nullptr;
}

// Static storage: the registries exist from load to unload.
CodecRegistry* Codecs() { static CodecRegistry r{}; return &r; }
PaletteCodecRegistry* PaletteCodecs() { static PaletteCodecRegistry r{}; return &r; }
EffectFilterRegistry* EffectFilters() { static EffectFilterRegistry r{}; return &r; }
QuantizerRegistry* Quantizers() { static QuantizerRegistry r{}; return &r; }
ResampleFilterRegistry* ResampleFilters() { static ResampleFilterRegistry r{}; return &r; }
ArchiveFormatRegistry* ArchiveFormats() { static ArchiveFormatRegistry r{}; return &r; }

}  // namespace lmx
