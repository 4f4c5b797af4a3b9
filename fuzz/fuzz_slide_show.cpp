// Slide show inputs from outside: list files (paths and "--" options) and
// show directories (from a stand-alone show's appended data).  A list read
// back from its own export must give the same paths.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/slideshow/show_directory.h"
#include "app/slideshow/slide_list.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  lmx::SlideShowList list;
  lmx::SlideShowOptions options;
  // A folder that does not exist: wildcard names find nothing to add.
  list.applyListText(text, options, "/nonexistent-slide-show-folder");
  const std::vector<std::string>& items = list.items();
  if (!items.empty() && lmx::SplitListText(lmx::ListFileText(items)) != items) __builtin_trap();

  lmx::ShowDirectory dir;
  if (lmx::ParseShowDirectory(data, size, &dir)) {
    size_t embedded = 0;
    for (const lmx::ShowEntry& e : dir.entries)
      if (const uint8_t* bytes = lmx::EmbeddedData(e, data, size)) embedded += bytes[0] + e.dataSize;
    (void)embedded;
  }
  return 0;
}
