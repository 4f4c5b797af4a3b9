// The "Metadata Information" window: one tab per metadata page.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace lmx {

struct ImageRecord;

// Modal.  `fileName` is the document's file (for the pages read from the
// file); `openMap` runs when the GPS header is double-clicked.
void RunMetadataDialog(QWidget* parent, const ImageRecord* image, const std::string& fileName,
                       const std::function<void()>& openMap);

}  // namespace lmx
