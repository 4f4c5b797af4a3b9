// Batch runs over temporary folders of files made by ImageMagick: the
// results read back by ImageMagick and Pillow with the expected pixels and
// sizes, Exif orientation checked with exiftool, sources never replaced by
// one another or by themselves, the overwrite answers, and a run cancelled
// halfway that leaves only whole files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "app/batch/batch_job.h"
#include "app/commands/commands_args.h"
#include "app/frame/command_line.h"
#include "codecs/catalogue.h"
#include "codecs/codec_test_util.h"
#include "support/started_environment.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// Registers the started environment once for the whole test program; gtest owns the object and
// runs its setup before any test here. The pointer is kept only so that the registration happens
// during static initialization.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new test::StartedEnvironment);

// Looks a builtin codec up in the catalogue from Codecs(); the entry found is what setFormat
// receives, and the first test asserts that setFormat accepts the PNG entry.
const CodecEntry* Writer(BuiltinCodec c) { return FindBuiltinCodec(Codecs(), c); }

// Runs a shell command with its error output discarded and fails the test, naming the command, if
// the exit status is not zero. ASSERT inside a void helper returns only from the helper, so the
// calling test goes on after a failed command.
void Make(const std::string& command) { ASSERT_EQ(test::RunCommand(command + " 2>/dev/null"), 0) << command; }

// Lists a folder's entries without "." and "..", sorted by name so the result does not depend on
// readdir's order. A folder that cannot be opened gives an empty list.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.push_back(e->d_name);
    closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Returns everything the command prints on standard output, with trailing newlines and spaces
// removed so that answers such as exiftool's "6" compare equal. If popen fails, the result is
// empty.
std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    // Output is read in chunks of up to 255 characters; each chunk is appended, so a longer line
    // is joined back together.
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Pillow's size of a file as "WxH".
std::string PillowSize(const std::string& path) {
  // Runs an inline Python script that opens the file with Pillow and prints its size. The path is
  // passed in single quotes as argv[1] and error output is discarded, so an unreadable file gives
  // an empty string, which fails every "WxH" comparison.
  return Capture("/usr/bin/python3 -c \"import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                 "print('%dx%d' % im.size)\" '" + path + "' 2>/dev/null");
}

// Largest absolute difference between bytes at the same index. Buffers of different sizes, or
// empty ones, give 256, which is above any byte difference (0 to 255) and so above every
// tolerance. Example: {10, 200} against {12, 190} gives 10.
int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

// Builds a resize command. With percent set, width and height are percentages, so (50, 50, true)
// turns 64x48 into 32x24. Without it they are pixels, as Resize(5, 5, false) gives 5x5 in the
// in-place check.
BatchCommand Resize(int w, int h, bool percent) {
  BatchCommand c{kCmdResize, {}};
  ResizeArgs a;
  a.width = w;
  a.height = h;
  a.percent = percent;
  SetResizeArgs(c.block, a);
  return c;
}

// Observer that records every row status except Converting, and answers overwrite questions from a
// queue.
class Recorder : public BatchObserver {
 public:
  std::vector<OverwriteAnswer> answers;  // given in turn, then No
  // Every target asked about, in order. Its size after each push selects the answer, so the first
  // question gets answers[0].
  std::vector<std::string> asked;
  void rowChanged(int, const BatchRow& row) override {
    // Leaving out Converting means the first test can expect exactly one entry per row: six
    // successes and one skip.
    if (row.status != BatchStatus::Converting) changes.push_back(row.status);
  }
  OverwriteAnswer askOverwrite(const std::string& target) override {
    asked.push_back(target);
    // asked has already grown by one, so question n (counting from 1) gets answers[n-1]. Once the
    // list runs out, every further answer is No.
    return asked.size() <= answers.size() ? answers[asked.size() - 1] : OverwriteAnswer::No;
  }
  std::vector<BatchStatus> changes;
};

