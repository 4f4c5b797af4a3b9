/*
 * Connects thumbnails to the browser window. ThumbnailService owns the image list, the maker, the
 * cache and the transparency pattern, and installHooks routes the window's callbacks into visit
 * and into opening and closing the cache. buildImageList resets the list for a new view and gives
 * each item a placeholder or an icon index; visit then makes thumbnails one item at a time. The
 * free functions find the cache file from the settings (through environment variables, the
 * program's own folder or a custom folder) and derive the folder key text from the list.
 */
#include "browser/thumbnails.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "app/settings/settings.h"
#include "core/pipeline.h"
#include "os/paths.h"

namespace lmx {

namespace {

// The folder of the library holding this code ("" when unknown).
std::string ProgramFolder() {
  Dl_info info{};
  // dladdr on a function of this code reports the file it was loaded from; a failure, or a path
  // without '/', gives empty text.
  if (!::dladdr(reinterpret_cast<void*>(&ThumbnailCachePath), &info) || !info.dli_fname) return "";
  std::string path = info.dli_fname;
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Creates every missing level of `folder`; true when it exists afterwards.
bool MakeFolders(const std::string& folder) {
  // Each prefix that ends before a '/' is created, then the whole path: "/a/b" creates "/a" and
  // then "/a/b". A level that already exists is accepted.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at < folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // A file in the way also makes mkdir fail with EEXIST, so the final stat checks that a directory
  // really exists.
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string ThumbnailCacheFolder(int32_t directorySetting, const std::string& customFolder,
                                 const std::string& programFolder) {
  // Trailing slashes are dropped, but a lone "/" stays.
  auto trimmed = [](std::string base) {
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
  };
  auto env = [](const char* name) {
    const char* v = std::getenv(name);
    // An unset or empty variable reads as empty.
    return std::string(v && *v ? v : "");
  };
  // 0 is the XDG cache folder, falling back to HOME/.cache when it is unset or not absolute; 1 is
  // the temporary folder; 2 is a Cache folder beside the program; 3 is the custom folder
  // unchanged. Any other value, or a missing base, gives empty text, meaning no cache.
  switch (directorySetting) {
    case 0: {
      std::string base = env("XDG_CACHE_HOME");
      if (base.empty() || base[0] != '/') {
        const std::string home = env("HOME");
        if (home.empty()) return "";
        base = trimmed(home) + "/.cache";
      }
      return trimmed(base) + "/Lumorex";
    }
    case 1: {
      std::string base = env("TMPDIR");
      if (base.empty()) base = "/tmp";
      return trimmed(base) + "/Lumorex/Cache";
    }
    case 2:
      return programFolder.empty() ? "" : trimmed(programFolder) + "/Cache";
    case 3:
      return customFolder;
    default:
      return "";
  }
}

ShellIconSource BuiltinShellIcons() {
  ShellIconSource s;
  s.keyOf = [](const FileListItem& item) {
    // Folders and parent entries share the "folder" key and everything else is "file"; the picture
    // callback below draws its artwork by this key.
    return std::string((item.isFolder() || (item.kindFlags & kKindParent)) ? "folder" : "file");
  };
  s.picture = [](const std::string& key, int32_t size) {
    return DrawIconArt(key == "folder" ? IconArt::Folder : IconArt::File, size);
  };
  return s;
}

std::string ThumbnailFolderKey(const BrowserFileList& list) {
  // Inside an archive, the sub path without trailing slashes is appended to the folder text, so
  // each archive folder gets its own key.
  if (!list.inArchive()) return list.folder();
  std::string sub = list.archiveSubPath();
  while (!sub.empty() && sub.back() == '/') sub.pop_back();
  return sub.empty() ? list.folder() : list.folder() + "/" + sub;
}

std::string ThumbnailCachePath(const SettingsRecord& settings) {
  const std::string folder = ThumbnailCacheFolder(settings.browser.thumbnailDirectory,
                                                  settings.browser.customThumbnailDirectory,
                                                  settings.browser.thumbnailDirectory == 2 ? ProgramFolder() : "");
  return folder.empty() ? std::string() : JoinPath(folder, kThumbnailCacheFileName);
}

bool DeleteThumbnailCacheFile(const SettingsRecord& settings) {
  const std::string path = ThumbnailCachePath(settings);
  // An empty path (no cache) and a file that is already missing both count as success.
  return path.empty() || ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

ThumbnailService::ThumbnailService(const SettingsRecord& settings, ThumbnailCell cell)
    : patternFile_(settings.browser.transBackMethod == 2 ? settings.browser.transBackFileName : std::string()),
      settings_(ThumbnailSettingsFrom(settings, cell)),
      cachePath_(ThumbnailCachePath(settings)),
      list_(cell),
      maker_(settings_, Codecs()),
      icons_(BuiltinShellIcons()) {
  // patternFile_ is set only for method 2; loading it here points both settings_ and the maker at
  // the pattern.
  loadPattern(Codecs());
}

void ThumbnailService::loadPattern(CodecRegistry* codecs) {
  // The old pattern is released first, and both pointers are then updated, to null when no file is
  // set or loading fails, so neither keeps the released pattern.
  pattern_.reset();
  if (!patternFile_.empty()) {
    LoadRequest req{};
    pattern_.reset(static_cast<ImageRecord*>(
        LoadByName(codecs, patternFile_.c_str(), &req, kLoadFirstFrame | kLoadFirstImage)));
  }
  settings_.transparency.pattern = pattern_.get();
  maker_.setTransparencyPattern(pattern_.get());
}

ThumbnailService::~ThumbnailService() { closeCache(); }

BrowserImageList& ThumbnailService::imageList() { return list_; }

void ThumbnailService::setCodecs(CodecRegistry* codecs) {
  maker_.setCodecs(codecs);
  loadPattern(codecs);
}

// Shared cells are made once per key and reused; unshared ones, asked for by visit, add a new cell
// on each call. The icon size is 256 when both sides of the cell are at least 256, 48 from 48 up,
// otherwise 32. The result is -1 when the cell cannot be made.
int32_t ThumbnailService::iconCell(const std::string& key, bool shared) {
  if (shared) {
    auto it = iconCells_.find(key);
    if (it != iconCells_.end()) return it->second;
  }
  const ThumbnailCell cell = settings_.cell;
  const int32_t size = (cell.width >= 256 && cell.height >= 256) ? 256 : (cell.width >= 48 && cell.height >= 48) ? 48 : 32;
  ImageHandle picture = NewSunkenCell(cell, settings_.backgroundRgb);
  if (!picture) return -1;
  if (icons_.picture) DrawIconCentred(picture.get(), icons_.picture(key, size));
  const int32_t index = list_.add(std::move(picture));
  if (shared && index >= 0) iconCells_[key] = index;
  return index;
}

void ThumbnailService::buildImageList(BrowserFileList& list, int viewType) {
  // The file list's lock is held while every item's index is rewritten.
  std::lock_guard<std::recursive_timed_mutex> guard(list.lock());
  fileList_ = &list;
  viewType_ = viewType;
  iconCells_.clear();
  std::vector<FileListItem>& items = list.items();
  auto isPicture = [](const FileListItem& item) { return (item.kindFlags & kKindReadable) != 0; };
  auto keyOf = [this](const FileListItem& item) { return icons_.keyOf ? icons_.keyOf(item) : std::string("file"); };
  // Outside the thumbnail view, the list is reset with 2 and icon indexes come from iconIndexes_,
  // numbered from 1 in the order keys first appear. That map is not cleared here, so the numbers
  // persist across rebuilds; pictures keep their index.
  if (viewType != kViewThumbnails) {
    list_.reset(settings_.cell, 2);
    for (FileListItem& item : items) {
      if (isPicture(item)) continue;
      auto [it, added] = iconIndexes_.emplace(keyOf(item), static_cast<int32_t>(iconIndexes_.size()) + 1);
      item.imageIndex = it->second;
    }
    return;
  }
  // The reset size is one more than the number of distinct icon keys.
  std::map<std::string, int> distinct;
  for (const FileListItem& item : items)
    if (!isPicture(item)) distinct.emplace(keyOf(item), 0);
  list_.reset(settings_.cell, 1 + static_cast<int32_t>(distinct.size()));
  const int32_t size = NearestIconSize(settings_.cell);
  // The logo and archive placeholders are added before any icon cell.
  for (IconArt art : {IconArt::Logo, IconArt::Archive}) {
    ImageHandle cell = NewCell(settings_.cell, settings_.backgroundRgb);
    if (cell) DrawIconCentred(cell.get(), DrawIconArt(art, size));
    list_.add(std::move(cell));
  }
  for (FileListItem& item : items) {
    if (item.kindFlags & kKindArchive) {
      item.imageIndex = kImageListArchive;
    } else if (isPicture(item)) {
      if (item.imageIndex != kImageListLogo) item.kindFlags &= ~kKindShown;  // its old cell is gone
      item.imageIndex = kImageListLogo;
    } else {
      // If an icon cell cannot be made, the item falls back to index 0.
      item.imageIndex = std::max(iconCell(keyOf(item), true), 0);
    }
  }
}

void ThumbnailService::visit(FileListItem& item) {
  // Archives and unreadable items get no thumbnail. In the details view, make runs without a list,
  // and header-only when the cache is off, so only the item's information is filled.
  const bool picture = (item.kindFlags & kKindReadable) && !(item.kindFlags & kKindArchive);
  if (picture && (viewType_ == kViewThumbnails || viewType_ == kViewDetails)) {
    // Without a built list, the folder of the item's own path serves as the folder key.
    const std::string folderKey = fileList_ ? ThumbnailFolderKey(*fileList_) : FolderOf(item.fullPath);
    maker_.setCache(cache_.get());
    maker_.make(item, folderKey, viewType_ == kViewThumbnails ? &list_ : nullptr,
                viewType_ == kViewDetails && !settings_.useCache);
  }
  // An item still at index 0 gets an icon: a new unshared cell in the thumbnail view, otherwise
  // the shared numbering used by buildImageList.
  if (item.imageIndex == 0) {
    const std::string key = icons_.keyOf ? icons_.keyOf(item) : std::string("file");
    if (viewType_ == kViewThumbnails) {
      item.imageIndex = std::max(iconCell(key, false), 0);
    } else {
      auto [it, added] = iconIndexes_.emplace(key, static_cast<int32_t>(iconIndexes_.size()) + 1);
      item.imageIndex = it->second;
    }
  }
}

bool ThumbnailService::openCacheAt(const std::string& path) {
  // Any open cache is closed first; the maker then follows the new cache, or null when opening
  // fails.
  closeCache();
  cache_ = ThumbnailCache::open(path, settings_.maxCacheSize);
  maker_.setCache(cache_.get());
  return cache_ != nullptr;
}

bool ThumbnailService::openCache() {
  if (!settings_.useCache || cachePath_.empty()) return false;
  // The levels of the cache folder are created, except for the custom folder, which is not created
  // here.
  if (settings_.cacheDirectory != 3 && !MakeFolders(FolderOf(cachePath_))) return false;
  return openCacheAt(cachePath_);
}

void ThumbnailService::closeCache() {
  // The maker drops its pointer before the cache is destroyed.
  maker_.setCache(nullptr);
  cache_.reset();
}

// Uses the open cache, or opens one just for this call and closes it again; returns 0 when it
// cannot be opened.
int ThumbnailService::deleteFolderEntries(const std::string& folderKey) {
  if (cache_) return cache_->deleteFolderEntries(folderKey);
  if (!openCache()) return 0;
  const int removed = cache_->deleteFolderEntries(folderKey);
  closeCache();
  return removed;
}

void ThumbnailService::installHooks(BrowserWindowHooks& hooks) {
  // The callbacks capture this, so the service must outlive the hooks.
  hooks.visit = [this](FileListItem& item) { visit(item); };
  hooks.cacheIsOpen = [this] { return cacheIsOpen(); };
  hooks.openCache = [this] { openCache(); };
  hooks.closeCache = [this] { closeCache(); };
  hooks.useThumbnailCache = settings_.useCache;
}

}  // namespace lmx
