// Arbitrary bytes as a thumbnail cache file: open it (the whole structure
// is checked), look thumbnails up, store one, delete a folder, and open the
// result again, which must be accepted as it was left.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "browser/thumbnail_cache.h"

namespace {

const std::string& CachePath() {
  static const std::string path = [] {
    char name[] = "/tmp/fuzz_thumbnail_cache.XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    return std::string(name);
  }();
  return path;
}

bool WriteAll(const std::string& path, const uint8_t* data, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  while (size && ok) {
    const ssize_t n = ::write(fd, data, size);
    ok = n > 0;
    if (ok) data += n, size -= static_cast<size_t>(n);
  }
  ::close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  const std::string& path = CachePath();
  if (!WriteAll(path, data, size)) return 0;
  constexpr uint64_t kMax = 1 << 20;
  const std::vector<uint8_t> picture(size % 3000 + 1, 0x5A);
  {
    auto cache = lmx::ThumbnailCache::open(path, kMax);
    if (!cache) return 0;
    std::vector<uint8_t> out;
    lmx::ThumbnailEntryInfo info;
    for (uint32_t name = 0; name < 4; ++name)
      cache->lookup("/folder", lmx::ThumbnailKey{name, name, name, 0, 0}, &out, &info);
    cache->store("/folder", lmx::ThumbnailKey{7, 7, 7, 72, 72}, info, picture.data(), picture.size());
    cache->deleteFolderEntries("/other");
  }
  auto again = lmx::ThumbnailCache::open(path, kMax);
  if (!again) std::abort();  // what the cache wrote itself must be accepted
  std::vector<uint8_t> out;
  if (again->lookup("/folder", lmx::ThumbnailKey{7, 7, 7, 72, 72}, &out, nullptr)) {
    // Stored unless the area was too small; never a different picture.
    if (out.size() < picture.size() || out[0] != 0x5A || out[picture.size() - 1] != 0x5A) std::abort();
  }
  return 0;
}
