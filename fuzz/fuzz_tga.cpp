// Targa files from arbitrary bytes; what decodes is written back with each option
// combination and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/simple_raster.h"
#include "fuzz/fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::FuzzReducedRead(data, size, lmx::TgaRead);
  return lmx::FuzzReadAndRoundTrip(data, size, lmx::TgaRead, {lmx::TgaWrite});
}
