// Row-at-a-time pixel access shared by the depth and transparency
// conversions: the same values as GetPixel/GetColour and SetPixel/SetColour
// without a call per pixel.
#pragma once

#include <cstdint>

#include "core/image.h"

namespace lmx {

// Reads picture row y (counted from the top) as raw values or as colours:
// palette colours carry the colour table's reserved byte on top, 24-bit
// values carry 0xFF, 16-bit colours carry 0.  `key` is the record's depth key.
void ReadRow(const ImageRecord* r, int32_t key, int32_t y, uint32_t* out, bool colours);
// Writes picture row y as SetPixel (raw) or SetColour would.
void WriteRow(ImageRecord* r, int32_t key, int32_t y, const uint32_t* in, bool colours);
// The record's palette: its palette entries, or for a palette record without
// them, its colour table.  False for records of more than 8 bits without one.
bool FramePalette(const ImageRecord* r, PaletteEntry* out);

}  // namespace lmx