TEST(BatchRun, MixedFormatsIntoANewNestedFolderReadBackByImageMagickAndPillow) {
  test::TempDir dir;
  const std::string src = dir.file("src");
  // The sources get a folder of their own, so that addFolder(src) sees only the six sources and
  // the broken file that the row count of 7 relies on.
  Make("mkdir '" + src + "'");
  // Lossless sources compared exactly, the JPEG within its decoder's rounding.
  struct Source {
    const char* name;
    const char* make;
    int width, height;
    int tolerance;
  } sources[] = {
      {"gradient.bmp", "-size 64x48 gradient:red-blue -type TrueColor", 64, 48, 0},
      {"plasma.gif", "-size 40x30 plasma:fractal -colors 64", 40, 30, 0},
      {"gray.tif", "-size 50x34 gradient:white-black -depth 8", 50, 34, 0},
      {"photo.jpg", "-size 48x32 gradient:yellow-navy -quality 92", 48, 32, 2},
      {"pixels.ppm", "-size 36x20 pattern:checkerboard", 36, 20, 0},
      {"paint.pcx", "-size 30x22 gradient:green-white -colors 200", 30, 22, 0},
  };
  for (const Source& s : sources) Make(std::string("convert ") + s.make + " '" + src + "/" + s.name + "'");
  // Only the first byte of a PNG signature, then junk. This is the file expected to fail loading
  // and give the single skipped row.
  ASSERT_TRUE(test::WriteFileBytes(src + "/broken.png", {0x89, 'P', 'N', 'G', 1, 2, 3}));

  // The same folder is run twice: once converted as it is and compared pixel by pixel, once halved
  // and checked for size only.
  for (const bool halve : {false, true}) {
    SCOPED_TRACE(halve ? "resized to 50%" : "converted");
    BatchJob job;
    job.addFolder(src);
    ASSERT_EQ(job.rows().size(), 7u);
    ASSERT_TRUE(job.setFormat(Writer(BuiltinCodec::Png)));
    // The halved run's target has a trailing slash and two folder levels that do not exist yet.
    // The run must create them, and the output paths built below, which have no trailing slash,
    // must still match.
    job.targetFolder = dir.file(halve ? "out/half/" : "out/same");
    if (halve) job.commands.push_back(Resize(50, 50, true));
    Recorder watcher;
    std::atomic<bool> cancel{false};
    const BatchSummary s = RunBatch(job, &watcher, &cancel, 2);
    EXPECT_TRUE(s.error.empty()) << s.error;
    EXPECT_EQ(s.success, 6);
    EXPECT_EQ(s.skipped, 1);  // the broken file cannot be loaded
    EXPECT_EQ(watcher.changes.size(), 7u);
    for (const BatchRow& row : job.rows()) {
      if (row.path == src + "/broken.png") {
        EXPECT_EQ(row.status, BatchStatus::Skipped);
        EXPECT_FALSE(row.note.empty());
        continue;
      }
      EXPECT_EQ(row.status, BatchStatus::Success) << row.path << ": " << row.note;
    }
    for (const Source& s : sources) {
      std::string base = s.name;
      // Cuts at the last dot, so "photo.jpg" gives "photo" and each expected output is
      // "<base>.png" in the target folder.
      base = base.substr(0, base.rfind('.'));
      const std::string out = dir.file((halve ? "out/half/" : "out/same/") + base + ".png");
      SCOPED_TRACE(out);
      // Halving uses integer division: 64x48 gives 32x24, 50x34 gives 25x17 and 30x22 gives 15x11.
      // Every source size here is even, so no case depends on rounding.
      const int w = halve ? s.width / 2 : s.width, h = halve ? s.height / 2 : s.height;
      int mw = 0, mh = 0;
      const std::vector<uint8_t> magick = test::MagickRgba(out, &mw, &mh);
      EXPECT_EQ(mw, w);
      EXPECT_EQ(mh, h);
      EXPECT_EQ(PillowSize(out), std::to_string(w) + "x" + std::to_string(h));
      if (!halve) {
        // The reference pixels are the source as ImageMagick decodes it. Both Pillow and
        // ImageMagick must read the written PNG back within the source's tolerance.
        const std::vector<uint8_t> expected = test::MagickRgba(src + "/" + s.name);
        EXPECT_LE(MaxDifference(test::PillowRgba(out), expected), s.tolerance);
        EXPECT_LE(MaxDifference(magick, expected), s.tolerance);
      }
    }
  }
}

