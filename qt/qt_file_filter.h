// File-dialog filters as Qt's file dialogs want them.
#pragma once

#include <QString>
#include <QStringList>
#include <string>

namespace lmx {

// "Description (patterns)" per pair of a NUL-separated filter text (the
// description's own "(...)" tail is dropped; patterns separated by spaces).
QStringList FileFilterLabels(const std::string& text);
// Every readable format and archive, joined by ";;" for an open dialog.
QString ReadableFilesFilter();

}  // namespace lmx
