// Large pixel and file blocks backed by huge pages where the kernel offers
// them (transparent huge pages in "madvise" mode).  Each first touch of a
// fresh 4 KiB page costs a page fault; a 72 MB picture takes about 18,000 of
// them, which on a virtual machine can cost more than decoding or resampling
// the picture.  Backed by 2 MiB pages it takes a few dozen.
#pragma once

#include <cstddef>

namespace lmx {

// Blocks smaller than this are left alone: the saving would be small.
constexpr size_t kHugePageAdviceMinBytes = size_t(8) << 20;

// Advises the kernel to back the whole 2 MiB pages inside
// [block, block + bytes) with huge pages.  Advice only: small blocks,
// systems without huge pages and failures change nothing.
void AdviseHugePages(void* block, size_t bytes);

}  // namespace lmx