TEST(BatchRun, ExifOrientationTurnsTheResultUpright) {
  if (!test::HaveProgram("exiftool")) GTEST_SKIP() << "exiftool is missing (scripts/deps.sh installs it)";
  test::TempDir dir;
  // Stored 40x20: red left half, blue right half.  Orientation 6 shows it
  // turned clockwise: red on top.
  const std::string src = dir.file("turned.jpg");
  // +append joins the two 20x20 squares side by side, giving the 40x20 stored picture.
  Make("convert -size 20x20 xc:red -size 20x20 xc:blue +append -quality 95 '" + src + "'");
  // -n writes the number 6 itself rather than a text name; -overwrite_original leaves no backup
  // copy beside the source.
  Make("exiftool -q -overwrite_original -n -Orientation=6 '" + src + "'");
  // Confirms that the tag was written before converting, so a later failure belongs to the batch
  // run.
  ASSERT_EQ(Capture("exiftool -s3 -n -Orientation '" + src + "'"), "6");
  for (const BuiltinCodec format : {BuiltinCodec::Png, BuiltinCodec::Jpeg, BuiltinCodec::Bmp}) {
    BatchJob job;
    job.addFile(src);
    job.setFormat(Writer(format));
    job.targetFolder = dir.file("out");
    // No observer and no cancel flag are given; the single row must succeed.
    ASSERT_EQ(RunBatch(job, nullptr, nullptr, 1).success, 1);
    // The target is read back from the row because the run chooses its name and extension.
    const std::string out = job.rows()[0].target;
    SCOPED_TRACE(out);
    // A format that keeps the Exif block as it is gets the stored picture
    // turned back under its orientation; any other gets the upright picture
    // and no orientation to turn it again.
    const std::string orientation = Capture("exiftool -s3 -n -Orientation '" + out + "'");
    // JPEG output keeps tag 6 and the stored 40x20 pixels. PNG and BMP output is 20x40 with no
    // tag, or tag 1. Both routes must look the same once a viewer applies the orientation.
    if (format == BuiltinCodec::Jpeg) {
      EXPECT_EQ(orientation, "6");
      EXPECT_EQ(PillowSize(out), "40x20");
    } else {
      EXPECT_TRUE(orientation.empty() || orientation == "1") << orientation;
      EXPECT_EQ(PillowSize(out), "20x40");
    }
    // As a viewer that honours the orientation shows it.
    const std::string upright = out + ".upright.png";
    // exif_transpose applies whatever orientation the file carries, so the PNG it saves is the
    // picture as an orientation-aware viewer shows it.
    Make("/usr/bin/python3 -c \"import sys\nfrom PIL import Image, ImageOps\n"
         "ImageOps.exif_transpose(Image.open(sys.argv[1])).save(sys.argv[2])\" '" + out + "' '" + upright + "'");
    const std::vector<uint8_t> rgba = test::PillowRgba(upright);
    // 20 wide by 40 tall at 4 bytes per pixel gives 3200 bytes.
    ASSERT_EQ(rgba.size(), 20u * 40 * 4);
    // Address of pixel (x, y) in a 20-wide, row-major RGBA buffer. For example, (10, 35) starts at
    // byte (35 * 20 + 10) * 4 = 2840.
    auto at = [&](int x, int y) { return &rgba[(size_t(y) * 20 + x) * 4]; };
    // The sampled points sit at mid-width in the top and bottom quarters, far from the red-blue
    // seam. The bounds of 200 and 60 leave room for JPEG error.
    EXPECT_GT(at(10, 5)[0], 200);   // top: red
    EXPECT_LT(at(10, 5)[2], 60);
    EXPECT_GT(at(10, 35)[2], 200);  // bottom: blue
    EXPECT_LT(at(10, 35)[0], 60);
  }
}

