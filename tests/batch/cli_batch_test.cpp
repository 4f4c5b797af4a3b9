// lumorex-cli batch as a subprocess: folders and files of mixed formats with
// convert's operations, the targets beside their sources or in --out, the
// report of shared target names, --overwrite, and bad arguments.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/test_support.h"

#ifndef LMX_CLI_PATH
#error "LMX_CLI_PATH names the lumorex-cli binary"
#endif

namespace lmx {
namespace {

struct Result {
  int status;
  std::string err;
};

Result Batch(const std::string& arguments, const std::string& folder) {
  test::TempDir tmp;
  const std::string err = tmp.file("err.txt");
  Result r;
  r.status = test::RunCommand("cd '" + folder + "' && " + LMX_CLI_PATH + " batch " + arguments + " 2>'" + err + "'");
  const auto bytes = test::ReadFileBytes(err);
  r.err.assign(bytes.begin(), bytes.end());
  return r;
}

std::string Identify(const std::string& path) {
  std::string out;
  if (FILE* p = popen(("identify -format '%m %wx%h' '" + path + "' 2>/dev/null").c_str(), "r")) {
    char buffer[128];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

void Make(const std::string& command) { ASSERT_EQ(test::RunCommand(command + " 2>/dev/null"), 0) << command; }

TEST(CliBatch, ConvertsFoldersAndFilesWithOperations) {
  test::TempDir dir;
  Make("mkdir -p '" + dir.file("in/more") + "'");
  Make("convert -size 40x20 gradient:red-blue '" + dir.file("in/a.bmp") + "'");
  Make("convert -size 30x10 gradient:white-black '" + dir.file("in/b.tif") + "'");
  Make("convert -size 16x8 xc:green '" + dir.file("in/a.jpg") + "'");
  Make("convert -size 12x6 xc:navy '" + dir.file("in/more/c.gif") + "'");
  // A folder, a file of another folder; a 90-degree turn and a halving.
  const Result r = Batch("--to PNG --out out/png --rotate right --resize 50% in in/more/c.gif", dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Identify(dir.file("out/png/a.png")), "PNG 10x20");
  EXPECT_EQ(Identify(dir.file("out/png/b.png")), "PNG 5x15");
  EXPECT_EQ(Identify(dir.file("out/png/a-2.png")), "PNG 4x8");  // a.jpg: a.png was a.bmp's
  EXPECT_EQ(Identify(dir.file("out/png/c.png")), "PNG 3x6");
  EXPECT_NE(r.err.find("a.png is also the target of in/a.bmp; written as a-2.png"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("4 of 4 converted"), std::string::npos) << r.err;

  // Beside the sources; an existing target is skipped unless --overwrite.
  Make("convert -size 2x2 xc:red '" + dir.file("in/b.jpg") + "'");
  Result again = Batch("--to jpg --option Quality=90 in/b.tif in/a.bmp in/a.jpg", dir.path());
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("in/b.tif: Skipped: the target exists"), std::string::npos) << again.err;
  EXPECT_EQ(Identify(dir.file("in/b.jpg")), "JPEG 2x2");
  // a.jpg is a source of the run: a.bmp goes to a-2.jpg, a.jpg is its own target.
  EXPECT_NE(again.err.find("in/a.jpg: Skipped: the target is the source file itself"), std::string::npos) << again.err;
  EXPECT_EQ(Identify(dir.file("in/a.jpg")), "JPEG 16x8");
  EXPECT_EQ(Identify(dir.file("in/a-2.jpg")), "JPEG 40x20");
  again = Batch("--to jpg --overwrite in/b.tif", dir.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Identify(dir.file("in/b.jpg")), "JPEG 30x10");
}

TEST(CliBatch, BadArguments) {
  test::TempDir dir;
  Make("convert -size 4x4 xc:red '" + dir.file("a.bmp") + "'");
  struct Case {
    const char* arguments;
    const char* message;
  } cases[] = {
      {"a.bmp", "choose the output format with --to EXT"},
      {"--to xyz a.bmp", "no format writes 'xyz'"},
      {"--to png", "name the files or folders to convert"},
      {"--to png --resize 0x a.bmp", "bad size '0x' for --resize"},
      {"--to png --option Speed=3 a.bmp", "'Speed' is not an option of"},
      {"--to png --jobs 0 a.bmp", "bad count '0' for --jobs"},
      {"--to png --bogus a.bmp", "unknown option '--bogus'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Result r = Batch(c.arguments, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const Result none = Batch("--to png 'nothing*.bmp'", dir.path());
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no readable image files match"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace lmx
