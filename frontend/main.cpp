// lumorex: the front end.  Loads Lumorex.so from its own folder, asks it for
// the host services and creates the main frame with the command line, then
// runs the event loop.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/host.h"

namespace {

std::string ownFolder() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  path[n] = 0;
  std::string s(path);
  return s.substr(0, s.rfind('/'));
}

// The whole command line, program first, as the frame's parser expects;
// arguments with spaces are quoted so its tokenizer sees them whole.
std::string commandLine(int argc, char** argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!line.empty()) line += ' ';
    if (arg.find_first_of(" \t") != std::string::npos) line += '"' + arg + '"';
    else line += arg;
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
    std::fprintf(stderr, "lumorex: no display found; using Qt's offscreen platform (nothing will be visible)\n");
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  const std::string library = ownFolder() + "/Lumorex.so";
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "lumorex: cannot load %s: %s\n", library.c_str(), dlerror());
    return 1;
  }
  using GetInterface = const lmx::HostServices* (*)();
  auto get = reinterpret_cast<GetInterface>(dlsym(handle, "GetPluginInterface"));
  const lmx::HostServices* host = get ? get() : nullptr;
  using CreateFrame = void* (*)(uintptr_t, const char*, const void*);
  auto create = lmx::HostEntry<CreateFrame>(host, lmx::kHostCreateMainFrame);
  if (!create) {
    std::fprintf(stderr, "lumorex: the library offers no main frame\n");
    return 1;
  }
  const std::string line = commandLine(argc, argv);
  int32_t outcome = lmx::kHostFrameFailed;
  if (!create(reinterpret_cast<uintptr_t>(&outcome), line.c_str(), nullptr)) {
    // A running viewer took the command line: this start is done.
    if (outcome == lmx::kHostFrameHandedOver) return 0;
    std::fprintf(stderr, "lumorex: the main frame could not be created\n");
    return 1;
  }
  return app.exec();
}