TEST(BatchRun, SourcesAreNeverReplacedByEachOtherOrByThemselves) {
  test::TempDir dir;
  // Each source has its own size (8, 9, 10, 11), so every output can be traced to its source by
  // size alone.
  Make("convert -size 8x8 xc:red '" + dir.file("a.bmp") + "'");
  Make("convert -size 9x9 xc:lime '" + dir.file("a.jpg") + "'");
  Make("convert -size 10x10 xc:blue '" + dir.file("a.png") + "'");
  Make("convert -size 11x11 xc:white '" + dir.file("a-2.png") + "'");  // not a source here: never reused
  // The bytes and inode of a.png are kept to show that the first run leaves it untouched and that
  // the in-place run turns it into a different file.
  const std::vector<uint8_t> original = test::ReadFileBytes(dir.file("a.png"));
  struct stat before{};
  ASSERT_EQ(stat(dir.file("a.png").c_str(), &before), 0);

  BatchJob job;
  for (const char* n : {"a.bmp", "a.jpg", "a.png"}) job.addFile(dir.file(n));
  job.setFormat(Writer(BuiltinCodec::Png));
  // Targets go into each source's own folder, where a.png is itself one of the sources.
  job.besideSource = true;
  job.startFlags |= kBatchOverwrite;  // even so
  const BatchSummary s = RunBatch(job, nullptr, nullptr, 2);
  EXPECT_EQ(s.success, 2);
  EXPECT_EQ(s.skipped, 1);
  const auto& rows = job.rows();
  // a.bmp's natural target a.png is another source, and a-2.png already exists, so it gets
  // a-3.png.
  EXPECT_EQ(rows[0].target, dir.file("a-3.png"));
  EXPECT_NE(rows[0].note.find("another source"), std::string::npos) << rows[0].note;
  // a.jpg also wants a.png. With a-3.png now taken by a.bmp it gets a-4.png, and its note names
  // a.png.
  EXPECT_EQ(rows[1].target, dir.file("a-4.png"));
  EXPECT_NE(rows[1].note.find("a.png is"), std::string::npos) << rows[1].note;
  // a.png's target is the file itself, and kBatchOverwrite does not change that.
  EXPECT_EQ(rows[2].status, BatchStatus::Skipped);
  EXPECT_NE(rows[2].note.find("source file itself"), std::string::npos) << rows[2].note;
  EXPECT_EQ(test::ReadFileBytes(dir.file("a.png")), original);
  // a-2.png is still 11x11, so the overwrite flag did not let the run reuse an existing file for a
  // renamed target.
  EXPECT_EQ(PillowSize(dir.file("a-2.png")), "11x11");
  EXPECT_EQ(PillowSize(dir.file("a-3.png")), "8x8");
  EXPECT_EQ(PillowSize(dir.file("a-4.png")), "9x9");

  // One source and an output name: that name, its folder made.
  BatchJob named;
  named.addFile(dir.file("a.bmp"));
  named.setFormat(Writer(BuiltinCodec::Gif));
  // Assigned rather than or-ed, so kBatchOutputName is the only start flag of this run.
  named.startFlags = kBatchOutputName;
  // Neither "new" nor "new/folder" exists yet; the run must create both.
  named.outputName = dir.file("new/folder/out.gif");
  EXPECT_EQ(RunBatch(named, nullptr, nullptr, 1).success, 1);
  EXPECT_EQ(PillowSize(dir.file("new/folder/out.gif")), "8x8");

  // Asked for, the source is converted in place through a new file.
  BatchJob inPlace;
  inPlace.addFile(dir.file("a.png"));
  inPlace.setFormat(Writer(BuiltinCodec::Png));
  inPlace.besideSource = true;
  // In-place conversion with overwrite is the one case here where a source's own name may be
  // written.
  inPlace.inPlace = true;
  inPlace.startFlags |= kBatchOverwrite;
  inPlace.commands.push_back(Resize(5, 5, false));
  EXPECT_EQ(RunBatch(inPlace, nullptr, nullptr, 1).success, 1);
  EXPECT_EQ(PillowSize(dir.file("a.png")), "5x5");
  struct stat after{};
  ASSERT_EQ(stat(dir.file("a.png").c_str(), &after), 0);
  // A different inode shows that a.png is now another file, not the old file rewritten.
  EXPECT_NE(after.st_ino, before.st_ino);
}

