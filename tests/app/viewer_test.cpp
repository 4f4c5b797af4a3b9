#include "app/viewer.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>

#include "app/settings.h"
#include "codecs/bmp.h"
#include "core/output_buffer.h"
#include "core/startup/startup.h"
#include "support/started_environment.h"
#include "support/test_support.h"

namespace lmx {
namespace {

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new test::StartedEnvironment);

struct Host : DocumentHost {
  std::vector<std::string> messages;
  void repaint() override {}
  void paintBand(const ImageRecord*, int32_t) override {}
  void statusMessage(const std::string& t, int) override {
    if (!t.empty()) messages.push_back(t);
  }
};

struct Prompt : UserPrompt {
  std::deque<int> answers;
  int ask(const std::string&, const std::string&, int) override {
    if (answers.empty()) return kNo;
    const int a = answers.front();
    answers.pop_front();
    return a;
  }
  std::vector<std::string> errors;
  void error(const std::string& text) override { errors.push_back(text); }
};

// Dialogs that answer with prepared argument blocks.
struct Dialogs : CommandDialogs {
  std::map<int, CommandArgs> prepared;
  int fillArguments(int id, CommandArgs& args, const CommandContext&) override {
    auto it = prepared.find(id);
    if (it == prepared.end()) return 0;
    args = it->second;
    return 1;
  }
  bool editPrograms(ProgramSlot*) override { return false; }
};

std::vector<uint8_t> bmp(int w, int h, uint32_t colour) {
  ImageRecord* r = CreateImage(w, h, 24, nullptr, kCreateZeroFill);
  FillImage(r, colour);
  SetPixel(r, 0, 0, 0x123456);
  SaveRequest req{};
  BmpWrite(nullptr, r, &req, 0);
  std::vector<uint8_t> out(req.output->start, req.output->start + OutputBufferSize(req.output));
  FreeOutputBuffer(req.output);
  FreeImage(r);
  return out;
}

class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings().option.displayWhileLoading = 0;
    Settings().option.useUndo = 1;
    Settings().option.loopDir = 0;
    viewer = std::make_unique<Viewer>(queue, host, prompt, dialogs, timers);
    viewer->document().view().resize(1000, 1000);
  }
  void TearDown() override { viewer.reset(); }
  // Pumps the queue until `done` holds (with the usual generous ceiling).
  bool pumpUntil(const std::function<bool()>& done) {
    return test::WaitUntil(done, [&] {
      queue.waitForMessage(10);
      queue.pump();
    });
  }
  // Pumps until the document is idle: no load running, nothing queued.
  void settle() {
    ASSERT_TRUE(pumpUntil([&] { return !viewer->document().loading() && queue.pending() == 0; }))
        << "the document kept loading";
  }

  test::TempDir tmp;
  MessageQueue queue;
  Host host;
  Prompt prompt;
  Dialogs dialogs;
  FakeTimerService timers;
  std::unique_ptr<Viewer> viewer;
};

TEST_F(ViewerTest, EditsUndoAndRedo) {
  const std::string p = tmp.file("a.bmp");
  test::WriteFileBytes(p, bmp(40, 20, 0xFF0000));
  viewer->document().open(p);
  settle();
  ASSERT_NE(viewer->document().image(), nullptr);
  EXPECT_FALSE(viewer->history().modified());

  ASSERT_TRUE(viewer->execute(kCmdRotateLeft));
  EXPECT_EQ(ImageWidth(viewer->document().image()), 20);
  EXPECT_TRUE(viewer->history().modified());
  ASSERT_TRUE(viewer->execute(kCmdUndo));
  EXPECT_EQ(ImageWidth(viewer->document().image()), 40);
  EXPECT_FALSE(viewer->history().modified());
  ASSERT_TRUE(viewer->execute(kCmdRedo));
  EXPECT_EQ(ImageWidth(viewer->document().image()), 20);

  // A two-phase command: the dialog fills the block, the second phase runs
  // through the queue.
  CommandArgs resize{};
  SetResizeArgs(resize, ResizeArgs{10, 0, false, "Lanczos3"});
  dialogs.prepared[kCmdResize] = resize;
  ASSERT_TRUE(viewer->execute(kCmdResize));
  queue.pump();
  EXPECT_EQ(ImageWidth(viewer->document().image()), 10);
  EXPECT_EQ(ImageHeight(viewer->document().image()), 20);
  ASSERT_TRUE(viewer->execute(kCmdUndo));
  EXPECT_EQ(ImageWidth(viewer->document().image()), 20);

  ASSERT_TRUE(viewer->execute(kCmdNegative));
  EXPECT_EQ(GetPixel(viewer->document().image(), 5, 5) & 0xFFFFFF, 0x00FFFFu);
  ASSERT_TRUE(viewer->execute(kCmdUndo));
  EXPECT_EQ(GetPixel(viewer->document().image(), 5, 5) & 0xFFFFFF, 0xFF0000u);

  // Zoom commands change the view and are not edits.
  const Zoom before = viewer->document().view().zoom;
  ASSERT_TRUE(viewer->execute(kCmdZoomIn));
  EXPECT_NE(viewer->document().view().zoom, before);
}

