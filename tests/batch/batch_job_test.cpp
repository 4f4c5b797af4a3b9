// The batch job without a run: batch options with prefix matching against
// the named format's options, command-line texts (files, patterns, image
// commands, colour values), command list files and target names.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "app/batch/batch_command.h"
#include "app/batch/batch_job.h"
#include "app/commands/commands_args.h"
#include "app/frame/command_line.h"
#include "app/settings/ini_file.h"
#include "codecs/catalogue.h"
#include "support/started_environment.h"
#include "support/test_support.h"

namespace lmx {
namespace {

const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new test::StartedEnvironment);

const CodecEntry* Writer(BuiltinCodec c) { return FindBuiltinCodec(Codecs(), c); }

// A job started the way the command line's save parameter starts it.
BatchJob Started(const std::string& line, const CodecEntry* format) {
  BatchJob job;
  BatchStart start;
  start.flags = kBatchStartAtOnce | kBatchCommandLine | (format ? kBatchFormat : 0);
  start.commandLine = "\"lumorex\" " + line;
  if (format) start.format = format->name;
  job.applyStart(start, IniFile("/nonexistent/settings.ini"));
  return job;
}

TEST(BatchOptions, PrefixMatchAgainstTheNamedFormatThenTheRunOptions) {
  const CodecEntry* jpeg = Writer(BuiltinCodec::Jpeg);
  ASSERT_TRUE(jpeg);
  // JPEG: 0 Progressive (on/off), 1 Quality (1..100, default 75).
  struct Case {
    const char* options;
    int32_t progressive, quality;
    uint32_t flags;  // kBatchNoProgress | kBatchOverwrite expected
  } cases[] = {
      {"--q:90", 0, 90, 0},                    // the only key beginning with "q"
      {"--quality:abc", 0, 0, 0},              // no digits: 0
      {"--QUALITY:-7x", 0, -7, 0},              // sign, digits up to the first other
      {"--quality", 0, 75, 0},                 // a number kind needs a value
      {"--prog", 1, 75, 0},                    // on/off without a value: on
      {"--progressive:No", 0, 75, 0},
      {"--progressive:maybe", 1, 75, 0},
      {"--showprogress:no", 0, 75, kBatchNoProgress},
      {"--show:false", 0, 75, kBatchNoProgress},
      {"--showprogress", 0, 75, 0},            // alone changes nothing
      {"--over", 0, 75, kBatchOverwrite},      // an abbreviation alone
      {"--overwrite:yes", 0, 75, kBatchOverwrite},
      {"--overwrite:no", 0, 75, 0},
      {"--unknown:1", 0, 75, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    const BatchJob job = Started(std::string("a.bmp /save:jpg ") + c.options, jpeg);
    EXPECT_EQ(job.format(), jpeg);
    EXPECT_TRUE(job.optionsPresent);
    EXPECT_EQ(job.options[0], c.progressive);
    EXPECT_EQ(job.options[1], c.quality);
    EXPECT_EQ(job.startFlags & (kBatchNoProgress | kBatchOverwrite), c.flags);
  }
  // Without a named format the codec options are not looked at.
  const BatchJob plain = Started("/save --q:90 --over", nullptr);
  EXPECT_EQ(plain.options[1], 0);
  EXPECT_TRUE(plain.startFlags & kBatchOverwrite);
  // Choices take the index of the name; an unknown name is ignored.
  const CodecEntry* tiff = Writer(BuiltinCodec::Tiff);
  const BatchJob t = Started("/save:tif --comp:lzw --endian:middle", tiff);
  EXPECT_EQ(t.options[1], 1);
  EXPECT_EQ(t.options[0], 0);
}

TEST(BatchCommandLine, FilesCommandsAndColourValues) {
  test::TempDir dir;
  for (const char* name : {"a.png", "b.JPG", "c.txt", "d"}) ASSERT_TRUE(test::WriteFileBytes(dir.file(name), {1}));
  ASSERT_EQ(test::RunCommand("mkdir '" + dir.file("sub.png") + "'"), 0);
  const CodecEntry* png = Writer(BuiltinCodec::Png);
  BatchJob job = Started("one.bmp \"" + dir.path() + "/*\" one.bmp /resize:(50,50)% /top /flip /color:Warm "
                         "--bright:20 --gamma:1.5 --nothing:3 /save:png --overwrite", png);
  // The pattern lists readable extensions whatever their case, never a folder.
  std::vector<std::string> paths;
  for (const BatchRow& r : job.rows()) paths.push_back(r.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"one.bmp", dir.file("a.png"), dir.file("b.JPG")}));
  EXPECT_TRUE(job.startFlags & kBatchOverwrite);
  // Image commands in command-line order; others (always on top) left out.
  ASSERT_EQ(job.commands.size(), 3u);
  EXPECT_EQ(job.commands[0].command, kCmdResize);
  const ResizeArgs r = GetResizeArgs(job.commands[0].block);
  EXPECT_EQ(r.width, 50);
  EXPECT_EQ(r.height, 50);
  EXPECT_TRUE(r.percent);
  EXPECT_EQ(job.commands[1].command, kCmdVerticalFlip);
  EXPECT_EQ(job.commands[2].command, kCmdColorCorrections);
  const ColorArgs c = GetColorArgs(job.commands[2].block);
  EXPECT_TRUE(c.valuesGiven);
  EXPECT_TRUE(c.preset.empty());
  EXPECT_EQ(c.brightness, 20);
  EXPECT_EQ(c.gamma, 1.5);
  EXPECT_EQ(c.contrast, 0);
  EXPECT_EQ(c.red, 0);

