// ICC profile texts through Little CMS against exiftool's reading of the
// same profiles: sRGB, an Adobe RGB (1998) compatible one and a grey one
// from Debian's free profiles, and one Pillow's ImageCms makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/image.h"
#include "metadata/icc_info.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// exiftool -ICC_Profile:all -s: tag -> value.
std::map<std::string, std::string> ExiftoolIcc(const std::string& file) {
  std::map<std::string, std::string> out;
  // -s prints short tag names, -a keeps tags that occur more than once, and stderr is dropped so
  // that only "Tag : value" lines reach the parser; a failed popen returns an empty map, which the
  // test then rejects.
  FILE* p = popen(("exiftool -s -a -ICC_Profile:all '" + file + "' 2>/dev/null").c_str(), "r");
  if (!p) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    // exiftool pads the tag column with spaces before " : ", so the first " : " splits tag from
    // value, and a value that itself contains " : " stays whole.
    const size_t colon = l.find(" : ");
    if (colon == std::string::npos) continue;
    std::string tag = l.substr(0, colon);
    // Drops the padding, so "ProfileClass     " becomes "ProfileClass".
    tag.erase(tag.find_last_not_of(' ') + 1);
    // A tag listed twice keeps its last value.
    out[tag] = l.substr(colon + 3);
  }
  pclose(p);
  return out;
}

TEST(IccInfo, TextsAgreeWithExiftool) {
  if (!test::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool missing";
  test::TempDir dir;
  std::vector<std::string> files = {"/usr/share/color/icc/sRGB.icc",
                                    "/usr/share/color/icc/compatibleWithAdobeRGB1998.icc",
                                    "/usr/share/color/icc/Gray.icc"};
  for (const std::string& f : files)
    if (test::ReadFileBytes(f).empty()) GTEST_SKIP() << f << " missing (icc-profiles-free)";
  // A version 4 profile made by Little CMS through Pillow.
  const std::string made = dir.file("lab.icc");
  // The Pillow-made profile is optional: if python3 or Pillow fails, the command is non-zero and
  // only the three packaged profiles are checked.
  if (test::RunCommand("/usr/bin/python3 -c \"import sys\nfrom PIL import ImageCms\n"
                       "open(sys.argv[1], 'wb').write(ImageCms.ImageCmsProfile(ImageCms.createProfile('LAB')).tobytes())\" '" +
                       made + "' 2>/dev/null") == 0)
    files.push_back(made);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    const std::vector<uint8_t> bytes = test::ReadFileBytes(f);
    const IccInfo info = ReadIccInfo(bytes.data(), bytes.size());
    ASSERT_TRUE(info.valid);
    const auto theirs = ExiftoolIcc(f);
    ASSERT_FALSE(theirs.empty());
    // at throws when exiftool lists no such tag, and that also fails the test.
    EXPECT_EQ(info.description, theirs.at("ProfileDescription"));
    EXPECT_EQ(info.deviceClassText, theirs.at("ProfileClass"));
    EXPECT_EQ(info.colourSpaceText, theirs.at("ColorSpaceData"));
    EXPECT_EQ(info.connectionSpaceText, theirs.at("ProfileConnectionSpace"));
    EXPECT_EQ(info.version, theirs.at("ProfileVersion"));
    if (theirs.count("ProfileCopyright")) {
      EXPECT_EQ(info.copyright, theirs.at("ProfileCopyright"));
    }
    // The lighter colour-space reader must agree with the full reader on every profile.
    EXPECT_EQ(IccColourSpace(bytes.data(), bytes.size()), info.colourSpace);
  }
}

TEST(IccInfo, DamagedAndMissingProfiles) {
  std::vector<uint8_t> junk(200, 0x41);
  EXPECT_FALSE(ReadIccInfo(junk.data(), junk.size()).valid);
  // Ten bytes cannot hold the 128-byte ICC header.
  EXPECT_FALSE(ReadIccInfo(junk.data(), 10).valid);
  EXPECT_FALSE(ReadIccInfo(nullptr, 0).valid);
  // Junk gives colour space 0 rather than any signature.
  EXPECT_EQ(IccColourSpace(junk.data(), 100), 0u);
  // A real profile cut short.
  const std::vector<uint8_t> srgb = test::ReadFileBytes("/usr/share/color/icc/sRGB.icc");
  if (!srgb.empty()) {
    // Half of a real profile must be rejected, not read past its end.
    EXPECT_FALSE(ReadIccInfo(srgb.data(), srgb.size() / 2).valid);
  }
  ImageRecord* image = CreateImage(1, 1, 24, nullptr, 0);
  ASSERT_NE(image, nullptr);
  // A new image has no ICC metadata, so the info is invalid.
  EXPECT_FALSE(ImageIccInfo(image).valid);
  if (!srgb.empty()) {
    AddMetadata(image, kMetaIcc, srgb.data(), uint32_t(srgb.size()));
    // Once sRGB is attached as ICC metadata, the image's info comes from it, and sRGB's colour
    // space is RGB.
    EXPECT_EQ(ImageIccInfo(image).colourSpace, kIccSignatureRgb);
  }
  FreeImage(image);
}

}  // namespace
}  // namespace lmx
