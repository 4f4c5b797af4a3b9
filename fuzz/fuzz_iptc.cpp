// The IPTC walker, dataset names and value texts (also into small buffers),
// and the TIFF writer's lookup of the datasets, on arbitrary bytes (the
// image resources of an 'IPTC' block).
#include <cstddef>
#include <cstdint>

#include "codecs/tiff.h"
#include "metadata/iptc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const lmx::IptcListing listing = lmx::ListIptc(data, size);
  size_t total = 0;
  for (const lmx::IptcRow& row : listing.rows) total += row.name.size() + row.value.size() + row.raw.size();
  lmx::WalkIptcWith(data, size, [&](const lmx::IptcDatasetHeader& h, const uint8_t* value, const uint8_t* end) {
    char small[7];
    total += lmx::FormatIptcValue(end, h, value, small, sizeof small);
    total += lmx::IptcDatasetName(h, small, sizeof small);
    return true;
  });
  const uint8_t* datasets = nullptr;
  size_t length = 0;
  if (lmx::tiffdetail::IptcDatasetsOf(data, size, &datasets, &length)) total += length;
  (void)total;
  return 0;
}