  // Values are held within their ranges; an ambiguous name ("b": blue or
  // brightness) or a value that is not a number sets nothing.
  const BatchJob clamped = Started("/color --br:999 --b:7 --gamma:nan --gamma:0 --contrast:-1e300", nullptr);
  ASSERT_EQ(clamped.commands.size(), 1u);
  const ColorArgs k = GetColorArgs(clamped.commands[0].block);
  EXPECT_EQ(k.brightness, 255);
  EXPECT_EQ(k.blue, 0);
  EXPECT_EQ(k.gamma, 0.01);
  EXPECT_EQ(k.contrast, -100);

  // The same file twice is one row; another spelling of case is another
  // file on Linux.
  EXPECT_FALSE(job.addFile(dir.file("a.png")));
  EXPECT_TRUE(job.addFile(dir.file("A.png")));
  EXPECT_EQ(job.addPattern(dir.path() + "/*.png"), 0);
  EXPECT_EQ(job.addPattern(dir.path() + "/nothing*"), 0);
  job.removeRows({0, 3, 0});
  ASSERT_EQ(job.rows().size(), 2u);
  EXPECT_EQ(job.rows()[0].path, dir.file("a.png"));
}

TEST(BatchCommandList, ExportedListReadsBackTheSameCommands) {
  test::TempDir dir;
  BatchJob job = Started("/flip /resize:(320,200) /rotate:Left /rotate:-30 /swapcol:GRB \"/filter:Gaussian 3x3\" "
                         "/color --red:10 --gamma:0.5 /color:Warm /depth:8 /grayscale /negative /mirror", nullptr);
  ASSERT_EQ(job.commands.size(), 12u);
  const std::string text = job.exportCommandList();
  EXPECT_EQ(text.rfind("/flip\r\n/resize:(320,200)\r\n/rotate:Left\r\n/rotate:", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n\"/filter:Gaussian 3x3\"\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/color --brightness:0 --contrast:0 --gamma:0.5 --red:10 --green:0 --blue:0\r\n"),
            std::string::npos) << text;
  EXPECT_NE(text.find("/color:Warm\r\n"), std::string::npos) << text;
  const std::string list = dir.file("list.txt");
  ASSERT_EQ(job.exportCommandList(list), 0);
  const std::vector<uint8_t> bytes = test::ReadFileBytes(list);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);

  BatchJob other;
  other.commands.push_back(BatchCommand{kCmdNegative, {}});
  ASSERT_TRUE(other.importCommandList(list));
  ASSERT_EQ(other.commands.size(), job.commands.size());
  for (size_t i = 0; i < job.commands.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(other.commands[i].command, job.commands[i].command);
    EXPECT_EQ(other.commands[i].block.bytes, job.commands[i].block.bytes);
  }
  EXPECT_TRUE(other.rows().empty());

  // An empty list writes nothing; an empty or missing file changes nothing.
  BatchJob empty;
  EXPECT_EQ(empty.exportCommandList(dir.file("none.txt")), 0);
  EXPECT_NE(access(dir.file("none.txt").c_str(), F_OK), 0);
  ASSERT_TRUE(test::WriteFileBytes(dir.file("empty.txt"), {}));
  EXPECT_FALSE(other.importCommandList(dir.file("empty.txt")));
  EXPECT_FALSE(other.importCommandList(dir.file("missing.txt")));
  EXPECT_EQ(other.commands.size(), job.commands.size());
  // File names in a list join the file list.
  ASSERT_TRUE(other.importCommandListText("photo.jpg /grayscale"));
  ASSERT_EQ(other.commands.size(), 1u);
  ASSERT_EQ(other.rows().size(), 1u);
  EXPECT_EQ(other.rows()[0].path, "photo.jpg");
}

