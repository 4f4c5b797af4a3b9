/*
 * Tests the browser's thumbnail code at two levels. The first tests call pure helpers directly:
 * size fitting, codec choice, transparency backgrounds and icon sizes. The ThumbnailFolder fixture
 * uses shell commands to build a real folder of pictures and other files, reads it into a
 * BrowserFileList, and drives ThumbnailService through buildImageList, visit, the on-disk cache
 * and the worker loop. A service must have its image list built, and for cache tests a cache
 * opened, before items are visited. The last test checks how the cache folder is chosen from a
 * setting and the environment.
 */
#include "browser/thumbnails.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/settings/settings.h"
#include "browser/worker.h"
#include "codecs/catalogue.h"
#include "core/pipeline.h"
#include "os/message_queue.h"
#include "browser/browser_test_util.h"

namespace lmx {
namespace {

// Each case is picture w x h, cell cw x ch, then the expected size. The cases imply an 8-pixel
// margin and scaling by the tighter side, never enlarging. For example, 640x480 in 72x72 fits a
// 64x64 box, giving 64 x 480*64/640 = 64x48. 65x64 truncates to 64x63. Extreme shapes and 0x0
// never drop below 1x1.
TEST(ThumbnailFit, KeepsSmallPicturesAndScalesByTheLimitingSide) {
  struct Case { int w, h, cw, ch, ww, wh; };
  for (const Case& c : {Case{64, 64, 72, 72, 64, 64}, Case{65, 64, 72, 72, 64, 63}, Case{1000, 10, 72, 72, 64, 1},
                        Case{10, 1000, 72, 72, 1, 64}, Case{640, 480, 72, 72, 64, 48}, Case{480, 640, 100, 72, 48, 64},
                        Case{3, 2, 72, 72, 3, 2}, Case{0, 0, 72, 72, 1, 1}, Case{50, 50, 5, 5, 1, 1}}) {
    // Starting at zero shows an unwritten output as 0 in the failure message.
    int32_t w = 0, h = 0;
    FitThumbnail({c.cw, c.ch}, c.w, c.h, &w, &h);
    EXPECT_EQ(w, c.ww) << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch;
    EXPECT_EQ(h, c.wh) << c.w << "x" << c.h << " in " << c.cw << "x" << c.ch;
  }
}

// Builds a fresh registry from every catalogue descriptor. ZIP is added to the shared archive list
// only when no entry of that name exists, so constructing this in several tests adds no duplicate.
struct CatalogueCodecs {
  std::unique_ptr<CodecRegistry> reg{new CodecRegistry()};
  CatalogueCodecs() {
    for (const CodecDescriptor& d : kCodecCatalogue) Register(reg.get(), &d);
    if (!FindByName(ArchiveFormats(), "ZIP Archive")) Register(ArchiveFormats(), &kZipArchiveFormat);
  }
};

// Makes an 8x8 zero-filled picture of the given depth. Mask mode attaches an 8x8 mask before the
// mode is set; the creation error is not checked.
ImageHandle Picture(int bits, int32_t mode = kTransNone) {
  int32_t error = 0;
  ImageHandle image(CreateImage(8, 8, bits, &error, kCreateZeroFill));
  if (mode == kTransMask) SetMaskImage(image.get(), CreateMaskImage(8, 8));
  if (mode != kTransNone) SetTransparencyMode(image.get(), mode);
  return image;
}

TEST(ThumbnailStore, CodecFollowsTransparencyAndDepth) {
  ImageHandle grey = Picture(8), colours = Picture(8);
  PaletteEntry ramp[256];
  MakeGrayRamp(ramp, 256);
  SetPalette(grey.get(), ramp);
  // Changing one entry stops the ramp from being grey, so the same depth must switch from Jpeg to
  // Png.
  ramp[7].red = 1;
  SetPalette(colours.get(), ramp);
  struct Case { const ImageRecord* image; BuiltinCodec want; const char* what; };
  // Expected: 24 and 16 bits give Jpeg, alpha and colour key give Png, a mask gives Lcd, 1 and 4
  // bits give Png, and an 8-bit grey ramp gives Jpeg.
  ImageHandle truecolour = Picture(24), alpha = Picture(32, kTransAlpha), keyed = Picture(24, kTransColourKey),
              masked = Picture(24, kTransMask), mono = Picture(1), four = Picture(4), hicolour = Picture(16);
  for (const Case& c : {Case{truecolour.get(), BuiltinCodec::Jpeg, "24 bits"}, Case{hicolour.get(), BuiltinCodec::Jpeg, "16 bits"},
                        Case{alpha.get(), BuiltinCodec::Png, "alpha"}, Case{keyed.get(), BuiltinCodec::Png, "colour key"},
                        Case{masked.get(), BuiltinCodec::Lcd, "mask"}, Case{mono.get(), BuiltinCodec::Png, "1 bit"},
                        Case{four.get(), BuiltinCodec::Png, "4 bits"}, Case{grey.get(), BuiltinCodec::Jpeg, "grey ramp"},
                        Case{colours.get(), BuiltinCodec::Png, "palette"}}) {
    EXPECT_EQ(ThumbnailCodecFor(c.image), c.want) << c.what;
  }
  // Each kind comes back from its encoding with its size and transparency.
  CatalogueCodecs codecs;
  // Setting one mask pixel lets the round trip prove that mask contents survive, not merely that a
  // mask exists.
  SetPixel(GetMaskImage(masked.get()), 3, 3, 1);
  for (ImageRecord* image : {truecolour.get(), alpha.get(), masked.get(), grey.get(), four.get()}) {
    const std::vector<uint8_t> bytes = EncodeThumbnail(codecs.reg.get(), image);
    ASSERT_FALSE(bytes.empty()) << ImageBitsPerPixel(image);
    LoadRequest req{};
    req.source = bytes.data();
    req.sourceSize = static_cast<uint32_t>(bytes.size());
    // LoadFromBlock returns an untyped pointer; the handle takes ownership after the cast.
    ImageHandle back(static_cast<ImageRecord*>(LoadFromBlock(codecs.reg.get(), &req, 0)));
    ASSERT_TRUE(back) << ImageBitsPerPixel(image);
    EXPECT_EQ(ImageWidth(back.get()), 8);
    // Only whether some transparency exists is compared, not which mode came back.
    EXPECT_EQ(GetTransparencyMode(back.get()) != kTransNone, GetTransparencyMode(image) != kTransNone)
        << ImageBitsPerPixel(image);
    if (image == masked.get()) {
      ASSERT_TRUE(GetMaskImage(back.get()));
      EXPECT_EQ(GetPixel(GetMaskImage(back.get()), 3, 3), 1u);
    }
  }
}

// The rect starts at (3,5). Method 0 is a checkerboard of 8-pixel squares anchored there: (3,5)
// and (10,5) are white, (11,5) is silver, (3,13) is silver and (11,13) is white. Method 1 fills
// rgb. Method 2 tiles the 2x1 pattern from the origin, so (6,9), three columns in, takes the
// second pixel. Method 3 leaves the cell colour, method 9 gives black, and (2,5) lies outside the
// rect.
TEST(ThumbnailCells, TransparencyBackgrounds) {
  ThumbnailCell cell{40, 40};
  const Rect rect{3, 5, 35, 37};
  struct Case { int method; int x, y; uint32_t want; };
  int32_t error = 0;
  ImageHandle pattern(CreateImage(2, 1, 24, &error, 0));
  SetPixel(pattern.get(), 0, 0, 0x123456);
  SetPixel(pattern.get(), 1, 0, 0x654321);
  for (const Case& c : {Case{0, 3, 5, 0xFFFFFF}, Case{0, 10, 5, 0xFFFFFF}, Case{0, 11, 5, 0xC0C0C0},
                        Case{0, 3, 13, 0xC0C0C0}, Case{0, 11, 13, 0xFFFFFF}, Case{1, 20, 20, 0x0000FF},
                        Case{2, 3, 5, 0x123456}, Case{2, 6, 9, 0x654321}, Case{3, 20, 20, 0xABCDEF},
                        Case{9, 20, 20, 0}, Case{0, 2, 5, 0xABCDEF}}) {
    // A fresh cell filled with 0xABCDEF per case makes untouched pixels recognisable.
    ImageHandle target = NewCell(cell, 0xABCDEF);
    TransparencyBackground back;
    back.method = c.method;
    back.rgb = 0x0000FF;
    back.pattern = pattern.get();
    PaintTransparencyBackground(target.get(), rect, back);
    EXPECT_EQ(GetColour(target.get(), c.x, c.y) & 0xFFFFFF, c.want) << "method " << c.method << " at " << c.x << "," << c.y;
  }
  // Pattern method without a pattern: black.
  ImageHandle target = NewCell(cell, 0xABCDEF);
  TransparencyBackground back;
  back.method = 2;
  PaintTransparencyBackground(target.get(), rect, back);
  EXPECT_EQ(GetColour(target.get(), 10, 10) & 0xFFFFFF, 0u);
  // An icon larger than the cell is scaled into it; a smaller one centred.
  EXPECT_EQ(NearestIconSize({72, 72}), 48);
  EXPECT_EQ(NearestIconSize({24, 24}), 16);
  EXPECT_EQ(NearestIconSize({25, 25}), 32);
}


// Builds a temporary folder per test and lists it with every file shown.
class ThumbnailFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are reset, then pinned to white checkerboards and a white background without system
    // colours, so the pixel checks below are fixed.
    ResetSettingsRecord(settings);
    settings.browser.showTransparency = 1;
    settings.browser.transBackMethod = 0;
    settings.browser.useSystemColors = 0;
    settings.browser.backColor = 0xFFFFFF;
    const std::string d = dir.path();
    // Creates a 640x480 red JPEG tagged orientation 6, and a 30x20 PNG whose columns 0 to 14 are
    // opaque blue and the rest transparent. It adds a 200x100 BMP, a JPEG that is not a picture, a
    // text file and a subfolder. Any failing command fails SetUp.
    ASSERT_EQ(test::RunCommand("cd " + d + " && convert -size 640x480 xc:'#FF0000' turned.jpg && "
                               "exiftool -q -overwrite_original -Orientation=6 -n turned.jpg && "
                               "convert -size 30x20 xc:'rgba(0,0,255,0)' -fill blue -draw 'rectangle 0,0 14,19' half.png && "
                               "convert -size 200x100 xc:'#00FF00' -type TrueColor wide.bmp && "
                               "printf 'not a picture' > broken.jpg && printf 'text' > notes.txt && mkdir sub"),
              0);
    options.codecs = codecs.reg.get();
    // Listing unsupported files too keeps notes.txt and broken.jpg in the list.
    options.supportedFilesOnly = false;
    ASSERT_TRUE(list.read(d, nullptr, false, options));
  }
  // Finds an item by display name. A missing name is recorded as a failure and the first item is
  // returned so the test can go on.
  FileListItem& item(const std::string& name) {
    for (FileListItem& i : list.items())
      if (i.displayName == name) return i;
    ADD_FAILURE() << name;
    return list.items().front();
  }
  // Each service gets 72x72 cells and the fixture's codecs before anything is visited.
  std::unique_ptr<ThumbnailService> service() {
    auto s = std::make_unique<ThumbnailService>(settings, ThumbnailCell{72, 72});
    s->setCodecs(codecs.reg.get());
    return s;
  }

