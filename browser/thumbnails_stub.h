// Stand-in for the thumbnail service until it is built: the image list gets
// its two placeholder cells (plain grey) and the worker's visit leaves every
// item on placeholder 0.  Included from one place only (the Qt browser
// window), so the real service replaces it there.
#pragma once

#include <cstring>
#include <memory>

#include "app/settings/settings.h"
#include "browser/file_list.h"
#include "browser/image_list.h"
#include "browser/worker.h"
#include "core/image.h"

namespace lmx {

class ThumbnailService {
 public:
  ThumbnailService(const SettingsRecord&, ThumbnailCell cell) : list_(std::make_unique<BrowserImageList>(cell)) {}

  BrowserImageList& imageList() { return *list_; }

  void buildImageList(BrowserFileList&, int viewType) {
    if (viewType != 0) return;
    const ThumbnailCell cell = list_->cell();
    list_ = std::make_unique<BrowserImageList>(cell);
    for (uint8_t grey : {uint8_t(192), uint8_t(160)}) {
      int32_t error = 0;
      ImageHandle picture(CreateImage(cell.width, cell.height, 24, &error, 0));
      if (!picture) return;
      for (int32_t y = 0; y < cell.height; ++y) std::memset(ImageRow(picture.get(), y), grey, size_t(cell.width) * 3);
      list_->add(std::move(picture));
    }
  }

  void installHooks(BrowserWindowHooks& hooks) {
    hooks.visit = [](FileListItem& item) { item.imageIndex = 0; };
  }

 private:
  std::unique_ptr<BrowserImageList> list_;
};

}  // namespace lmx
