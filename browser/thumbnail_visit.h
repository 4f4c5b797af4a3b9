// Making the thumbnail of one file list item on the browser worker: the
// load with reduced-size decoding, the choice of a variant page, the Exif
// turn, the fit into the cell, "Nearest" resampling, the cache lookup and
// store, and the cell picture added to the image list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "browser/file_list.h"
#include "browser/image_list.h"
#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_cells.h"
#include "browser/view_type.h"
#include "codecs/catalogue.h"
#include "core/image.h"

namespace lmx {

struct SettingsRecord;

// The settings the thumbnails use, taken once from the settings record.
struct ThumbnailSettings {
  ThumbnailCell cell;
  bool rotateByExif = true;
  bool useCache = true;
  uint64_t maxCacheSize = kDefaultMaxThumbnailCacheSize;
  int32_t cacheDirectory = 0;
  std::string customCacheDirectory;
  uint32_t backgroundRgb = 0xFFFFFF;  // cell interior
  TransparencyBackground transparency;
  int32_t screenBits = 32;  // a true-colour display with alpha
};
ThumbnailSettings ThumbnailSettingsFrom(const SettingsRecord& settings, ThumbnailCell cell);

// The size a picture of w x h takes in the cell: its own when it fits into
// the cell minus 8 pixels, otherwise scaled by the limiting side (at least 1).
void FitThumbnail(ThumbnailCell cell, int32_t w, int32_t h, int32_t* outW, int32_t* outH);
// The page a thumbnail is made of: among two or more variant pages the
// largest whose depth does not exceed the screen's (equal areas: the higher
// depth), else the first page.
ImageRecord* ChooseThumbnailPage(ImageRecord* image, int32_t screenBits);
// The cache's format of a thumbnail: mask -> LCD bitmap; below 8 bits ->
// PNG; above 8 bits without transparency -> JPEG; 8 bits with the 256-level
// grey ramp -> JPEG; everything else PNG.
BuiltinCodec ThumbnailCodecFor(const ImageRecord* thumb);
// The thumbnail encoded by that rule (empty on failure).
std::vector<uint8_t> EncodeThumbnail(CodecRegistry* codecs, ImageRecord* thumb);

// Counts of a visitor's work.
struct ThumbnailCounts {
  int made = 0;        // loaded and scaled
  int fromCache = 0;   // taken from the cache
  int failed = 0;      // could not be loaded
  int stored = 0;      // stored into the cache
};

class ThumbnailMaker {
 public:
  ThumbnailMaker(const ThumbnailSettings& settings, CodecRegistry* codecs);
  ~ThumbnailMaker();

  const ThumbnailSettings& settings() const { return settings_; }
  // The cache (opened and closed by the owner).
  void setCache(ThumbnailCache* cache) { cache_ = cache; }
  void setCodecs(CodecRegistry* codecs) { codecs_ = codecs; }
  void setTransparencyPattern(const ImageRecord* pattern) { settings_.transparency.pattern = pattern; }

  // Makes the thumbnail of a readable item (file or archive member) for the
  // folder key text; fills the item's information; with `list`, adds the
  // cell and sets the item's image index.  True when a thumbnail was made
  // or found.  `headerOnly`: information only, no pixels.
  bool make(FileListItem& item, const std::string& folderKey, BrowserImageList* list, bool headerOnly);
  ThumbnailCounts counts() const { return counts_; }

 private:
  ImageHandle lookUp(FileListItem& item, const std::string& folderKey);
  ImageHandle load(FileListItem& item, uint32_t flags);

  ThumbnailSettings settings_;
  CodecRegistry* codecs_;
  ThumbnailCache* cache_ = nullptr;
  ThumbnailCounts counts_;
};

}  // namespace lmx