TEST_F(ViewerTest, NextAndPreviousWalkTheFolder) {
  for (const char* name : {"img2.bmp", "img10.bmp", "IMG1.bmp"}) test::WriteFileBytes(tmp.file(name), bmp(4, 4, 0x00FF00));
  test::WriteFileBytes(tmp.file("notes.txt"), {'x'});
  viewer->document().open(tmp.file("img2.bmp"));
  settle();
  // The folder list is built by its own thread after the load.
  ASSERT_TRUE(pumpUntil([&] { return viewer->folderList().count() == 3; })) << viewer->folderList().count();
  ASSERT_TRUE(viewer->execute(kCmdNext));
  settle();
  EXPECT_EQ(viewer->document().path(), tmp.file("img10.bmp"));
  EXPECT_FALSE(viewer->execute(kCmdNext));  // the last file, no wrap
  ASSERT_FALSE(host.messages.empty());
  EXPECT_EQ(host.messages.back(), "No more files in folder.");
  ASSERT_TRUE(viewer->execute(kCmdFirst));
  settle();
  EXPECT_EQ(viewer->document().path(), tmp.file("IMG1.bmp"));
}

TEST_F(ViewerTest, StatesFollowTheDocument) {
  CommandStates states = ComputeCommandStates(viewer->commandContext());
  EXPECT_FALSE(states.enabled(kCmdZoomIn));
  EXPECT_FALSE(states.enabled(kCmdUndo));
  test::WriteFileBytes(tmp.file("s.bmp"), bmp(8, 8, 0));
  viewer->document().open(tmp.file("s.bmp"));
  settle();
  states = ComputeCommandStates(viewer->commandContext());
  EXPECT_TRUE(states.enabled(kCmdZoomIn));
  EXPECT_TRUE(states.enabled(kCmdRotateLeft));
  EXPECT_FALSE(states.enabled(kCmdUndo));
  viewer->execute(kCmdVerticalFlip);
  states = ComputeCommandStates(viewer->commandContext());
  EXPECT_TRUE(states.enabled(kCmdUndo));
}