  // Members are built in declaration order. The folder exists before the list reads it, and the
  // codecs that options points into outlive the list.
  test::TempDir dir;
  CatalogueCodecs codecs;
  SettingsRecord settings;
  FileListOptions options;
  BrowserFileList list;
};

TEST_F(ThumbnailFolder, BuildsPlaceholdersAndIconCellsThenVisitsPictures) {
  auto s = service();
  s->buildImageList(list, kViewThumbnails);
  // Logo, archive, then one shared cell for the folders (parent, sub) and one for other files.
  EXPECT_EQ(s->imageList().count(), 4);
  // Pictures start on index 0, the shared placeholder, until they are visited.
  EXPECT_EQ(item("turned.jpg").imageIndex, 0);
  EXPECT_EQ(item("sub").imageIndex, item("..").imageIndex);
  EXPECT_GE(item("sub").imageIndex, 2);
  EXPECT_NE(item("notes.txt").imageIndex, item("sub").imageIndex);

  FileListItem& turned = item("turned.jpg");
  s->visit(turned);
  EXPECT_EQ(turned.imageWidth, 480);  // turned by its Exif orientation
  EXPECT_EQ(turned.imageHeight, 640);
  // The turned 480x640 fits the 72x72 cell as 48x64.
  EXPECT_EQ(turned.thumbnailWidth, 48);
  EXPECT_EQ(turned.thumbnailHeight, 64);
  EXPECT_EQ(turned.bitsPerPixel, 24);
  EXPECT_TRUE(turned.kindFlags & kKindExif);
  // The first made thumbnail is appended after the four cells built up front.
  ASSERT_EQ(turned.imageIndex, 4);
  auto cell = s->imageList().at(4);
  EXPECT_EQ(GetColour(cell.get(), 0, 0) & 0xFFFFFF, 0xA0A0A0u);  // the sunken edge
  // A 48-wide picture centred in 72 starts at column 12, so column 10 shows the white back colour.
  EXPECT_EQ(GetColour(cell.get(), 10, 36) & 0xFFFFFF, 0xFFFFFFu);  // left of the 48-wide picture
  const uint32_t centre = GetColour(cell.get(), 36, 36);
  // JPEG is lossy, so red is checked by bounds rather than an exact value.
  EXPECT_GT((centre >> 16) & 0xFF, 0xF0u);
  EXPECT_LT((centre >> 8) & 0xFF, 0x10u);

  FileListItem& half = item("half.png");
  s->visit(half);
  auto halfCell = s->imageList().at(half.imageIndex);
  ASSERT_TRUE(halfCell);
  // 30 x 20 centred at (21, 26): the left half blue, the right half shows the checkerboard.
  EXPECT_EQ(GetColour(halfCell.get(), 22, 27) & 0xFFFFFF, 0x0000FFu);
  // The picture's left edge is at 21; offset 16 falls in the third checker square (white) and
  // offset 24 in the fourth (silver), as with method 0 above.
  EXPECT_EQ(GetColour(halfCell.get(), 21 + 16, 26) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(GetColour(halfCell.get(), 21 + 24, 26) & 0xFFFFFF, 0xC0C0C0u);

  FileListItem& broken = item("broken.jpg");
  // A picture that fails to load gets a new icon cell appended at the current count and counts as
  // failed.
  const int before = s->imageList().count();
  s->visit(broken);
  EXPECT_EQ(broken.imageIndex, before);  // an icon cell of its own
  EXPECT_EQ(s->counts().failed, 1);
}

TEST_F(ThumbnailFolder, SecondVisitReadsTheCache) {
  test::TempDir elsewhere;
  // The cache lives in a separate folder so its file does not join the listing.
  const std::string cachePath = elsewhere.file("Thumbs.db");
  std::vector<FileListItem> first;
  {
    auto s = service();
    s->buildImageList(list, kViewThumbnails);
    ASSERT_TRUE(s->openCacheAt(cachePath));
    for (FileListItem& i : list.items())
      if (i.imageIndex == 0) s->visit(i);
    EXPECT_EQ(s->counts().made, 3);
    EXPECT_EQ(s->counts().stored, 3);
    // The items are copied because list.read below replaces them.
    first = list.items();
  }
  // Rereading resets indexes to placeholders; a fresh service on the same cache file then serves
  // all three from the cache.
  ASSERT_TRUE(list.read(dir.path(), nullptr, false, options));
  auto s = service();
  s->buildImageList(list, kViewThumbnails);
  ASSERT_TRUE(s->openCacheAt(cachePath));
  for (FileListItem& i : list.items())
    if (i.imageIndex == 0) s->visit(i);
  EXPECT_EQ(s->counts().fromCache, 3);
  EXPECT_EQ(s->counts().made, 0);
  for (const FileListItem& a : first) {
    const FileListItem& b = item(a.displayName);
    EXPECT_EQ(a.imageWidth, b.imageWidth) << a.displayName;
    EXPECT_EQ(a.imageHeight, b.imageHeight) << a.displayName;
    EXPECT_EQ(a.thumbnailWidth, b.thumbnailWidth) << a.displayName;
    EXPECT_EQ(a.thumbnailHeight, b.thumbnailHeight) << a.displayName;
    EXPECT_EQ(a.bitsPerPixel, b.bitsPerPixel) << a.displayName;
    EXPECT_EQ(a.kindFlags & (kKindExif | kKindIptc | kKindMoreFrames), b.kindFlags & (kKindExif | kKindIptc | kKindMoreFrames));
  }
  // The transparent thumbnail came back as PNG with its transparency.
  auto halfCell = s->imageList().at(item("half.png").imageIndex);
  // The checkerboard at offset 24 shows the transparency survived the cache.
  EXPECT_EQ(GetColour(halfCell.get(), 21 + 24, 26) & 0xFFFFFF, 0xC0C0C0u);
}

TEST_F(ThumbnailFolder, DetailsViewWithoutCacheReadsHeadersOnly) {
  settings.browser.useThumbnailCache = 0;
  auto s = service();
  // The details view with the cache off fills dimensions from the header alone. It makes no
  // thumbnails and leaves the image list empty.
  s->buildImageList(list, kViewDetails);
  FileListItem& wide = item("wide.bmp");
  s->visit(wide);
  EXPECT_EQ(wide.imageWidth, 200);
  EXPECT_EQ(wide.imageHeight, 100);
  EXPECT_EQ(s->counts().made, 0);
  EXPECT_GT(wide.imageIndex, 0);  // the shell icon index
  EXPECT_EQ(s->imageList().count(), 0);
}

// Background method 2 tiles the browser's own pattern file under a
// transparent thumbnail.
TEST_F(ThumbnailFolder, PatternBackgroundFromTheBrowserSetting) {
  // A uniform 4x4 pattern makes every transparent pixel show 0x123456.
  ASSERT_EQ(test::RunCommand("cd " + dir.path() + " && convert -size 4x4 xc:'#123456' pattern.bmp"), 0);
  settings.browser.transBackMethod = 2;
  settings.browser.transBackFileName = dir.file("pattern.bmp");
  auto s = service();
  s->buildImageList(list, kViewThumbnails);
  FileListItem& half = item("half.png");
  s->visit(half);
  auto cell = s->imageList().at(half.imageIndex);
  ASSERT_TRUE(cell);
  // Column 41 is column 20 of the picture, inside its transparent right half.
  EXPECT_EQ(GetColour(cell.get(), 21 + 20, 30) & 0xFFFFFF, 0x123456u);
  EXPECT_EQ(GetColour(cell.get(), 22, 27) & 0xFFFFFF, 0x0000FFu);
}

// An icon with several sizes: the largest page the screen can show.
TEST_F(ThumbnailFolder, IconTakesItsLargestVariantPage) {
  test::TempDir other;
  // The command also requires icotool to list three entries, so the test stops if the icon lacks
  // three pages.
  ASSERT_EQ(test::RunCommand("cd " + other.path() + " && convert -size 48x48 xc:red -define icon:auto-resize=16,32,48 "
                             "multi.ico && icotool -l multi.ico | grep -c 'width' | grep -q 3"),
            0);
  // The maker is used directly, without the service or a cache.
  ThumbnailMaker maker(ThumbnailSettingsFrom(settings, {72, 72}), codecs.reg.get());
  FileListItem icon;
  icon.fullPath = other.file("multi.ico");
  // Marking the item readable lets make read the file.
  icon.kindFlags = kKindReadable;
  ASSERT_TRUE(maker.make(icon, other.path(), nullptr, false));
  EXPECT_EQ(icon.imageWidth, 48);
  EXPECT_EQ(icon.thumbnailWidth, 48);
  ThumbnailSettings lowDepth = ThumbnailSettingsFrom(settings, {72, 72});
  lowDepth.screenBits = 8;  // no page fits: the first one
  ThumbnailMaker first(lowDepth, codecs.reg.get());
  FileListItem again;
  again.fullPath = icon.fullPath;
  again.kindFlags = kKindReadable;
  ASSERT_TRUE(first.make(again, other.path(), nullptr, false));
  EXPECT_EQ(again.imageWidth, 16);
}

// A picture inside an archive: read out of the member, keyed by the
// archive path with the folder inside it.
TEST_F(ThumbnailFolder, PictureInsideAnArchive) {
  // Zips in/deep/half.png under the member name deep/half.png.
  ASSERT_EQ(test::RunCommand("cd " + dir.path() + " && mkdir -p in/deep && cp half.png in/deep/ && "
                             "python3 -c \"import zipfile; z = zipfile.ZipFile('pack.zip', 'w', zipfile.ZIP_DEFLATED); "
                             "z.write('in/deep/half.png', 'deep/half.png'); z.close()\""),
            0);
  BrowserFileList inside;
  const std::string sub = "deep";
  // Lists the folder deep inside the archive.
  ASSERT_TRUE(inside.read(dir.file("pack.zip"), &sub, false, options));
  EXPECT_EQ(ThumbnailFolderKey(inside), dir.file("pack.zip") + "/deep");
  auto s = service();
  s->buildImageList(inside, kViewThumbnails);
  test::TempDir elsewhere;
  ASSERT_TRUE(s->openCacheAt(elsewhere.file("Thumbs.db")));
  FileListItem* picture = nullptr;
  for (FileListItem& i : inside.items())
    if (i.displayName == "half.png") picture = &i;
  ASSERT_NE(picture, nullptr);
  s->visit(*picture);
  EXPECT_EQ(picture->imageWidth, 30);
  EXPECT_GE(picture->imageIndex, 2);
  EXPECT_EQ(s->counts().stored, 1);
  std::vector<uint8_t> data;
  // The key is the name key, write time, size truncated to 32 bits and the 72x72 cell; the lookup
  // finds it under the archive-plus-folder key.
  const ThumbnailKey key{FileNameKeyOf("half.png"), picture->lastWriteTime, static_cast<uint32_t>(picture->fileSize), 72, 72};
  EXPECT_TRUE(s->cache()->lookup(dir.file("pack.zip") + "/deep", key, &data, nullptr));
}

// The service's hooks driven by the real worker: thumbnails arrive one by
// one, the cache is open while they are made and closed at the end.
TEST_F(ThumbnailFolder, WorkerMakesThumbnailsProgressively) {
  // Setting 3 picks the custom folder, so Thumbs.db is written into the test folder.
  settings.browser.thumbnailDirectory = 3;
  settings.browser.customThumbnailDirectory = dir.path();
  auto s = service();
  s->buildImageList(list, kViewThumbnails);
  BrowserWindowHooks hooks;
  // The two hooks assigned after installHooks are the test's own recorders.
  s->installHooks(hooks);
  bool progress = false;
  std::vector<int> counts;
  hooks.showProgressBar = [&](bool show) { progress = show; };
  // Records the image list size each time a picture is shown, so growth can be checked as sorted.
  hooks.setPicture = [&](FileListItem&, int) { counts.push_back(s->imageList().count()); };
  MessageQueue queue;
  // The queue is bound to this thread before targets and the worker are made.
  queue.bindToCurrentThread();
  std::unique_ptr<BrowserWorker> worker;
  // The window target forwards WorkerStep messages to the worker. It captures the pointer by
  // reference because the worker is created after the target.
  const TargetId window = queue.createTarget([&](Message& m) -> int64_t {
    if (m.id == MsgId(Msg::WorkerStep)) worker->step(m.wparam);
    return 0;
  });
  const TargetId status = queue.createTarget([](Message&) -> int64_t { return 0; });
  worker = std::make_unique<BrowserWorker>(&list, hooks, &queue, window, status);
  worker->start();
  worker->watchFolder();
  EXPECT_TRUE(s->cacheIsOpen());
  // Pumps messages until the progress bar is hidden.
  ASSERT_TRUE(test::WaitUntil([&] { return !progress; }, [&] {
    queue.waitForMessage(100);
    queue.pump();
  }));
  EXPECT_FALSE(s->cacheIsOpen());
  // Every item is shown once with its picture, the list growing as the worker goes.
  ASSERT_EQ(counts.size(), list.items().size());
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end()));
  EXPECT_EQ(s->imageList().count(), 4 + 3 + 1);  // placeholders, two icon cells, three thumbnails, one broken
  EXPECT_EQ(s->counts().stored, 3);
  worker->stop();
  // After stop the cache file must be larger than 12272 bytes.
  EXPECT_TRUE(test::ReadFileBytes(dir.file("Thumbs.db")).size() > 12272u);
  // "Reread" opens the cache for the deletion alone; emptying removes the file.
  EXPECT_EQ(s->deleteFolderEntries(ThumbnailFolderKey(list)), 3);
  EXPECT_FALSE(s->cacheIsOpen());
  EXPECT_TRUE(DeleteThumbnailCacheFile(settings));
  // access returning nonzero means the file no longer exists.
  EXPECT_NE(::access(dir.file("Thumbs.db").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace lmx

namespace lmx {
namespace {

TEST(ThumbnailCachePlace, FolderBySetting) {
  // XDG_CACHE_HOME is saved so it can be restored at the end; HOME is set to its own value or a
  // default.
  const char* oldCache = std::getenv("XDG_CACHE_HOME");
  const std::string keep = oldCache ? oldCache : "";
  ::setenv("XDG_CACHE_HOME", "/c/cache/", 1);
  ::setenv("HOME", std::getenv("HOME") ? std::getenv("HOME") : "/home/u", 1);
  // Mode 0 appends Lumorex to an absolute XDG_CACHE_HOME, without doubling its trailing slash.
  EXPECT_EQ(ThumbnailCacheFolder(0, "", ""), "/c/cache/Lumorex");
  ::setenv("XDG_CACHE_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(ThumbnailCacheFolder(0, "", ""), std::string(std::getenv("HOME")) + "/.cache/Lumorex");
  // Mode 2 uses the given program folder plus Cache; mode 3 uses the custom folder as given.
  EXPECT_EQ(ThumbnailCacheFolder(2, "", "/opt/lumorex/lib/"), "/opt/lumorex/lib/Cache");
  EXPECT_EQ(ThumbnailCacheFolder(3, "/my/thumbs", "/x"), "/my/thumbs");
  EXPECT_EQ(ThumbnailCacheFolder(3, "", "/x"), "");  // an empty custom folder: no cache
  EXPECT_NE(ThumbnailCacheFolder(1, "", "").find("/Lumorex/Cache"), std::string::npos);
  // Restores or removes XDG_CACHE_HOME so later tests see the original environment.
  if (oldCache)
    ::setenv("XDG_CACHE_HOME", keep.c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace
}  // namespace lmx
