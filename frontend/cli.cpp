// lumorex-cli: the command-line face of the library.
//   lumorex-cli formats   lists the registries in registration order
#include <cstdio>
#include <cstring>
#include <string>

#include "core/registry.h"
#include "core/startup/startup.h"

namespace {

std::string extensionsOf(const char* list) {
  std::string out;
  for (int i = 0; const char* e = lmx::ExtensionAt(list, i); ++i) {
    if (i) out += ",";
    out += e;
  }
  return out;
}

template <class R, class F>
void listRegistry(const char* title, const R* reg, F&& describe) {
  std::printf("%s (%d of %d slots)\n", title, lmx::Count(reg), R::kCapacity);
  int n = 0;
  for (auto* e = reg->first; e; e = e->next) describe(++n, e);
  std::printf("\n");
}

int formats() {
  lmx::Startup();
  listRegistry("Image formats", lmx::Codecs(), [](int n, const lmx::CodecEntry* e) {
    std::printf("  %2d  %-36s %-24s %s\n", n, e->name, extensionsOf(e->extensions).c_str(),
                e->write ? "read/write" : "read");
  });
  listRegistry("Palette formats", lmx::PaletteCodecs(), [](int n, const lmx::PaletteCodecEntry* e) {
    std::printf("  %2d  %-36s %-24s %s\n", n, e->name, extensionsOf(e->extensions).c_str(),
                e->write ? "read/write" : "read");
  });
  listRegistry("Effect filters", lmx::EffectFilters(),
               [](int n, const lmx::EffectFilterEntry* e) { std::printf("  %2d  %s\n", n, e->name); });
  listRegistry("Colour quantizers", lmx::Quantizers(),
               [](int n, const lmx::QuantizerEntry* e) { std::printf("  %2d  %s\n", n, e->name); });
  listRegistry("Resampling filters", lmx::ResampleFilters(),
               [](int n, const lmx::ResampleFilterEntry* e) { std::printf("  %2d  %s\n", n, e->name); });
  listRegistry("Archive formats", lmx::ArchiveFormats(), [](int n, const lmx::ArchiveFormatEntry* e) {
    std::printf("  %2d  %-36s %s\n", n, e->name, extensionsOf(e->extensions).c_str());
  });
  return 0;
}

void usage() {
  std::printf(
      "Usage: lumorex-cli COMMAND\n"
      "Commands:\n"
      "  formats     list the file formats, filters and archive formats\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
    usage();
    return argc < 2 ? 2 : 0;
  }
  if (!std::strcmp(argv[1], "formats")) return formats();
  std::fprintf(stderr, "lumorex-cli: unknown command '%s'\n", argv[1]);
  usage();
  return 2;
}
