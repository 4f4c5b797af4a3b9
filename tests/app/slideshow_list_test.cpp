// The slide show dialog's list: list files round-trip every path (spaces,
// double quotes, non-ASCII, very long), their lines are paths or options
// and never parameters of the program, options with abbreviations and
// false values, wildcards and folders add readable files, the list
// editing, the options in the settings and what Start makes of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/settings/settings.h"
#include "app/slideshow/slide_list.h"
#include "support/started_environment.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// Registering through a global initialiser makes the call happen before the tests run; Google Test
// takes ownership of the environment object.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new test::StartedEnvironment);

// Copies the bytes as they are, so the checks see exactly what was written, line endings included.
std::string Text(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(SlideShowListFile, ExportAndImportRoundTripAnyPath) {
  test::TempDir dir;
  // The paths cover embedded and doubled quotes, a tab, non-ASCII bytes, a 400-character folder,
  // and names that look like a parameter or an option.
  const std::vector<std::string> paths = {
      "/photos/summer holiday/beach 01.jpg",
      "/photos/\"quoted\" name.png",
      "/photos/a\"b\"\"c.gif",
      "/fotos/\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC.png",
      "/photos/tab\there.bmp",
      "/" + std::string(400, 'x') + "/long.png",  // longer than any old line limit: kept whole
      "/copy",                                     // a parameter name as a path stays a path
      "/photos/--loop.png",
  };
  SlideShowList list;
  // Passing true appends at the end, as the editing test below shows, so the list keeps this
  // order.
  for (const auto& p : paths) list.add(p, true);
  const std::string file = dir.file("show list.txt");
  ASSERT_EQ(list.exportList(file), 0);
  const std::string written = Text(test::ReadFileBytes(file));
  // The first path is 35 characters, so 40 bytes take it in quotes, its CR LF, and the opening
  // quote of the second line.
  EXPECT_EQ(written.substr(0, 40), "\"/photos/summer holiday/beach 01.jpg\"\r\n\"");
  // A double quote inside a path is written twice.
  EXPECT_NE(written.find("\"/photos/\"\"quoted\"\" name.png\"\r\n"), std::string::npos);

  SlideShowList back;
  SlideShowOptions options;
  // Every path is absolute, so the folder given for relative names plays no part here.
  ASSERT_EQ(back.importList(file, options, dir.path()), 0);
  EXPECT_EQ(back.items(), paths);
}

TEST(SlideShowListFile, LinesAreTokensPathsAndOptions) {
  // Hand-written lists: several names on a line, unquoted names, relative
  // names taken in the current folder, options anywhere.
  const std::string text =
      "a.jpg  \"b c.png\"\tsub/d.gif\r\n"
      "--loop\n"
      "\"/abs/e.png\" --automatic:7 --rand --eff:overlap\n"
      "\n"
      "/s\r\n";
  SlideShowList list;
  SlideShowOptions o;
  o.fullScreen = true;
  // Spaces and tabs split tokens, quotes keep spaces inside one, relative names are joined to
  // "/cur", blank lines and either line ending are skipped; "--rand" and "--eff:overlap" are taken
  // as abbreviations and matched without regard to case, and full screen stays as set since no
  // token names it.
  list.applyListText(text, o, "/cur");
  EXPECT_EQ(list.items(),
            (std::vector<std::string>{"/cur/a.jpg", "/cur/b c.png", "/cur/sub/d.gif", "/abs/e.png", "/s"}));
  EXPECT_TRUE(o.loop);
  EXPECT_TRUE(o.automatic);
  EXPECT_EQ(o.seconds, 7);
  EXPECT_TRUE(o.randomize);
  EXPECT_EQ(o.effect, "Overlap");
  EXPECT_TRUE(o.fullScreen);
}

TEST(SlideShowListFile, OptionsValuesAndAbbreviations) {
  struct Case {
    const char* token;
    bool applied;
    void (*check)(const SlideShowOptions&);
  };
  // Each case starts from 3 seconds and "Overlap", so the check shows whether a field changed:
  // "no", "FALSE" and "0" mean false, "Random" clears the effect, and an unknown effect name is
  // refused and leaves it as it was.
  const Case cases[] = {
      {"--fullscreen:no", true, [](const SlideShowOptions& o) { EXPECT_FALSE(o.fullScreen); }},
      {"--f:FALSE", true, [](const SlideShowOptions& o) { EXPECT_FALSE(o.fullScreen); }},
      {"--full:0", true, [](const SlideShowOptions& o) { EXPECT_FALSE(o.fullScreen); }},
      {"--fullscreen:yes", true, [](const SlideShowOptions& o) { EXPECT_TRUE(o.fullScreen); }},
      {"--automatic:no", true, [](const SlideShowOptions& o) { EXPECT_FALSE(o.automatic); }},
      {"--automatic", true,
       [](const SlideShowOptions& o) {
         EXPECT_TRUE(o.automatic);
         EXPECT_EQ(o.seconds, 3);  // no number: the field keeps its value
       }},
      {"--AUTO:12", true,
       [](const SlideShowOptions& o) {
         EXPECT_TRUE(o.automatic);
         EXPECT_EQ(o.seconds, 12);
       }},
      {"--l", true, [](const SlideShowOptions& o) { EXPECT_TRUE(o.loop); }},
      {"--effect:horizontal line", true,
       [](const SlideShowOptions& o) { EXPECT_EQ(o.effect, "Horizontal Line"); }},
      {"--effect:Random", true, [](const SlideShowOptions& o) { EXPECT_EQ(o.effect, ""); }},
      {"--effect:Sparkle", false, [](const SlideShowOptions& o) { EXPECT_EQ(o.effect, "Overlap"); }},
      {"--bogus", false, [](const SlideShowOptions&) {}},
      {"--", false, [](const SlideShowOptions&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    SlideShowOptions o;
    o.seconds = 3;
    o.effect = "Overlap";
    SlideShowList list;
    // applyOption returns whether the token was taken as an option.
    EXPECT_EQ(list.applyOption(c.token, o), c.applied);
    c.check(o);
  }
}

TEST(SlideShowListFile, CommandLineOptionsCountOnlyAfterTheSlideSwitch) {
  SlideShowList list;
  SlideShowOptions o;
  // The quoted program name is dropped, "--loop" before "/slide" is ignored while "--randomize"
  // after it applies, paths on both sides are kept, "rel.gif" is joined to "/here", and neither
  // "/slide" nor "/copy" becomes an item.
  list.applyCommandLine("\"lumorex\" --loop \"/p/one.png\" /slide --randomize \"/p/two words.png\" rel.gif /copy",
                        o, "/here");
  EXPECT_EQ(list.items(), (std::vector<std::string>{"/p/one.png", "/p/two words.png", "/here/rel.gif"}));
  EXPECT_FALSE(o.loop);
  EXPECT_TRUE(o.randomize);
}

TEST(SlideShowListFile, WildcardsAndFoldersAddReadableFiles) {
  test::TempDir dir;
  for (const char* name : {"b10.png", "b2.png", "a.jpg", "notes.txt", "noextension", "c.PNG"})
    ASSERT_TRUE(test::WriteFileBytes(dir.file(name), {1, 2, 3}));
  // A folder with an image extension must be rejected; the single quotes assume the temporary path
  // contains none itself.
  ASSERT_EQ(test::RunCommand("mkdir '" + dir.file("folder.png") + "'"), 0);
  EXPECT_TRUE(IsReadableImageFile(dir.file("a.jpg")));
  EXPECT_TRUE(IsReadableImageFile(dir.file("c.PNG")));
  EXPECT_FALSE(IsReadableImageFile(dir.file("notes.txt")));
  EXPECT_FALSE(IsReadableImageFile(dir.file("noextension")));
  EXPECT_FALSE(IsReadableImageFile(dir.file("folder.png")));

  SlideShowList list;
  // Four files qualify, in name order where numbers compare by value, so b2 comes before b10; the
  // extension's case does not matter.
  EXPECT_EQ(list.addFolder(dir.path()), 4);
  EXPECT_EQ(list.items(), (std::vector<std::string>{dir.file("a.jpg"), dir.file("b2.png"), dir.file("b10.png"),
                                                    dir.file("c.PNG")}));
  SlideShowList wild;
  SlideShowOptions o;
  // The absolute pattern gives b2 and b10; the relative "b?.png" matches one character only, so it
  // adds b2 again, and duplicates are kept.
  wild.applyListText("\"" + dir.path() + "/b*.png\"\nb?.png", o, dir.path());
  EXPECT_EQ(wild.items(), (std::vector<std::string>{dir.file("b2.png"), dir.file("b10.png"), dir.file("b2.png")}));
}

TEST(SlideShowListFile, MissingFileIsReported) {
  SlideShowList list;
  SlideShowOptions o;
  // A file that cannot be read gives a non-zero result and leaves the list empty.
  EXPECT_NE(list.importList("/nonexistent/list.txt", o, "/"), 0);
  EXPECT_TRUE(list.empty());
}

TEST(SlideShowList, AddsAfterTheSelectionAndMoves) {
  SlideShowList l;
  l.add("/1");
  l.add("/2");
  l.add("/3");
  l.select(0);
  // Without true, a new path goes right after the selected item and becomes the selection.
  l.add("/after1");  // after the selected item, and selected
  EXPECT_EQ(l.items(), (std::vector<std::string>{"/1", "/after1", "/2", "/3"}));
  EXPECT_EQ(l.selected(), 1);
  l.add("/end", true);
  EXPECT_EQ(l.selected(), 4);
  // Moving up swaps the selected item with the one before it, and the selection follows it.
  l.moveSelected(-1);
  EXPECT_EQ(l.items(), (std::vector<std::string>{"/1", "/after1", "/2", "/end", "/3"}));
  EXPECT_EQ(l.selected(), 3);
  l.select(0);
  l.moveSelected(-1);  // already first
  EXPECT_EQ(l.items()[0], "/1");
  l.select(4);
  // Removing the last item moves the selection to the new last one.
  l.removeSelected();
  EXPECT_EQ(l.selected(), 3);  // the last one left
  EXPECT_EQ(l.items().size(), 4u);
}

TEST(SlideShowStart, FlagsDelayBackgroundAndEffect) {
  SlideShowList l;
  l.add("/a.png");
  SlideShowOptions o;
  o.fullScreen = true;
  o.loop = true;
  o.randomize = true;
  o.automatic = true;
  o.seconds = 4;
  o.backColour = 0x00112233;
  o.effect = "Vertical Line";
  ShowBuildInput in = SlideShowBuildInput(l, o, 0, 0xEEEEEE, true);
  // The options set every flag here, seconds become milliseconds (4 becomes 4000), and a named
  // effect adds kShowNamedEffect.
  EXPECT_EQ(in.flags, kShowFullScreen | kShowLoop | kShowRandom | kShowAutomatic | kShowBackColour | kShowExifTurn |
                          kShowNamedEffect);
  EXPECT_EQ(in.delay, 4000u);
  EXPECT_EQ(in.background, 0x00112233u);
  EXPECT_EQ(in.effectName, "Vertical Line");
  // Manual advance, random effects, the system colour, a screensaver.
  o = SlideShowOptions{};
  o.fullScreen = false;
  o.useSystemColours = true;
  in = SlideShowBuildInput(l, o, kShowStandAlone | kShowScreensaver, 0xEEEEEE, false);
  EXPECT_EQ(in.flags, kShowStandAlone | kShowScreensaver | kShowBackColour);
  EXPECT_EQ(in.delay, 0u);
  EXPECT_EQ(in.background, 0xEEEEEEu);
  EXPECT_TRUE(in.effectName.empty());
}

TEST(SlideShowStart, OptionsGoThroughTheSettings) {
  const auto saved = Settings().slideShow;
  // The stored delay is in milliseconds, so 5000 loads as 5 seconds.
  Settings().slideShow.flags = 0x1 | 0x10 | 0x40;  // other bits are ignored
  Settings().slideShow.delay = 5000;
  Settings().slideShow.effectType = "Overlap";
  SlideShowOptions o = LoadSlideShowOptions();
  EXPECT_TRUE(o.fullScreen);
  EXPECT_TRUE(o.automatic);
  EXPECT_FALSE(o.loop);
  EXPECT_EQ(o.seconds, 5);
  EXPECT_EQ(o.effect, "Overlap");
  o.loop = true;
  o.automatic = false;
  o.effect.clear();  // "Random" after a named effect
  // The flags are rebuilt from the options alone, so the extra bit set above is gone; the delay
  // keeps 5000 even though automatic advance is now off.
  StoreSlideShowOptions(o, false);
  EXPECT_EQ(Settings().slideShow.flags, 0x1 | 0x2);
  EXPECT_EQ(Settings().slideShow.effectType, "");
  EXPECT_EQ(Settings().slideShow.delay, 5000);
  // Puts the global settings back so later tests see the values they started with.
  Settings().slideShow = saved;
}

}  // namespace
}  // namespace lmx
