// The real front end, twice: with OnlyOneInstance=1 a second start hands
// its command line to the running viewer and ends at once, successfully and
// without a word.  Runs on Qt's offscreen platform with private runtime and
// settings folders.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "codecs/bmp.h"
#include "support/test_support.h"
#include "../codecs/codec_test_util.h"

namespace lmx {
namespace {

TEST(ViewerInstances, SecondStartHandsOverAndExitsQuietly) {
#ifndef LMX_BIN_DIR
  GTEST_SKIP() << "front end not built";
#else
  if (!test::HaveProgram("timeout")) GTEST_SKIP() << "timeout missing";
  test::TempDir tmp;
  ImageRecord* r = CreateImage(20, 10, 24, nullptr, kCreateZeroFill);
  auto w = test::WriteWith(BmpWrite, r);
  FreeImage(r);
  ASSERT_TRUE(test::WriteFileBytes(tmp.file("first.bmp"), w.bytes));
  ASSERT_TRUE(test::WriteFileBytes(tmp.file("second.bmp"), w.bytes));
  // Per-user settings in the test's folder, asking for one instance.
  ASSERT_EQ(test::RunCommand("mkdir -p '" + tmp.path() + "/config/Lumorex' && mkdir -m 700 '" + tmp.path() + "/run'"), 0);
  std::ofstream(tmp.path() + "/config/Lumorex/Lumorex.ini")
      << "[Option]\nIndividualOptionPerUser=1\nOnlyOneInstance=1\n";
  const std::string env = "XDG_CONFIG_HOME='" + tmp.path() + "/config' XDG_RUNTIME_DIR='" + tmp.path() +
                          "/run' XDG_DATA_HOME='" + tmp.path() + "/data' QT_QPA_PLATFORM=offscreen "
                          "ASAN_OPTIONS=detect_leaks=0 ";
  const std::string program = "'" + std::string(LMX_BIN_DIR) + "/lumorex'";
  // The first start serves its socket; the second starts once it is there
  // (up to 60 s on a loaded machine), hands over and must end by itself
  // (a frame of its own would run until the timeout: status 124).
  const std::string script =
      env + "timeout 180 " + program + " '" + tmp.file("first.bmp") + "' 2>/dev/null & first=$!; " +
      "for i in $(seq 1 300); do [ -n \"$(ls -A '" + tmp.path() + "/run/lumorex' 2>/dev/null)\" ] && break; sleep 0.2; done; " +
      env + "timeout 60 " + program + " '" + tmp.file("second.bmp") + "' > '" + tmp.path() + "/out' 2> '" +
      tmp.path() + "/err'; echo $? > '" + tmp.path() + "/status'; kill $first; wait $first";
  test::RunCommand("sh -c \"" + [&] {
    std::string quoted;
    for (char c : script) {
      if (c == '"' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted;
  }() + "\"");
  auto read = [&](const std::string& name) {
    std::ifstream in(tmp.path() + "/" + name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(read("status"), "0\n");
  EXPECT_EQ(read("err").find("could not be created"), std::string::npos) << read("err");
  EXPECT_EQ(read("out"), "");
#endif
}

}  // namespace
}  // namespace lmx
