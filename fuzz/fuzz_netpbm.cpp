// Netpbm files (every magic) from arbitrary bytes; what decodes is written
// back through each writer that accepts it and read again.
#include <cstddef>
#include <cstdint>

#include "codecs/simple_raster.h"
#include "fuzz/fuzz_round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lmx::FuzzReducedRead(data, size, lmx::NetpbmRead);
  return lmx::FuzzReadAndRoundTrip(data, size, lmx::NetpbmRead,
                                   {lmx::PbmWrite, lmx::PgmWrite, lmx::PpmWrite, lmx::PfmWrite, lmx::PamWrite});
}
