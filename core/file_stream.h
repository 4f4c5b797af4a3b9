// A file read forward in bounded pieces, for loads that must not hold the
// whole file in memory (a reduced load of a picture larger than memory).
// Reads go through read(2) like MapFile's: a file that shrinks while it is
// read simply ends early, it never faults the reader.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx {

class FileStream {
 public:
  FileStream() = default;
  ~FileStream();
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;

  // 0, or the error MapFile gives for the same file: 8 when it cannot be
  // opened or is not a regular file, 7 when it is empty.  `fileTime`, when
  // given, receives the last-write time as a universal file time.
  int open(const char* name, uint64_t* fileTime = nullptr);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  uint64_t size() const { return size_; }  // as it was when opened
  uint64_t position() const { return position_; }
  // Copies up to `n` bytes from the position and moves past them.  Fewer
  // only at the end of the file, or when reading fails (error() is then 5).
  size_t read(void* out, size_t n);
  // Moves to an absolute offset; false (and no move) past the size.
  bool seek(uint64_t offset);
  int error() const { return error_; }

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  int error_ = 0;
};

}  // namespace lmx
