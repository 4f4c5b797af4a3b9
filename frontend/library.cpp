// The library's entry point and composition root: wires the Qt windows into
// the host services table, then starts the engine.
#include <cstdint>

#include "app/startup/startup.h"
#include "core/host.h"
#include "qt/qt_batch_dialog.h"
#include "qt/qt_quick_view.h"
#include "qt/qt_shell.h"
#include "qt/qt_slideshow.h"

namespace {

template <class F>
lmx::HostFn fn(F f) {
  return reinterpret_cast<lmx::HostFn>(f);
}

// The first word, when non-zero, points to an int32_t that receives the
// outcome (HostFrameOutcome).
void* hostCreateMainFrame(uintptr_t outcome, const char* commandLine, const void*) {
  return lmx::CreateQtMainFrame(commandLine, reinterpret_cast<int32_t*>(outcome));
}

// The show directory's first word is its size; data embedded after it is
// not reached through this entry (its extent is not given).
int hostRunSlideShow(void* owner, const uint8_t* directory) {
  if (!directory) return 0;
  const uint32_t size = directory[0] | uint32_t(directory[1]) << 8 | uint32_t(directory[2]) << 16 |
                        uint32_t(directory[3]) << 24;
  return lmx::RunSlideShow(static_cast<QWidget*>(owner), directory, size);
}

void installWindowEntries() {
  using namespace lmx;
  InstallWindowEntry(kHostCreateMainFrame, fn(hostCreateMainFrame));
  InstallWindowEntry(kHostCreateViewerDocument, fn(CreateQuickView));
  InstallWindowEntry(kHostCopyViewerToClipboard, fn(QuickViewCopy));
  InstallWindowEntry(kHostRefreshViewerDocument, fn(QuickViewRefresh));
  InstallWindowEntry(kHostViewerDocumentPath, fn(QuickViewPath));
  InstallWindowEntry(kHostOpenInViewerDocument, fn(QuickViewOpen));
  InstallWindowEntry(kHostSetViewerDisplayOptions, fn(QuickViewSetDisplayOptions));
  InstallQtBatchDialog();
  InstallWindowEntry(kHostRunSlideShow, fn(hostRunSlideShow));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const lmx::HostServices* GetPluginInterface() {
  static const bool installed = (installWindowEntries(), true);
  (void)installed;
  lmx::Startup();
  return lmx::HostServicesObject();
}
