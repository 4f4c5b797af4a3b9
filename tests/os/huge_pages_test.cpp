#include "os/huge_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/image.h"
#include "core/source.h"

namespace lmx {
namespace {

// The VmFlags of the mapping that holds `address`, from /proc/self/smaps.
std::string FlagsAt(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  const uintptr_t a = reinterpret_cast<uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    unsigned long long lo = 0, hi = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx ", &lo, &hi) == 2 && line.find(':') > line.find(' ')) {
      inside = a >= lo && a < hi;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line.substr(8) + " ";
    }
  }
  return "";
}

bool HugePagesAdvised(const void* block) {
  // The first whole 2 MiB page inside the block.
  constexpr uintptr_t kHuge = uintptr_t(2) << 20;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(block) + kHuge - 1) & ~(kHuge - 1);
  return FlagsAt(reinterpret_cast<const void*>(start)).find(" hg ") != std::string::npos;
}

// Large blocks, the pixels of a large picture and a large file read for
// decoding are advised; a block under the threshold is not.
TEST(HugePages, LargeBlocksAndPicturesAreAdvised) {
  std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
  if (!mode) GTEST_SKIP() << "no transparent huge pages in this kernel";
  const size_t big = size_t(24) << 20;
  void* block = std::malloc(big);
  ASSERT_NE(block, nullptr);
  EXPECT_FALSE(HugePagesAdvised(block));
  AdviseHugePages(block, big);
  EXPECT_TRUE(HugePagesAdvised(block));
  std::free(block);

  const size_t small = kHugePageAdviceMinBytes - 4096;
  void* other = std::malloc(small);
  ASSERT_NE(other, nullptr);
  AdviseHugePages(other, small);
  EXPECT_FALSE(HugePagesAdvised(other));
  std::free(other);

  ImageRecord* picture = CreateImage(6000, 1500, 24, nullptr, 0);  // 27 MB
  ASSERT_NE(picture, nullptr);
  EXPECT_TRUE(HugePagesAdvised(picture->pixels));
  FreeImage(picture);

  // A large file read whole for decoding.
  char path[] = "/tmp/lmx-huge-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::vector<char> bytes(size_t(20) << 20, 'x');
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ::close(fd);
  SourceBlock file{};
  ASSERT_EQ(MapFile(path, &file, nullptr), 0);
  ::unlink(path);
  EXPECT_EQ(file.size, bytes.size());
  EXPECT_TRUE(HugePagesAdvised(file.data));
  ReleaseSourceBlock(&file);
}

}  // namespace
}  // namespace lmx
