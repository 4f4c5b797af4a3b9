// The browser's view types, in the order of their commands (40125
// Thumbnails ... 40129 Details) and of the stored setting.
#pragma once

namespace lmx {

enum BrowserViewType : int { kViewThumbnails = 0, kViewIcons, kViewSmallIcons, kViewList, kViewDetails };

}  // namespace lmx
