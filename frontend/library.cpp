// The library's entry point and composition root: wires the Qt windows into
// the host services table, then starts the engine.
#include <cstdint>

#include "app/startup/startup.h"
#include "core/host.h"
#include "qt/qt_batch_dialog.h"
#include "qt/qt_quick_view.h"
#include "qt/qt_shell.h"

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
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const lmx::HostServices* GetPluginInterface() {
  static const bool installed = (installWindowEntries(), true);
  (void)installed;
  lmx::Startup();
  return lmx::HostServicesObject();
}