TEST(BatchRun, OverwriteAnswers) {
  test::TempDir dir;
  Make("mkdir '" + dir.file("out") + "'");
  for (const char* n : {"1", "2", "3", "4"}) Make("convert -size 6x6 xc:red '" + dir.file(std::string(n) + ".bmp") + "'");
  // Each call first fills out/1.png to out/4.png with a single 'x' byte, so every target exists
  // and every row meets the overwrite question unless an earlier answer covers it.
  auto run = [&](std::vector<OverwriteAnswer> answers, Recorder* watcher) {
    for (const char* n : {"1", "2", "3", "4"}) test::WriteFileBytes(dir.file(std::string("out/") + n + ".png"), {'x'});
    BatchJob job;
    job.addFolder(dir.path());
    job.setFormat(Writer(BuiltinCodec::Png));
    job.targetFolder = dir.file("out");
    // Each block uses a fresh Recorder, so asked counts only the questions of that run.
    watcher->answers = std::move(answers);
    std::vector<BatchStatus> statuses;
    std::atomic<bool> cancel{false};
    RunBatch(job, watcher, &cancel, 1);
    for (const BatchRow& r : job.rows()) statuses.push_back(r.status);
    return statuses;
  };
  using A = OverwriteAnswer;
  using S = BatchStatus;
  {
    Recorder w;
    // No leaves 1.png skipped. YesToAll is the answer for 2.png and also covers 3 and 4 without
    // asking.
    EXPECT_EQ(run({A::No, A::YesToAll}, &w), (std::vector<S>{S::Skipped, S::Success, S::Success, S::Success}));
    EXPECT_EQ(w.asked.size(), 2u);  // asked no more after "Yes to all"
    // The skipped target still holds its placeholder byte.
    EXPECT_EQ(test::ReadFileBytes(dir.file("out/1.png")), std::vector<uint8_t>{'x'});
    EXPECT_EQ(PillowSize(dir.file("out/4.png")), "6x6");
  }
  {
    Recorder w;
    // Yes converts 1. Cancel at 2 marks that row Aborted, and 3 and 4 are never reached, so they
    // stay None.
    EXPECT_EQ(run({A::Yes, A::Cancel}, &w), (std::vector<S>{S::Success, S::Aborted, S::None, S::None}));
    // The target whose question was cancelled keeps its placeholder.
    EXPECT_EQ(test::ReadFileBytes(dir.file("out/2.png")), std::vector<uint8_t>{'x'});
  }
}

// Cancelled once half of the files are written (a condition, not a time):
// every file present is whole, none is half written, the rest are missing.
TEST(BatchRun, CancelledHalfwayLeavesOnlyWholeFiles) {
  test::TempDir dir;
  const std::string src = dir.file("src");
  Make("mkdir '" + src + "'");
  // One 160x120 JPEG is copied 24 times, so every row costs the same. The original is then
  // removed, leaving exactly kFiles sources named p100 to p123.
  Make("convert -size 160x120 plasma:fractal -quality 90 '" + src + "/base.jpg'");
  constexpr int kFiles = 24;
  for (int i = 0; i < kFiles; ++i) Make("cp '" + src + "/base.jpg' '" + src + "/p" + std::to_string(100 + i) + ".jpg'");
  Make("rm '" + src + "/base.jpg'");

  // Observer that sets the shared cancel flag when the twelfth success is reported.
  class CancelHalfway : public BatchObserver {
   public:
    explicit CancelHalfway(std::atomic<bool>* cancel) : cancel_(cancel) {}
    void rowChanged(int, const BatchRow& row) override {
      // done_ counts successes. Only when it reaches exactly kFiles / 2 = 12 is the flag set;
      // later successes do not store it again.
      if (row.status == BatchStatus::Success && ++done_ == kFiles / 2) cancel_->store(true);
    }

   private:
    std::atomic<bool>* cancel_;
    int done_ = 0;
  };
  BatchJob job;
  job.addFolder(src);
  ASSERT_EQ(job.rows().size(), size_t(kFiles));
  job.setFormat(Writer(BuiltinCodec::Png));
  job.targetFolder = dir.file("out");
  job.commands.push_back(Resize(50, 50, true));
  std::atomic<bool> cancel{false};
  CancelHalfway watcher(&cancel);
  // Rows already under way when the flag is set may still finish, so more than 12 can succeed, but
  // the run must stop before all 24.
  const BatchSummary s = RunBatch(job, &watcher, &cancel, 2);
  EXPECT_TRUE(s.cancelled);
  EXPECT_GE(s.success, kFiles / 2);
  EXPECT_LT(s.success, kFiles);
  int written = 0;
  for (const BatchRow& row : job.rows()) {
    struct stat st{};
    const bool exists = stat(row.target.c_str(), &st) == 0;
    // A target exists exactly when its row succeeded: an aborted or unreached row leaves no file
    // behind.
    EXPECT_EQ(exists, row.status == BatchStatus::Success) << row.target;
    EXPECT_TRUE(row.status == BatchStatus::Success || row.status == BatchStatus::Aborted ||
                row.status == BatchStatus::None);
    if (!exists) continue;
    ++written;
    // 160x120 halved by the 50% resize is 80x60; every file written must read back at that size.
    EXPECT_EQ(PillowSize(row.target), "80x60") << row.target;
  }
  // Each success has a file of its own, so the count of existing targets equals the summary's
  // count.
  EXPECT_EQ(written, s.success);
  // Only the finished targets: no temporary file left behind.
  EXPECT_EQ(static_cast<int>(Names(dir.file("out")).size()), written);
}

}  // namespace
}  // namespace lmx
