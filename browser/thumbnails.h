// The thumbnail service of one browser window: it owns the image list of
// the shown folder and the thumbnail cache handle, builds the list with its
// placeholders and icon cells, and visits items for the browser worker.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "browser/file_list.h"
#include "browser/image_list.h"
#include "browser/thumbnail_cache.h"
#include "browser/thumbnail_cells.h"
#include "browser/thumbnail_visit.h"
#include "browser/worker.h"

namespace lmx {

struct SettingsRecord;

// Icons of items that are no readable pictures.  The built-in source draws
// a generic folder or file; the Qt layer may install the desktop theme's.
struct ShellIconSource {
  // Items with the same key share one cell.
  std::function<std::string(const FileListItem& item)> keyOf;
  // The icon of a key at a size (32, 48 or 256 pixels).
  std::function<IconPicture(const std::string& key, int32_t size)> picture;
};
ShellIconSource BuiltinShellIcons();

// The folder key text of a list: its folder, or the archive path with the
// sub-path inside it.
std::string ThumbnailFolderKey(const BrowserFileList& list);
// Where the cache file lives for the settings ("" for no cache).
std::string ThumbnailCachePath(const SettingsRecord& settings);
// Deletes the cache file at the settings' place (the options page's "Empty
// cache buffer", and a new maximum size); true when there is none afterwards.
bool DeleteThumbnailCacheFile(const SettingsRecord& settings);

class ThumbnailService {  // one per browser window
 public:
  ThumbnailService(const SettingsRecord& settings, ThumbnailCell cell);
  ~ThumbnailService();
  ThumbnailService(const ThumbnailService&) = delete;
  ThumbnailService& operator=(const ThumbnailService&) = delete;

  BrowserImageList& imageList();
  // Rebuilds the image list for the shown folder and view type (0 =
  // Thumbnails): placeholders, icon cells; sets each item's imageIndex.
  void buildImageList(BrowserFileList& list, int viewType);
  // Fills hooks.visit, hooks.cacheIsOpen, hooks.openCache, hooks.closeCache
  // and hooks.useThumbnailCache.
  void installHooks(BrowserWindowHooks& hooks);

  // The visit of one item (worker thread, list lock held).
  void visit(FileListItem& item);
  bool cacheIsOpen() const { return cache_ != nullptr; }
  // Opens the cache at the settings' place (creating its folders); false
  // when there is none.
  bool openCache();
  void closeCache();
  // Opens a cache at an explicit path (tests, the command line).
  bool openCacheAt(const std::string& path);
  // Removes the entries of a folder (command "Reread"): uses the open cache,
  // or opens it for this alone.  The number of entries removed.
  int deleteFolderEntries(const std::string& folderKey);

  void setShellIcons(ShellIconSource icons) { icons_ = std::move(icons); }
  void setCodecs(CodecRegistry* codecs);
  int viewType() const { return viewType_; }
  const ThumbnailSettings& settings() const { return settings_; }
  ThumbnailCounts counts() const { return maker_.counts(); }
  ThumbnailCache* cache() { return cache_.get(); }

 private:
  int32_t iconCell(const std::string& key, bool shared);

  void loadPattern(CodecRegistry* codecs);

  std::string patternFile_;  // the browser's own background pattern (method 2)
  ImageHandle pattern_;
  ThumbnailSettings settings_;
  std::string cachePath_;
  BrowserImageList list_;
  ThumbnailMaker maker_;
  std::unique_ptr<ThumbnailCache> cache_;
  ShellIconSource icons_;
  std::map<std::string, int32_t> iconCells_;  // shell icon key -> image list index
  std::map<std::string, int32_t> iconIndexes_;  // other views: key -> icon index
  BrowserFileList* fileList_ = nullptr;
  int viewType_ = kViewThumbnails;
};

}  // namespace lmx
