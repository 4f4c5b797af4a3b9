// The Exif entries of the host services table (130 to 134): plain
// functions with pointer arguments, so a plug-in can walk and format the
// 'EXIF' block of an image it was handed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "metadata/exif_dictionary.h"
#include "metadata/exif_walk.h"

namespace lmx {

// (header, end of block, parent entry or null, IFD number, entry, index in
// IFD, caller's word) → 0 stops the whole walk.
using HostExifVisitor = int (*)(const uint8_t* header, const uint8_t* end, const ExifEntry* parent, int ifd,
                                const ExifEntry* entry, int index, void* word);

// 132: non-zero when the header is valid and the walk was not stopped.
int HostWalkExif(const uint8_t* data, uint32_t size, HostExifVisitor visitor, void* word);
// 134: writes the value text (terminated) into `buffer`; returns its length,
// 0 when the value is empty or lies outside the block.
int HostFormatExifValue(const uint8_t* header, const uint8_t* end, const ExifEntry* parent, const ExifEntry* entry,
                        char* buffer, uint32_t bufferSize);
// 130: the dictionary entry at `index` (null past the end); its group in `group`.
const ExifTagEntry* HostExifTagAt(int index, const ExifTagGroup** group);
// 131.
int HostExifTagCount();

}  // namespace lmx
