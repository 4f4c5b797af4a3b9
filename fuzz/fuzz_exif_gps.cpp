// The GPS position of Exif blocks from arbitrary bytes (the TIFF structure
// that JPEG and PNG files carry).
#include <cstddef>
#include <cstdint>

#include "metadata/exif_gps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::GpsPosition position;
  if (lmx::ReadExifGpsPosition(data, size, &position)) (void)lmx::LocationUrl("<LAT>,<LONG>,<TITLE>", position, "x y");
  return 0;
}
