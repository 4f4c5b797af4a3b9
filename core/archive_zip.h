// The built-in "ZIP Archive" format (extensions ZIP and CBZ), read with
// zziplib from a file or from a named memory block.
#pragma once

#include "core/registry.h"

namespace lmx {

extern const ArchiveFormatDescriptor kZipArchiveFormat;

// Largest expansion a deflated entry can have over its compressed size; a
// declared size beyond it is capped (it could never be produced).
constexpr uint64_t kZipMaxDeflateRatio = 1032;

}  // namespace lmx
