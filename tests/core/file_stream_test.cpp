/*
 * Checks FileStream, which opens a path, reports its size, reads in pieces, seeks and keeps a
 * position and an error code. One test reads a patterned file in odd-sized pieces, seeks near and
 * past the end, then shrinks the file under the open stream; the other shows that a folder, a
 * missing path and an empty file are all refused with distinct codes.
 */
#include "core/file_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "core/image.h"
#include "support/test_support.h"

namespace lmx {
namespace {

TEST(FileStream, ReadsInPiecesSeeksAndEndsWhereTheFileEnds) {
  test::TempDir dir;
  std::vector<uint8_t> bytes(10000);
  // Each byte is i*7 truncated to 8 bits, so pieces read out of order or twice would not compare
  // equal.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const std::string path = dir.file("f");
  ASSERT_TRUE(test::WriteFileBytes(path, bytes));
  FileStream s;
  ASSERT_EQ(s.open(path.c_str()), kErrNone);
  EXPECT_EQ(s.size(), bytes.size());
  std::vector<uint8_t> got;
  // 3001 does not divide 10000: three full pieces take 9003 bytes and the fourth read returns 997.
  uint8_t piece[3001];
  while (size_t n = s.read(piece, sizeof piece)) got.insert(got.end(), piece, piece + n);
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(s.seek(9998));
  // Only 2 bytes lie between 9998 and the end, so the read stops short.
  EXPECT_EQ(s.read(piece, 10), 2u);
  // A seek past the end fails and leaves the position at 10000, where the previous read stopped.
  EXPECT_FALSE(s.seek(10001));
  EXPECT_EQ(s.position(), 10000u);
  // A file that shrinks under the reader ends early; it never faults.
  ASSERT_TRUE(s.seek(4000));
  ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
  // From 4000 in a file now 5000 long only 1000 of the 3001 requested bytes come back.
  EXPECT_EQ(s.read(piece, sizeof piece), 1000u);
  EXPECT_EQ(s.error(), kErrNone);
}

TEST(FileStream, RefusesWhatMapFileRefuses) {
  test::TempDir dir;
  FileStream s;
  EXPECT_EQ(s.open(dir.path().c_str()), kErrFileNotFound);  // a folder
  EXPECT_EQ(s.open(dir.file("missing").c_str()), kErrFileNotFound);
  ASSERT_TRUE(test::WriteFileBytes(dir.file("empty"), {}));
  // An empty file opens to kErrInvalidData rather than a not-found code, and the stream is left
  // closed.
  EXPECT_EQ(s.open(dir.file("empty").c_str()), kErrInvalidData);
  EXPECT_FALSE(s.isOpen());
}

}  // namespace
}  // namespace lmx