// The viewer hands over the shown file; the save parameter its own line.
TEST(BatchStartData, FromTheViewerAndFromTheCommandLine) {
  const BatchStart shown = BatchStartFor(CommandArgs{}, "", "/pictures/a b.jpg");
  EXPECT_EQ(shown.flags, kBatchCommandLine);
  BatchJob job;
  job.applyStart(shown, IniFile("/nonexistent/settings.ini"));
  ASSERT_EQ(job.rows().size(), 1u);
  EXPECT_EQ(job.rows()[0].path, "/pictures/a b.jpg");
  EXPECT_EQ(BatchStartFor(CommandArgs{}, "", "").flags, 0u);

  const ParsedToken save = ParseCommandLineToken("/save:out/name.gif");
  ASSERT_EQ(save.command, kCmdBatchConversion);
  const BatchStart line = BatchStartFor(save.block, "lumorex x.bmp /save:out/name.gif", "/shown.jpg");
  EXPECT_EQ(line.flags, kBatchStartAtOnce | kBatchCommandLine | kBatchFormat | kBatchOutputName);
  EXPECT_EQ(line.outputName, "out/name.gif");
  EXPECT_EQ(line.commandLine, "lumorex x.bmp /save:out/name.gif");
}

TEST(BatchNames, TargetNamesAndFolders) {
  const CodecEntry* png = Writer(BuiltinCodec::Png);
  struct Case {
    const char* source;
    bool capitals;
    const char* target;
  } cases[] = {
      {"/pictures/photo.jpeg", false, "photo.png"}, {"/pictures/noext", false, "noext.png"},
      {"a.b.c", false, "a.b.png"},                  {"/p.q/name", false, "name.png"},
      {"/x/Photo.JPG", true, "Photo.PNG"},
  };
  for (const Case& c : cases) EXPECT_EQ(TargetFileName(c.source, png, c.capitals), c.target) << c.source;
  char* cwd = getcwd(nullptr, 0);
  const std::string here = cwd;
  free(cwd);
  EXPECT_EQ(ResolveTargetFolder("/tmp/out/"), "/tmp/out");
  EXPECT_EQ(ResolveTargetFolder("/"), "/");
  EXPECT_EQ(ResolveTargetFolder(""), here);
  EXPECT_EQ(ResolveTargetFolder("sub/"), here + "/sub");
}

}  // namespace
}  // namespace lmx