TEST_F(ViewerTest, ExtractAndInformation) {
  // Two frames made here and handed over like a pasted image.
  ImageRecord* first = CreateImage(12, 7, 24, nullptr, kCreateZeroFill);
  ImageRecord* second = CreateImage(12, 7, 24, nullptr, kCreateZeroFill);
  FillImage(first, 0x0000FF);
  SetPixel(first, 0, 0, 0x123456);
  FillImage(second, 0x00FF00);
  LinkFrameAfter(second, first);
  viewer->document().showImage(first, "frames");
  settle();
  ASSERT_NE(viewer->document().image(), nullptr);
  CommandArgs args{};
  SetSaveAsArgs(args, tmp.file("frame.bmp"), "Windows or OS/2 Bitmap");
  dialogs.prepared[kCmdExtractAllFrames] = args;
  ASSERT_TRUE(viewer->execute(kCmdExtractAllFrames));
  EXPECT_TRUE(std::filesystem::exists(tmp.file("frame_001.bmp")));
  EXPECT_TRUE(std::filesystem::exists(tmp.file("frame_002.bmp")));
  std::string shown;
  viewer->showInformation = [&](const std::string&, const std::string& text) { shown = text; };
  ASSERT_TRUE(viewer->execute(kCmdImageInformation));
  EXPECT_NE(shown.find("Dimensions: 12 x 7 x 24 BPP"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Colors: 2"), std::string::npos) << shown;
}

TEST_F(ViewerTest, MouseModesToolbarAndStatusBarAreWrittenAtOnce) {
  Settings().mouse.modes.clear();  // the two built-in modes
  Settings().mouse.modeNumber = 0;
  const struct {
    int command;
    int mode;
  } steps[] = {{kCmdNextMouseMode, 1}, {kCmdNextMouseMode, 0}, {kCmdPreviousMouseMode, 1}};
  for (const auto& step : steps) {
    ASSERT_TRUE(viewer->execute(step.command));
    EXPECT_EQ(Settings().mouse.modeNumber, step.mode);
    EXPECT_EQ(SettingsProfile().getInt("Mouse", "ModeNumber", -1), step.mode);
  }
  EXPECT_EQ(MouseModeName(MouseModesInUse({})[1]), "Browse");
  for (int command : {kCmdToolbar, kCmdStatusBar}) {
    const char* section = command == kCmdToolbar ? "Toolbar" : "StatusBar";
    int32_t& shown = command == kCmdToolbar ? Settings().toolbar.show : Settings().statusBar.show;
    shown = 1;
    ASSERT_TRUE(viewer->execute(command));
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(SettingsProfile().getInt(section, "Show", -1), 0) << section;
    EXPECT_FALSE(ComputeCommandStates(viewer->commandContext()).checked(command));
    ASSERT_TRUE(viewer->execute(command));
    EXPECT_EQ(SettingsProfile().getInt(section, "Show", -1), 1) << section;
  }
}

TEST_F(ViewerTest, LocationInformationOpensTheMap) {
  std::vector<std::string> opened;
  viewer->openUrl = [&](const std::string& url) {
    opened.push_back(url);
    return 0;
  };
  Settings().option.gpsInfoUrl = "https://map.example/<LAT>,<LONG>?t=<TITLE>";
  // Without GPS data: disabled, and an error box when run anyway.
  viewer->document().showImage(CreateImage(4, 4, 24, nullptr, kCreateZeroFill), "plain");
  settle();
  EXPECT_FALSE(ComputeCommandStates(viewer->commandContext()).enabled(kCmdLocationInformation));
  EXPECT_FALSE(viewer->execute(kCmdLocationInformation));
  EXPECT_TRUE(opened.empty());

  // 10 30' N, 20 15' W.
  const auto exif = test::DecodeBase64(
      "SUkqAAgAAAABACWIBAABAAAAGgAAAAAAAAAEAAEAAgACAAAATgAAAAIABQADAAAAUAAAAAMAAgACAAAAVwAAAAQABQADAAAAaAAAAAAAAAAK"
      "AAAAAQAAAB4AAAABAAAAAAAAAAEAAAAUAAAAAQAAAA8AAAABAAAAAAAAAAEAAAA=");
  ImageRecord* located = CreateImage(4, 4, 24, nullptr, kCreateZeroFill);
  AddMetadata(located, kMetaExif, exif.data(), static_cast<uint32_t>(exif.size()));
  viewer->document().showImage(located, "trip");
  settle();
  EXPECT_TRUE(ComputeCommandStates(viewer->commandContext()).enabled(kCmdLocationInformation));
  ASSERT_TRUE(viewer->execute(kCmdLocationInformation));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], "https://map.example/10.500000,-20.250000?t=trip");
  // A desktop that cannot open the address gets the error box.
  viewer->openUrl = [](const std::string&) { return ENOENT; };
  EXPECT_FALSE(viewer->execute(kCmdLocationInformation));
  ASSERT_EQ(prompt.errors.size(), 1u);
  EXPECT_EQ(prompt.errors[0], "No location information found.");
}

}  // namespace
}  // namespace lmx
