// The page navigator widget: the list of pages beside the view, painted
// from the PageNavigator model.
#pragma once

#include <functional>

class QWidget;

namespace lmx {

class Document;

// Creates the list for `doc`.  `select` is called with the page index the
// user picked (the caller shows that page); `run` with a command identifier
// (Extract Current Page on a double click, the context menu's commands).
QWidget* CreatePageNavigator(QWidget* parent, Document& doc, std::function<void(int page)> select,
                             std::function<void(int command)> run);
// Re-reads the document's pages and current page, repaints, and shows or
// hides the list ([Option] ShowPageNavigator and more than one page).  Call
// it after a load, a page change or an edit of the pages.
void RefreshPageNavigator(QWidget* navigator);
// Keys the list does not take (all but the arrows and page keys) are sent
// to `view`; without one they go to the list's parent.
void SetPageNavigatorKeyTarget(QWidget* navigator, QWidget* view);
// Keeps the list hidden whatever the settings say (full screen), or not.
void SetPageNavigatorSuppressed(QWidget* navigator, bool suppressed);

}  // namespace lmx
