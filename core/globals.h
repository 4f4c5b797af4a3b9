// Process-wide state of the library: the global lock, the library's own
// location, the product texts and the host services object.
#pragma once

#include <mutex>
#include <string>

namespace lmx {

// The one global lock (recursive): guards process-wide sort parameters and
// shared text buffers; offered to plug-ins through the host services.
std::recursive_mutex& GlobalLock();

// "Lumorex" (names the settings file and the desktop entries) and the
// description "Image & Animation Viewer".
const char* ProductName();
const char* ProductDescription();

// Full path of the loaded library (Lumorex.so) or of the executable that
// links the core statically, and the folder that holds it ("/"-separated,
// without a trailing slash).
const std::string& ModulePath();
std::string ModuleFolder();

struct HostServices;
// The one host services object (set at start-up).
const HostServices* GetHostServices();
void SetHostServices(const HostServices* host);

}  // namespace lmx
