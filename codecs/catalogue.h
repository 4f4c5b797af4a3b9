// The built-in image format descriptors in registration order.
#pragma once

#include "core/registry.h"

namespace lmx {

constexpr int kCatalogueSize = 51;
extern const CodecDescriptor kCodecCatalogue[kCatalogueSize];
// The catalogue descriptor with exactly this name, or null.
const CodecDescriptor* CatalogueEntry(const char* name);

}  // namespace lmx
