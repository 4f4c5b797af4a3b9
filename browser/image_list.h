// The browser's image list: the cell-sized 24-bit pictures the on-screen list
// indexes by an item's image index.  Index 0 is the placeholder of readable
// files whose thumbnail is not made yet, index 1 the archive placeholder;
// then one cell per distinct shell icon and the thumbnails in the order they
// are made.  The worker thread adds cells while the window thread reads them,
// so every member takes the list's own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/image.h"

namespace lmx {

// Cell size from the thumbnail settings and the list window's DPI: a setting
// above 256 counts as 256, below 1 as 1; each side is setting * dpi / 96.
struct ThumbnailCell {
  int32_t width = 72;
  int32_t height = 72;
  bool operator==(const ThumbnailCell&) const = default;
};
ThumbnailCell ThumbnailCellFor(int32_t settingWidth, int32_t settingHeight, int32_t dpi);

constexpr int32_t kImageListLogo = 0;     // readable file, thumbnail not made yet
constexpr int32_t kImageListArchive = 1;  // archive file
constexpr int32_t kImageListGrowBy = 16;

class BrowserImageList {
 public:
  explicit BrowserImageList(ThumbnailCell cell, int32_t initialRoom = 2);
  BrowserImageList(const BrowserImageList&) = delete;
  BrowserImageList& operator=(const BrowserImageList&) = delete;

  ThumbnailCell cell() const;
  int32_t count() const;
  // Adds a cell picture (24 bits per pixel, exactly the cell size; anything
  // else is refused with -1) and returns its index.
  int32_t add(ImageHandle picture);
  // The picture at `index`, shared so that a reader keeps it while the list
  // grows; null when out of range.
  std::shared_ptr<const ImageRecord> at(int32_t index) const;
  // Counts every add, so a window can tell that there is something new to draw.
  uint64_t generation() const;
  // Empties the list for a new folder, view or cell size (pictures already
  // handed out stay valid for their holders); counts as a change.
  void reset(ThumbnailCell cell, int32_t initialRoom);

 private:
  ThumbnailCell cell_;
  mutable std::mutex lock_;
  std::vector<std::shared_ptr<const ImageRecord>> cells_;
  uint64_t generation_ = 0;
};

}  // namespace lmx
