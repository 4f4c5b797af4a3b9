// Fixtures shared by the browser tests: a codec registry of their own with
// a fake reader, files with chosen sizes and times, and ZIP archives.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/file_list.h"
#include "core/archive.h"
#include "core/archive_zip.h"
#include "support/test_support.h"

namespace lmx::test {

inline int FakeProbe(CodecRegistry*, LoadRequest*, uint32_t) { return 0; }
inline ImageRecord* FakeRead(CodecRegistry*, LoadRequest*, uint32_t) { return nullptr; }

struct FakeCodecs {
  std::unique_ptr<CodecRegistry> reg{new CodecRegistry()};
  FakeCodecs() {
    static const CodecDescriptor reader{FakeProbe, FakeRead, nullptr, "Fake", "PNG\0JPG\0GIF\0", 0, nullptr};
    static const CodecDescriptor writerOnly{FakeProbe, nullptr, nullptr, "WriteOnly", "TGA\0", 0, nullptr};
    Register(reg.get(), &reader);
    Register(reg.get(), &writerOnly);
    if (!FindByName(ArchiveFormats(), "ZIP Archive")) Register(ArchiveFormats(), &kZipArchiveFormat);
  }
};

inline void MakeFile(const std::string& path, size_t size, time_t mtime) {
  ASSERT_TRUE(WriteFileBytes(path, std::vector<uint8_t>(size, 'x'))) << path;
  timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A ZIP of empty-content entries made with Python's zipfile (names ending
// in "/" are folder entries).
inline bool MakeZip(const std::string& path, const std::vector<std::string>& names, const std::string& scratch) {
  std::string script = "import zipfile\nz = zipfile.ZipFile('" + path + "', 'w')\n";
  for (const std::string& n : names) script += "z.writestr('" + n + "', b'data')\n";
  script += "z.close()\n";
  if (!WriteFileBytes(scratch, std::vector<uint8_t>(script.begin(), script.end()))) return false;
  return RunCommand("python3 '" + scratch + "'") == 0;
}

inline std::vector<std::string> DisplayNames(const std::vector<FileListItem>& items) {
  std::vector<std::string> out;
  for (const FileListItem& i : items) out.push_back(i.displayName);
  return out;
}

}  // namespace lmx::test
