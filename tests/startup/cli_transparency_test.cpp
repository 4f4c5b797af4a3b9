// lumorex-cli convert --transparent and --mask as a subprocess, checked
// pixel for pixel against ImageMagick: a colour key read from GIF, PNG and
// BMP turns the same pixels transparent as "convert -transparent", and a
// mask made by "convert -alpha extract" gives the alpha back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace lmx {
namespace {

using test::ReadFileBytes;
using test::RunCommand;

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  return out + "'";
}

class CliTransparency : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::HaveProgram("convert")) GTEST_SKIP() << "ImageMagick's convert is missing (scripts/deps.sh)";
    // White with a red square and an anti-aliased blue disc: many colours,
    // one of them the key.
    ASSERT_EQ(Magick("-size 40x30 xc:white -fill red -draw 'rectangle 5,5 20,20' -fill 'rgb(0,128,255)' "
                     "-draw 'circle 30,20 35,25' -depth 8 " + Quote(File("rgb.png"))),
              0);
  }
  int Magick(const std::string& args) { return RunCommand("convert " + args + " 2>/dev/null"); }
  int Cli(const std::vector<std::string>& args) {
    std::string command = Quote(LMX_CLI_PATH) + " convert";
    for (const std::string& a : args) command += " " + Quote(a);
    command += " >" + Quote(dir_.file(".out")) + " 2>" + Quote(dir_.file(".err"));
    return RunCommand(command);
  }
  std::string Err() {
    const std::vector<uint8_t> b = ReadFileBytes(dir_.file(".err"));
    return std::string(b.begin(), b.end());
  }
  std::vector<uint8_t> Rgba(const std::string& name) {
    const std::string out = File(name + ".rgba");
    if (Magick(Quote(File(name)) + "[0] -depth 8 rgba:" + Quote(out)) != 0) return {};
    return ReadFileBytes(out);
  }
  std::string File(const std::string& name) const { return dir_.file(name); }
  test::TempDir dir_;
};

TEST_F(CliTransparency, ColourKeyMatchesImageMagickTransparent) {
  struct Case {
    const char* input;
    const char* make;  // ImageMagick arguments between rgb.png and the input
    const char* output;
  };
  const Case cases[] = {
      {"in.gif", "", "out.gif"},                        // palette index key
      {"pal.png", "-type Palette", "out.png"},          // palette PNG: tRNS per entry
      {"true.png", "-type TrueColor PNG24:", "out2.png"},  // RGB PNG: tRNS colour
      {"in.bmp", "-type TrueColor", "out3.png"},        // 24-bit BMP
      {"pal.bmp", "-type Palette BMP3:", "out4.png"},   // 8-bit BMP
      // Alpha kept: opaque red turns transparent, half-transparent red stays.
      {"alpha.png", "-alpha set -channel A -fx 'j<10?0.5:1' +channel PNG32:", "out5.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const std::string make = c.make;
    const size_t colon = make.rfind(':');
    const std::string prefix = colon == std::string::npos ? "" : make.substr(make.rfind(' ', colon) + 1);
    const std::string options = make.substr(0, make.size() - prefix.size());
    ASSERT_EQ(Magick(Quote(File("rgb.png")) + " " + options + " " + prefix + Quote(File(c.input))), 0);
    for (const char* colour : {"255,0,0", "255,255,255"}) {
      SCOPED_TRACE(colour);
      ASSERT_EQ(Cli({File(c.input), File(c.output), "--transparent", colour, "--overwrite"}), 0) << Err();
      ASSERT_EQ(Magick(Quote(File(c.input)) + " -transparent 'rgb(" + colour + ")' " + Quote(File("ref.png"))), 0);
      const std::vector<uint8_t> ours = Rgba(c.output), theirs = Rgba("ref.png");
      ASSERT_EQ(ours.size(), 40u * 30u * 4u);
      ASSERT_EQ(ours.size(), theirs.size());
      size_t transparent = 0, differ = 0;
      for (size_t i = 0; i < ours.size(); i += 4) {
        transparent += theirs[i + 3] == 0;
        // The colour under a transparent pixel is not part of the picture.
        const bool same = ours[i + 3] == theirs[i + 3] &&
                          (theirs[i + 3] == 0 || std::equal(&ours[i], &ours[i + 3], &theirs[i]));
        differ += !same;
      }
      EXPECT_EQ(differ, 0u);
      EXPECT_GT(transparent, 100u);
    }
  }
}

TEST_F(CliTransparency, AlphaExtractedByImageMagickComesBackAsTheAlpha) {
  // An alpha gradient (8 bits, so that no rounding of 16-bit samples
  // enters) over the picture, taken out by ImageMagick and put
  // back on the opaque picture as an 8-bit mask.
  ASSERT_EQ(Magick("-size 40x30 gradient:black-white -depth 8 " + Quote(File("grad.png"))), 0);
  ASSERT_EQ(Magick(Quote(File("rgb.png")) + " " + Quote(File("grad.png")) +
                   " -alpha off -compose CopyOpacity -composite -depth 8 " + Quote(File("rgba.png"))),
            0);
  ASSERT_EQ(Magick(Quote(File("rgba.png")) + " -alpha extract -depth 8 " + Quote(File("mask.png"))), 0);
  ASSERT_EQ(Cli({File("rgb.png"), File("back.png"), "--mask", File("mask.png")}), 0) << Err();
  const std::vector<uint8_t> back = Rgba("back.png");
  ASSERT_FALSE(back.empty());
  EXPECT_EQ(back, Rgba("rgba.png"));

  // A 1-bit mask of half the size: bit 1 (the second palette entry) is
  // transparent, scaled to the picture pixel by pixel.
  ASSERT_EQ(Magick("-size 20x15 xc:black -fill white -draw 'rectangle 0,0 9,14' -colors 2 -type Bilevel " +
                   Quote(File("half.pbm"))),
            0);
  ASSERT_EQ(Cli({File("rgb.png"), File("masked.png"), "--mask", File("half.pbm")}), 0) << Err();
  const std::vector<uint8_t> masked = Rgba("masked.png");
  ASSERT_EQ(masked.size(), 40u * 30u * 4u);
  // The bitmap is read with black as entry 0 and white as entry 1: the
  // white left half turns transparent.
  size_t wrong = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) wrong += masked[(y * 40 + x) * 4 + 3] != (x < 20 ? 0 : 255);
  EXPECT_EQ(wrong, 0u);
}

TEST_F(CliTransparency, BadArgumentsAndMasksAreRefused) {
  const struct {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--transparent", "1,2"}, 2, "bad colour"},
      {{"--transparent", "1,2,256"}, 2, "bad colour"},
      {{"--transparent", "a,b,c"}, 2, "bad colour"},
      {{"--transparent"}, 2, "needs a value"},
      {{"--mask", "rgb.png"}, 1, "1 or 8 bits"},
      {{"--mask", "missing.png"}, 1, "missing.png"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {File("rgb.png"), File("x.png")};
    for (const std::string& a : c.args) args.push_back(a == "rgb.png" || a == "missing.png" ? File(a) : a);
    SCOPED_TRACE(args.back());
    EXPECT_EQ(Cli(args), c.status);
    EXPECT_NE(Err().find(c.says), std::string::npos) << Err();
  }
}

}  // namespace
}  // namespace lmx
