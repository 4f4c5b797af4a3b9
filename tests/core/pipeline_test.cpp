// The codec pipeline driven by small test codecs: probing stages, loading
// from blocks, files, names, archive entries and resources, identify, saving
// (and the safety of save to file), option values, the dialog filter,
// custom messages, palette files and the colour-management hooks.
#include "support/memory_profile.h"
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/archive_zip.h"
#include "core/bytereader.h"
#include "core/colour_management.h"
#include "core/output_buffer.h"
#include "core/pipeline.h"
#include "core/source.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// --- test codecs ---
// "Strong": signature "STRG", then width and height (u16le); 24-bit image.
// "Weak": signature "W"; accepts only in the extension stage (flag 0x10).
// "Thrower": its probe always throws.
struct Calls {
  // Each probe call appends the codec's name and the flags it received, refusals included, so a
  // test can compare the whole probing sequence in order. Thrower always records 0, whatever flags
  // it is given.
  std::vector<std::pair<std::string, uint32_t>> probes;  // codec, flags
  // Counts reader calls from both readStrong and readWeak, while readFlags, seen and
  // seenDisplayProfile are written only by readStrong.
  int reads = 0;
  uint32_t readFlags = 0;
  LoadRequest seen{};
  // The display profile text is copied into a std::string so it can still be checked after the
  // load has returned and its own copy is gone.
  std::string seenDisplayProfile;
};
// Shared by every test, so SetUp and the sub-cases that reuse a fixture reset it with Calls{}
// before they count.
Calls g_calls;

// Ignores the flags, so it can accept in the extension stage and in the ordered walk alike; a
// block shorter than 4 bytes, such as the empty one, is refused by has(4) before any byte is read.
int probeStrong(CodecRegistry*, LoadRequest* r, uint32_t flags) {
  g_calls.probes.push_back({"Strong", flags});
  ByteReader br(r->source, r->sourceSize);
  return br.has(4) && std::memcmp(br.take(4), "STRG", 4) == 0;
}
// Stores a copy of the whole request so tests can inspect what the pipeline passed in, then parses
// the 8-byte header: width 0xFFFF gives a custom message, width 0 a bare null, anything else an
// image.
ImageRecord* readStrong(CodecRegistry*, LoadRequest* r, uint32_t flags) {
  ++g_calls.reads;
  g_calls.readFlags = flags;
  g_calls.seen = *r;
  g_calls.seenDisplayProfile = r->colour.displayProfile ? r->colour.displayProfile : "";
  ByteReader br(r->source, r->sourceSize);
  br.skip(4);
  // The "truncated header throws" case, {'S','T','R','G',1}, runs out in the first u16le, and the
  // pipeline reports it as kErrInvalidData.
  const int w = br.u16le(), h = br.u16le();  // throws on a short block
  // Returns null after setting a custom message, which the pipeline keeps as kErrCustom with the
  // text readable through FailureText.
  if (w == 0xFFFF) {
    SetCustomMessage(r, "strong reader refuses");
    return nullptr;
  }
  if (w == 0) return nullptr;  // failure without a code of its own
  // The request's error field is handed to CreateImage and the load flags are passed on unchanged.
  return CreateImage(w, h, 24, &r->error, flags);
}
// Accepts only when kLoadExtensionFirst is among the flags and the first byte is 'W', so it
// answers in the extension stage and always refuses in the ordered walk, where the flag is not
// passed.
int probeWeak(CodecRegistry*, LoadRequest* r, uint32_t flags) {
  g_calls.probes.push_back({"Weak", flags});
  return (flags & kLoadExtensionFirst) && r->sourceSize >= 1 && r->source[0] == 'W';
}
// Builds a 1x1 8-bit image without looking at the source, so a forced Weak codec succeeds even on
// Strong bytes.
ImageRecord* readWeak(CodecRegistry*, LoadRequest* r, uint32_t flags) {
  ++g_calls.reads;
  return CreateImage(1, 1, 8, &r->error, flags);
}
// Records the call before throwing, so the expected probe list shows Thrower in both stages; the
// throw is treated as a refusal and the walk goes on.
int probeThrower(CodecRegistry*, LoadRequest*, uint32_t) {
  g_calls.probes.push_back({"Thrower", 0});
  throw DataError();
}

// Writer: header "STRG", width, height; fails for images wider than 1000.
int g_writes = 0;
// Flags of the most recent writeStrong call, checked after SaveToFile for kSaveToFile.
uint32_t g_writeFlags = 0;
// Sets 0x40 in statusFlags before any branch, so the bit shows up even on the test-only and
// failing paths; the width then selects failure above 1000, success without output at 999, or an
// 8-byte header.
int writeStrong(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  ++g_writes;
  g_writeFlags = flags;
  req->statusFlags |= 0x40;
  // With kSaveTest it reports success and creates no buffer, which is why a test save writes no
  // file.
  if (flags & kSaveTest) return 1;
  if (ImageWidth(image) > 1000) {
    req->output = CreateOutputBuffer(4, 4);  // a half-written buffer the core must free
    return 0;
  }
  if (ImageWidth(image) == 999) return 1;  // "success" without any output
  // Writes "STRG" plus width and height as u16le at the buffer's current position, 8 bytes in all,
  // which is the length SaveToMemory and SaveToFile return.
  OutputBuffer* b = CreateOutputBuffer(4, 4);
  uint8_t head[8] = {'S', 'T', 'R', 'G'};
  PutU16le(head + 4, static_cast<uint16_t>(ImageWidth(image)));
  PutU16le(head + 6, static_cast<uint16_t>(ImageHeight(image)));
  WriteOutputBuffer(b, b->position, head, sizeof head);
  req->output = b;
  return 1;
}

// Lower and upper bounds of the "Level" option; a stored 42 is read back as 9.
const int32_t kLevelRange[2] = {0, 9};
const char* const kKinds[] = {"One", "Two", "Three"};
// Three names, so "Kind" takes indexes 0 to 2; a stored 7 is read back as 1, its default.
const OptionChoices kKindChoices = {3, kKinds};
// Each entry gives the kind, the key name used in the profile, the default value and the kind's
// extra data; with an empty profile the defaults 6, 0, 1 and -3 come back in this order.
const OptionEntry kOptionEntries[] = {
    {kOptionRange, "Level", 6, kLevelRange},
    {kOptionBool, "Interlaced", 0, nullptr},
    {kOptionChoice, "Kind", 1, &kKindChoices},
    {kOptionInt, "HotSpot X", -3, nullptr},
};
// The count of 4 is what ReadOptionValues and WriteOptionValues return for Strong.
const OptionTable kOptions = {4, kOptionEntries};

// Fields are probe, reader, writer, name, extension list, a zero field and the option table. The
// extension list is NUL-separated, and the literal's own terminator closes it with an empty entry.
const CodecDescriptor kWeak = {probeWeak, readWeak, nullptr, "Weak", "TBMP\0RLE\0", 0, nullptr};
const CodecDescriptor kThrower = {probeThrower, readWeak, nullptr, "Thrower", "TBMP\0", 0, nullptr};
// The only descriptor with a writer and an option table, so the save filter lists just Strong and
// only Strong has options.
const CodecDescriptor kStrong = {probeStrong, readStrong, writeStrong, "Strong", "STRG\0TPNG\0", 0, &kOptions};
// No probe, reader or writer: it is never probed, stays out of the open filter, and exists to
// share "RLE" with Weak for the extension lookup.
const CodecDescriptor kUtah = {nullptr, nullptr, nullptr, "Utah", "RLE\0", 0, nullptr};

// Returns the 8-byte block readStrong expects: "STRG", then width and height as u16le.
std::vector<uint8_t> StrongBytes(uint16_t w, uint16_t h) {
  std::vector<uint8_t> b = {'S', 'T', 'R', 'G', 0, 0, 0, 0};
  PutU16le(&b[4], w);
  PutU16le(&b[6], h);
  return b;
}

// Builds a fresh registry for each test, so codecs registered inside a test vanish when TearDown
// deletes it.
class Pipeline : public ::testing::Test {
 protected:
  void SetUp() override {
    reg = new CodecRegistry{};
    // Registration order Weak, Thrower, Strong, Utah is the order of the ordered walk and of the
    // filter lists, and it decides which codec wins a shared extension.
    Register(reg, &kWeak);
    Register(reg, &kThrower);
    Register(reg, &kStrong);
    Register(reg, &kUtah);
    // Lookup ignores case: "weak" and "STRONG" find the descriptors named "Weak" and "Strong".
    weak = FindCodecByName(reg, "weak");
    strong = FindCodecByName(reg, "STRONG");
    g_calls = Calls{};
    g_writes = 0;
    // The archive registry outlives the fixture, so the check keeps repeated SetUp calls from
    // registering the ZIP format a second time; ZIP is needed for archive paths and for the open
    // filter.
    if (!FindByName(ArchiveFormats(), "ZIP Archive")) Register(ArchiveFormats(), &kZipArchiveFormat);
  }
  void TearDown() override { delete reg; }
  // Points the caller's request at the vector without copying, so the bytes must outlive the call;
  // fileName is replaced on each call while other fields such as forcedCodec persist.
  ImageRecord* load(const std::vector<uint8_t>& bytes, const char* name, uint32_t flags, LoadRequest* r) {
    r->source = bytes.data();
    r->sourceSize = static_cast<uint32_t>(bytes.size());
    r->fileName = name;
    return static_cast<ImageRecord*>(LoadFromBlock(reg, r, flags));
  }
  CodecRegistry* reg = nullptr;
  CodecEntry* weak = nullptr;
  CodecEntry* strong = nullptr;
  test::TempDir dir;
};

TEST_F(Pipeline, ExtensionStageFirstThenRegistrationOrder) {
  // A file named x.tbmp holding a "Strong" image: both extension-matched
  // probes refuse (one by throwing), then the ordered walk finds Strong.
  LoadRequest r{};
  // The extension comes from the last path part only, so "some.dir" does not count. "tbmp" matches
  // Weak and Thrower, which are probed with the flag; then every codec with a probe is tried in
  // order with flags 0, and Utah has none.
  ImageRecord* img = load(StrongBytes(3, 2), "/some.dir/x.tbmp", kLoadExtensionFirst, &r);
  ASSERT_TRUE(img);
  EXPECT_EQ(ImageWidth(img), 3);
  EXPECT_EQ(GetSourceCodec(img), strong);
  EXPECT_EQ(r.error, kErrNone);
  const std::vector<std::pair<std::string, uint32_t>> expect = {
      {"Weak", kLoadExtensionFirst}, {"Thrower", 0}, {"Weak", 0}, {"Thrower", 0}, {"Strong", 0}};
  EXPECT_EQ(g_calls.probes, expect);
  FreeImage(img);

  // The weak codec answers only in the extension stage.
  const std::vector<uint8_t> w = {'W', 0};
  g_calls = Calls{};
  // Extension matching ignores case; Weak accepts on the first probe, so exactly one probe is
  // recorded.
  img = load(w, "a.TBMP", kLoadExtensionFirst, &r);
  ASSERT_TRUE(img);
  EXPECT_EQ(GetSourceCodec(img), weak);
  EXPECT_EQ(g_calls.probes.size(), 1u);
  FreeImage(img);
  // "png" matches no codec, so nothing gets the extension flag and the ordered walk refuses the
  // 'W' block.
  EXPECT_EQ(load(w, "a.png", kLoadExtensionFirst, &r), nullptr);
  EXPECT_EQ(r.error, kErrUnsupported);
  EXPECT_EQ(load(w, "a.tbmp", 0, &r), nullptr) << "without flag 0x10 there is no extension stage";
}

TEST_F(Pipeline, IdentifyAndForcedCodec) {
  LoadRequest r{};
  r.resultFlags = 0x77;
  const auto bytes = StrongBytes(5, 5);
  // The comma expression fills source and size before passing &r, and fileName stays null.
  void* entry = LoadFromBlock(reg, (r.source = bytes.data(), r.sourceSize = 8, &r), kLoadIdentify);
  // Identify returns the matching codec entry in place of an image and never calls a reader.
  EXPECT_EQ(entry, strong);
  EXPECT_EQ(g_calls.reads, 0);
  // resultFlags is seeded with a nonzero value beforehand to show that identify clears it.
  EXPECT_EQ(r.resultFlags, 0u);

  // The forced codec is taken without any probe.
  g_calls = Calls{};
  // With kLoadForcedCodec the given entry is used as is, with no probing.
  r.forcedCodec = weak;
  ImageRecord* img = load(bytes, "x", kLoadForcedCodec, &r);
  ASSERT_TRUE(img);
  EXPECT_TRUE(g_calls.probes.empty());
  EXPECT_EQ(GetSourceCodec(img), weak);
  FreeImage(img);
  r.forcedCodec = nullptr;
  // A null forced codec is reported as unsupported; the load does not fall back to probing.
  EXPECT_EQ(load(bytes, "x", kLoadForcedCodec, &r), nullptr);
  EXPECT_EQ(r.error, kErrUnsupported);
}

TEST_F(Pipeline, ReaderFailuresBecomeErrorCodes) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int error;
  };
  // Width 0xFFFF makes readStrong refuse with a custom message.
  std::vector<uint8_t> refused = StrongBytes(0xFFFF, 1);
  const Case cases[] = {
      {"truncated header throws", {'S', 'T', 'R', 'G', 1}, kErrInvalidData},
      {"null without code", StrongBytes(0, 1), kErrUnknown},
      {"custom message kept", refused, kErrCustom},
      {"nobody recognises it", {'?', '?', '?', '?'}, kErrUnsupported},
      {"empty block", {}, kErrUnsupported},
  };
  for (const auto& c : cases) {
    LoadRequest r{};
    // "f.strg" matches Strong's extension, so the STRG blocks reach readStrong in the extension
    // stage; the '?' block and the empty block are refused by every probe.
    EXPECT_EQ(load(c.bytes, "f.strg", kLoadExtensionFirst, &r), nullptr) << c.what;
    EXPECT_EQ(r.error, c.error) << c.what;
  }
  LoadRequest r{};
  // Without the extension flag Strong is found by the ordered walk, and the custom text is still
  // what FailureText returns.
  load(refused, "f", 0, &r);
  EXPECT_STREQ(FailureText(&r), "strong reader refuses");
  // A null request uses a zeroed one of its own.
  EXPECT_EQ(LoadFromBlock(reg, nullptr, 0), nullptr);
}

TEST_F(Pipeline, LoadFromFileAndIdentify) {
  const std::string path = dir.file("pic.tpng");
  ASSERT_TRUE(test::WriteFileBytes(path, StrongBytes(7, 4)));
  LoadRequest r{};
  // kLoadFileTime asks for the file's modification time in r.fileTime, and the reader is called
  // with kLoadMappedFile added to the flags.
  auto* img = static_cast<ImageRecord*>(LoadFromFile(reg, path.c_str(), &r, kLoadFileTime | kLoadExtensionFirst));
  ASSERT_TRUE(img);
  EXPECT_EQ(ImageHeight(img), 4);
  EXPECT_TRUE(g_calls.readFlags & kLoadMappedFile);
  // Compares pointers: the reader sees the caller's path string itself, not a copy.
  EXPECT_EQ(g_calls.seen.fileName, path.c_str());
  struct stat st{};
  ::stat(path.c_str(), &st);
  // The expected value is the stat modification time, seconds and nanoseconds, converted by
  // FileTimeFromUnix.
  EXPECT_EQ(r.fileTime, FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec));
  EXPECT_EQ(r.source, nullptr) << "no pointer to the released block is left behind";
  FreeImage(img);

  EXPECT_EQ(IdentifyFile(reg, path.c_str()), strong);
  // A missing file gives null from identify and kErrFileNotFound from a load.
  EXPECT_EQ(IdentifyFile(reg, dir.file("none.tpng").c_str()), nullptr);
  r = LoadRequest{};
  EXPECT_EQ(LoadFromFile(reg, dir.file("none.tpng").c_str(), &r, 0), nullptr);
  EXPECT_EQ(r.error, kErrFileNotFound);
}

TEST_F(Pipeline, LoadByNameMemoryNamesAndArchives) {
  const auto bytes = StrongBytes(9, 9);
  // The returned name stands for the 8-byte block; LoadByName resolves it only while it is
  // registered, and ForgetMemorySourceName removes it.
  const std::string name = MakeMemorySourceName(bytes.data(), 8);
  LoadRequest r{};
  auto* img = static_cast<ImageRecord*>(LoadByName(reg, name.c_str(), &r, 0));
  ASSERT_TRUE(img);
  EXPECT_EQ(ImageWidth(img), 9);
  FreeImage(img);
  ForgetMemorySourceName(bytes.data());
  // The same text once the block is no longer named, or a crafted one, is a
  // path that does not exist.
  for (const std::string& crafted : {name, std::string("mem:00A10000,1024")}) {
    r = LoadRequest{};
    EXPECT_EQ(LoadByName(reg, crafted.c_str(), &r, 0), nullptr);
    EXPECT_EQ(r.error, kErrFileNotFound);
  }

  // The test archive is made by Python's zipfile module, so the archive part is skipped where
  // python3 is not installed.
  if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
  const std::string zip = dir.file("set.zip");
  // Writes two deflated entries: "Sub/PIC.TPNG" with a full header for an 11x2 image, and
  // "bad.tpng" cut after the first byte of the width.
  const std::string script = "import zipfile\nz = zipfile.ZipFile('" + zip +
                             "', 'w', zipfile.ZIP_DEFLATED)\n"
                             "z.writestr('Sub/PIC.TPNG', b'STRG\\x0b\\x00\\x02\\x00')\n"
                             "z.writestr('bad.tpng', b'STRG\\x01')\nz.close()\n";
  ASSERT_TRUE(test::WriteFileBytes(zip + ".py", std::vector<uint8_t>(script.begin(), script.end())));
  ASSERT_EQ(test::RunCommand("python3 '" + zip + ".py'"), 0);

  // A path through the archive file into an entry; "sub/pic.tpng" finds the entry stored as
  // "Sub/PIC.TPNG", so entry names are matched without regard to case.
  const std::string entry = zip + "/sub/pic.tpng";
  r = LoadRequest{};
  img = static_cast<ImageRecord*>(LoadByName(reg, entry.c_str(), &r, kLoadExtensionFirst | kLoadFileTime));
  ASSERT_TRUE(img);
  EXPECT_EQ(ImageWidth(img), 11);
  EXPECT_EQ(std::string(g_calls.seen.fileName), entry) << "the full archive path is the file name";
  // With kLoadFileTime a nonzero time is reported for the archive entry as well.
  EXPECT_NE(r.fileTime, 0u);
  FreeImage(img);
  // Identify through an archive path works with a null request.
  EXPECT_EQ(static_cast<const CodecEntry*>(LoadByName(reg, entry.c_str(), nullptr, kLoadIdentify)), strong);

  struct Case {
    std::string name;
    int error;
  };
  const Case failing[] = {
      {zip + "/missing.tpng", kErrFileNotFound},  // the error of the direct load stays
      {zip + "/bad.tpng", kErrInvalidData},       // entry found, reader throws
  };
  for (const auto& c : failing) {
    r = LoadRequest{};
    EXPECT_EQ(LoadByName(reg, c.name.c_str(), &r, 0), nullptr) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
  }
}

TEST_F(Pipeline, LoadFromResource) {
  static const std::vector<uint8_t> bytes = StrongBytes(2, 3);
  ASSERT_TRUE(RegisterResource(nullptr, "TESTPIC", "STRG", bytes.data(), 8));
  LoadRequest r{};
  // Found with "testpic" and "strg" although registered as "TESTPIC" and "STRG", so resource names
  // match without regard to case.
  auto* img = static_cast<ImageRecord*>(LoadFromResource(reg, nullptr, "testpic", "strg", &r, 0));
  ASSERT_TRUE(img);
  EXPECT_EQ(ImageHeight(img), 3);
  FreeImage(img);
  // An unknown resource name is reported as kErrFileNotFound.
  EXPECT_EQ(LoadFromResource(reg, nullptr, "nothing", "STRG", &r, 0), nullptr);
  EXPECT_EQ(r.error, kErrFileNotFound);
}

int g_wrapperCalls = 0;
uint32_t g_wrapperFlags = 0;
// Counts calls, keeps the flags and passes the request on to req->codecWriter, which the pipeline
// fills with the codec's own writer.
int wrapper(CodecRegistry* reg, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  ++g_wrapperCalls;
  g_wrapperFlags = flags;
  return req->codecWriter(reg, image, req, flags);
}

TEST_F(Pipeline, SaveToMemoryAndWrapper) {
  ImageRecord* img = CreateImage(12, 5, 24, nullptr, 0);
  SaveRequest s{};
  s.formatName = "strong";
  // Format names match without regard to case; the return value is the 8 bytes written.
  EXPECT_EQ(SaveToMemory(reg, img, &s, 0), 8u);
  ASSERT_TRUE(s.output);
  EXPECT_EQ(0, std::memcmp(s.output->start, "STRG", 4));
  // After the save the request holds the codec's writer, and the writer's 0x40 bit is still in
  // statusFlags.
  EXPECT_EQ(s.codecWriter, strong->write);
  EXPECT_EQ(s.statusFlags, 0x40u);
  FreeOutputBuffer(s.output);

  s = SaveRequest{};
  s.formatName = "Strong";
  s.wrapperWriter = wrapper;
  g_wrapperCalls = 0;
  // With wrapperWriter set, the pipeline calls the wrapper instead of the codec and adds
  // kSaveWrapper to the flags; the wrapper then reaches writeStrong.
  EXPECT_EQ(SaveToMemory(reg, img, &s, kSaveOptions), 8u);
  EXPECT_EQ(g_wrapperCalls, 1);
  EXPECT_EQ(g_wrapperFlags, kSaveOptions | kSaveWrapper);
  FreeOutputBuffer(s.output);

  // Weak has no writer, "Nothing" names no codec and a null name names none, so all three are
  // unsupported.
  for (const char* format : {"Weak", "Nothing", static_cast<const char*>(nullptr)}) {
    s = SaveRequest{};
    s.formatName = format;
    EXPECT_EQ(SaveToMemory(reg, img, &s, 0), 0u);
    EXPECT_EQ(s.error, kErrUnsupported);
  }
  FreeImage(img);
}

TEST_F(Pipeline, SaveToFileReplacesOnlyOnSuccess) {
  const std::string target = dir.file("out.strg");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  ASSERT_TRUE(test::WriteFileBytes(target, old));
  ::chmod(target.c_str(), 0640);

  // Width 1200 makes writeStrong fail with a half-written buffer, width 999 makes it succeed
  // without output, and the 12x5 image writes normally.
  ImageRecord* good = CreateImage(12, 5, 24, nullptr, 0);
  ImageRecord* failing = CreateImage(1200, 1, 24, nullptr, 0);
  ImageRecord* empty = CreateImage(999, 1, 24, nullptr, 0);
  struct Case {
    const char* what;
    ImageRecord* image;
    std::string path;
    uint32_t flags;
    int error;
  };
  // Each failure must leave no buffer in s.output and the old file untouched; a missing folder and
  // a target that is itself a folder both give kErrWrite.
  const Case failures[] = {
      {"writer fails", failing, target, 0, kErrUnknown},
      {"success without output", empty, target, 0, kErrInvalidData},
      {"missing folder", good, dir.file("no/such/dir.strg"), 0, kErrWrite},
      {"target is a folder", good, dir.path(), 0, kErrWrite},
  };
  for (const auto& c : failures) {
    SaveRequest s{};
    s.formatName = "Strong";
    EXPECT_EQ(SaveToFile(reg, c.image, c.path.c_str(), &s, c.flags), 0u) << c.what;
    EXPECT_EQ(s.error, c.error) << c.what;
    EXPECT_EQ(s.output, nullptr) << c.what;
    EXPECT_EQ(test::ReadFileBytes(target), old) << c.what;
  }
  // A test call produces nothing.
  SaveRequest s{};
  s.formatName = "Strong";
  // A test save returns 0 bytes with no error and does not touch the target.
  EXPECT_EQ(SaveToFile(reg, good, target.c_str(), &s, kSaveTest), 0u);
  EXPECT_EQ(s.error, kErrNone);
  EXPECT_EQ(test::ReadFileBytes(target), old);

  s = SaveRequest{};
  s.formatName = "Strong";
  // The writer is called with kSaveToFile, and s.fileName is the caller's path pointer itself.
  EXPECT_EQ(SaveToFile(reg, good, target.c_str(), &s, 0), 8u);
  EXPECT_TRUE(g_writeFlags & kSaveToFile);
  EXPECT_EQ(s.fileName, target.c_str());
  EXPECT_EQ(test::ReadFileBytes(target), StrongBytes(12, 5));
  struct stat st{};
  ::stat(target.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the replaced file's permissions are kept";
  // The round trip loads, and no temporary file is left behind.
  EXPECT_EQ(IdentifyFile(reg, target.c_str()), strong);
  int files = 0;
  // Only the target file is in the folder, so no temporary file is left over from the failures or
  // from the replacement.
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
  FreeImage(good);
  FreeImage(failing);
  FreeImage(empty);
}

// A writer in the shape of the real ones: it fills the buffer it is given
// (or makes one), row by row, then seeks back to patch its header.  Pictures
// of height 13 fail after writing most of their rows.
bool g_streamGotBuffer = false;
// Uses the buffer it is given, or makes one, then writes an 8-byte placeholder, h rows of w bytes
// and a checksum header written over the placeholder.
int writeStream(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  if (flags & kSaveTest) return 1;
  // Records whether the pipeline supplied a buffer: SaveToMemory does not, SaveToFile does.
  g_streamGotBuffer = req->output != nullptr;
  if (!req->output) req->output = CreateOutputBuffer(1024, 1024);
  OutputBuffer* b = req->output;
  const uint8_t placeholder[8] = {};
  if (!WriteOutputBuffer(b, b->position, placeholder, sizeof placeholder)) return 0;
  const int w = ImageWidth(image), h = ImageHeight(image);
  std::vector<uint8_t> row(static_cast<size_t>(w));
  uint32_t sum = 0;
  for (int y = 0; y < h; ++y) {
    // A height of 13 fails at row 10, after ten rows have already gone to the output.
    if (h == 13 && y == 10) return 0;
    for (int x = 0; x < w; ++x) row[x] = static_cast<uint8_t>(x * 7 + y * 13 + (x >> 8));
    // The checksum folds every row byte in as sum * 31 + v and wraps modulo 2^32 in uint32_t.
    for (uint8_t v : row) sum = sum * 31 + v;
    if (!WriteOutputBuffer(b, b->position, row.data(), row.size())) return 0;
  }
  // Goes back to offset 0 so the real header overwrites the placeholder; success depends on the
  // final seek as well.
  if (SeekOutputBuffer(b, 0, 0) != 0) return 0;
  uint8_t head[8] = {'S', 'T', 'R', 'M'};
  PutU32le(head + 4, sum);
  WriteOutputBuffer(b, b->position, head, sizeof head);
  return SeekOutputBuffer(b, 0, 2) == 0;
}
// Has a writer only, so it can be saved but never probed or loaded.
const CodecDescriptor kStream = {nullptr, nullptr, writeStream, "Stream", "STRM\0", 0, nullptr};

// Outputs of many megabytes go through the temporary file as they are
// written: the file holds exactly what a save to memory produces, seeks and
// patches included, and a writer failing half-way leaves the old file.
TEST_F(Pipeline, SaveToFileStreamsLargeOutputs) {
  Register(reg, &kStream);
  const std::string target = dir.file("big.strm");
  const std::vector<uint8_t> old = {'o', 'l', 'd'};
  ASSERT_TRUE(test::WriteFileBytes(target, old));
  // 1 MiB rows with height 13: about 10 MiB are written before the failure, and the old file must
  // survive it.
  ImageRecord* failing = CreateImage(1 << 20, 13, 8, nullptr, 0);
  SaveRequest s{};
  s.formatName = "Stream";
  EXPECT_EQ(SaveToFile(reg, failing, target.c_str(), &s, 0), 0u);
  EXPECT_NE(s.error, kErrNone);
  EXPECT_EQ(test::ReadFileBytes(target), old);

  // 9 rows of 1 MiB plus the 8-byte header make 9,437,192 bytes.
  ImageRecord* big = CreateImage(1 << 20, 9, 8, nullptr, 0);  // 9 MB: several growth steps
  s = SaveRequest{};
  s.formatName = "Stream";
  // The save to memory is the reference output that the file save must reproduce byte for byte.
  ASSERT_GT(SaveToMemory(reg, big, &s, 0), 0u);
  const std::vector<uint8_t> expected(s.output->start, s.output->start + OutputBufferSize(s.output));
  FreeOutputBuffer(s.output);
  EXPECT_FALSE(g_streamGotBuffer);

  s = SaveRequest{};
  s.formatName = "Stream";
  // The file save returns the same size, hands its own buffer to the writer and leaves s.output
  // null afterwards.
  EXPECT_EQ(SaveToFile(reg, big, target.c_str(), &s, 0), expected.size());
  EXPECT_TRUE(g_streamGotBuffer) << "the file-backed buffer was handed to the writer";
  EXPECT_EQ(s.output, nullptr);
  EXPECT_TRUE(test::ReadFileBytes(target) == expected);
  int files = 0;
  for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1) << "no temporary file is left behind";
  FreeImage(big);
  FreeImage(failing);
}

TEST(SafeWrite, RefusesFourGigabytesAndMore) {
  test::TempDir dir;
  const uint8_t byte = 0;
  // A length of 1 << 32 bytes is refused with kErrSize before any file is created.
  EXPECT_EQ(WriteFileSafely(dir.file("x").c_str(), &byte, uint64_t(1) << 32), kErrSize);
  EXPECT_FALSE(std::filesystem::exists(dir.file("x")));
  // A single byte is written normally, so the limit applies to the size alone.
  EXPECT_EQ(WriteFileSafely(dir.file("x").c_str(), &byte, 1), kErrNone);
}

// Saving over a symbolic link replaces the file it points to (through a
// temporary file beside that file) and keeps the link itself; the old
// permissions stay.
TEST(SafeWrite, WritesThroughSymbolicLinks) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.file("real"));
  const std::string target = dir.file("real/picture.bin");
  ASSERT_TRUE(test::WriteFileBytes(target, {1, 2, 3}));
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  const std::string link = dir.file("link.bin");
  // The link is relative to its own folder, so it has to be resolved from there, not from the
  // working directory.
  std::filesystem::create_symlink("real/picture.bin", link);  // relative, as users make them
  const uint8_t bytes[] = {9, 8, 7, 6};
  // Writing through the link leaves the link in place, replaces the real file's content and keeps
  // its 0640 mode.
  ASSERT_EQ(WriteFileSafely(link.c_str(), bytes, sizeof bytes), kErrNone);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ReadFileBytes(target), (std::vector<uint8_t>{9, 8, 7, 6}));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int files = 0;
  // Counts only the files in "real", where the temporary file would be created next to the target.
  for (auto& e : std::filesystem::directory_iterator(dir.file("real"))) files += e.is_regular_file();
  EXPECT_EQ(files, 1);  // no temporary file left behind
}

using test::MemoryProfile;

TEST_F(Pipeline, OptionValues) {
  MemoryProfile p;
  int32_t v[kMaxOptionValues];
  // Fills every slot with 99 so the test can see which slots the read writes.
  std::fill(v, v + kMaxOptionValues, 99);
  // Returns the number of options, gives the four defaults and clears the other slots, as slots 4
  // and 15 show.
  EXPECT_EQ(ReadOptionValues(strong, v, p), 4);
  EXPECT_EQ((std::vector<int32_t>(v, v + 5)), (std::vector<int32_t>{6, 0, 1, -3, 0}));
  EXPECT_EQ(v[15], 0);

  const int32_t set[kMaxOptionValues] = {9, 1, 2, 40};
  // Each value is stored under the codec's name as section and the option name as key, written as
  // text.
  EXPECT_EQ(WriteOptionValues(strong, set, p), 4);
  EXPECT_EQ(p.getString("Strong", "Level", ""), "9");
  EXPECT_EQ(p.getString("Strong", "HotSpot X", ""), "40");
  ReadOptionValues(strong, v, p);
  EXPECT_EQ((std::vector<int32_t>(v, v + 4)), (std::vector<int32_t>{9, 1, 2, 40}));

  // Hand-edited values outside the range or the choice list are kept inside.
  p.setInt("Strong", "Level", 42);
  p.setInt("Strong", "Kind", 7);
  ReadOptionValues(strong, v, p);
  EXPECT_EQ(v[0], 9);
  EXPECT_EQ(v[2], 1);
  // Weak has no option table, so it reports 0 options.
  EXPECT_EQ(ReadOptionValues(weak, v, p), 0);
}

TEST_F(Pipeline, DialogFilter) {
  DialogFilter f;
  // Only codecs with a writer enter the save filter; each item is "name (patterns)" and
  // "patterns", NUL-separated, with one extra NUL at the end. The explicit length keeps the
  // embedded NULs.
  EXPECT_EQ(BuildDialogFilter(reg, &f, kFilterSave, nullptr), 1);
  EXPECT_EQ(f.text, std::string("Strong (*.STRG;*.TPNG)\0*.STRG;*.TPNG\0\0", 38));
  ASSERT_EQ(f.items.size(), 1u);
  EXPECT_EQ(DialogFilterSelection(f, 0).codec, strong);

  // Open: readable codecs plus archive formats, the "all" pairs around them.
  EXPECT_EQ(BuildDialogFilter(reg, &f, kFilterOpen, nullptr), 4);
  const std::string expect = std::string("All supported files\0", 20) +
                             std::string("*.TBMP;*.RLE;*.TBMP;*.STRG;*.TPNG;*.ZIP;*.CBZ\0", 46) +
                             std::string("Weak (*.TBMP;*.RLE)\0*.TBMP;*.RLE\0", 33) +
                             std::string("Thrower (*.TBMP)\0*.TBMP\0", 24) +
                             std::string("Strong (*.STRG;*.TPNG)\0*.STRG;*.TPNG\0", 37) +
                             std::string("ZIP Archive (*.ZIP;*.CBZ)\0*.ZIP;*.CBZ\0", 38) +
                             std::string("All files\0*.*\0\0", 15);
  EXPECT_EQ(f.text, expect);
  // Selection indexes count filter pairs: 0 is "All supported files" with no codec, 3 is Strong, 4
  // is the ZIP archive, and 9 is past the end.
  EXPECT_EQ(DialogFilterSelection(f, 0).codec, nullptr);
  EXPECT_EQ(DialogFilterSelection(f, 3).codec, strong);
  EXPECT_NE(DialogFilterSelection(f, 4).archive, nullptr);
  EXPECT_EQ(DialogFilterSelection(f, 9).codec, nullptr);

  // Naming one codec leaves only its pair and "All files", with no "All supported files" entry.
  EXPECT_EQ(BuildDialogFilter(reg, &f, kFilterOpen, "weak"), 1);
  EXPECT_EQ(f.text, std::string("Weak (*.TBMP;*.RLE)\0*.TBMP;*.RLE\0All files\0*.*\0\0", 48));
}

TEST_F(Pipeline, LookupByExtension) {
  // "RLE" is listed by Weak before Utah: registration order decides.
  EXPECT_EQ(FindCodecByExtension(reg, "rle"), weak);
  EXPECT_EQ(FindCodecByExtension(reg, "TPNG"), strong);
  EXPECT_EQ(FindCodecByExtension(reg, "xyz"), nullptr);
  char buf[8];
  // Returns the full length of the extension at the index even when the buffer is smaller; with
  // size 3 the copy is cut to "ST" and NUL-terminated, and an index past the list returns 0.
  EXPECT_EQ(CodecExtensionAt(strong, buf, sizeof buf, 1), 4);
  EXPECT_STREQ(buf, "TPNG");
  EXPECT_EQ(CodecExtensionAt(strong, buf, sizeof buf, 2), 0);
  EXPECT_EQ(CodecExtensionAt(strong, buf, 3, 0), 4);
  EXPECT_STREQ(buf, "ST");
  // The extension is taken from the last path part only, after its last dot; a trailing dot gives
  // an empty one.
  EXPECT_EQ(FileExtension("/a.b/c"), "");
  EXPECT_EQ(FileExtension("c.tar.gz"), "gz");
  EXPECT_EQ(FileExtension("c."), "");
}

TEST(CustomMessage, CutTo255AndReadOnlyWhileCode14) {
  LoadRequest r{};
  // Empty text sets nothing: it returns 0 and the error stays kErrNone.
  EXPECT_EQ(SetCustomMessage(&r, ""), 0);
  EXPECT_EQ(r.error, kErrNone);
  const std::string longText(300, 'x');
  // 300 characters are cut to 255, the length returned, and the error becomes kErrCustom.
  EXPECT_EQ(SetCustomMessage(&r, longText.c_str()), 255);
  EXPECT_EQ(r.error, kErrCustom);
  EXPECT_EQ(std::string(GetCustomMessage(&r)), std::string(255, 'x'));
  // The message can be read only while the error is kErrCustom; with another code GetCustomMessage
  // gives null and FailureText the standard text.
  r.error = kErrInvalidData;
  EXPECT_EQ(GetCustomMessage(&r), nullptr);
  EXPECT_STREQ(FailureText(&r), "Invalid data");
  SaveRequest s{};
  // The same call works on a save request and returns the stored length, 9 here.
  EXPECT_EQ(SetCustomMessage(&s, "disk full"), 9);
  EXPECT_STREQ(FailureText(&s), "disk full");
}

// --- palette files ---
PaletteObject* readPal(PaletteCodecRegistry*, PaletteLoadRequest* r, uint32_t) {
  // Every read is bounds-checked; reading past the block throws, which the palette pipeline
  // reports as kErrInvalidData.
  ByteReader br(r->source, r->sourceSize);
  if (br.u32be() != 0x50414C31) return nullptr;  // "PAL1"
  // The count is a single byte, at most 255, so it always fits in the 256 entries below.
  const uint32_t n = br.u8();
  PaletteEntry e[256] = {};
  for (uint32_t i = 0; i < n; ++i) e[i] = {br.u8(), br.u8(), br.u8(), 0};
  return CreatePaletteObject(e, n);
}
// Accepts any block of at least 4 bytes starting with "PAL1", whatever the flags.
int probePal(PaletteCodecRegistry*, PaletteLoadRequest* r, uint32_t) {
  return r->sourceSize >= 4 && std::memcmp(r->source, "PAL1", 4) == 0;
}
// Output is 4 signature bytes, one count byte and three bytes per colour: 4 + 1 + 2 * 3 = 11 bytes
// for two colours. Each write returns the position for the next one.
int writePal(PaletteCodecRegistry*, const PaletteObject* p, PaletteSaveRequest* req, uint32_t) {
  OutputBuffer* b = CreateOutputBuffer(0, 64);
  uint8_t* at = WriteOutputBuffer(b, b->position, "PAL1", 4);
  at = WriteOutputByte(b, at, static_cast<uint8_t>(p->count));
  for (uint32_t i = 0; i < p->count; ++i) {
    const uint8_t rgb[3] = {p->entries[i].red, p->entries[i].green, p->entries[i].blue};
    at = WriteOutputBuffer(b, at, rgb, 3);
  }
  req->output = b;
  return 1;
}

TEST(PalettePipeline, SaveAndLoadThroughTheRegistry) {
  auto* reg = new PaletteCodecRegistry{};
  const PaletteCodecDescriptor d = {probePal, readPal, writePal, "Test Palette", "TPAL\0"};
  // The returned entry is what the loaded palette names as its codec.
  PaletteCodecEntry* entry = Register(reg, &d);
  test::TempDir dir;
  const PaletteEntry colours[2] = {{10, 20, 30, 0}, {40, 50, 60, 0}};
  PaletteObject* p = CreatePaletteObject(colours, 2);
  PaletteSaveRequest s{};
  // The lowercase name finds "Test Palette", so palette format names match without regard to case.
  s.formatName = "test palette";
  EXPECT_EQ(SavePaletteFile(reg, p, dir.file("a.tpal").c_str(), &s, 0), 11u);
  PaletteLoadRequest r{};
  PaletteObject* back = LoadPaletteFile(reg, dir.file("a.tpal").c_str(), &r, kPaletteExtensionFirst);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->count, 2u);
  EXPECT_EQ(back->entries[1].green, 50);
  EXPECT_EQ(back->codec, entry);
  FreePaletteObject(back);
  // Truncated file: the reader's bounds violation is "Invalid data".
  test::WriteFileBytes(dir.file("b.tpal"), {'P', 'A', 'L', '1', 5, 1});
  EXPECT_EQ(LoadPaletteFile(reg, dir.file("b.tpal").c_str(), &r, 0), nullptr);
  EXPECT_EQ(r.error, kErrInvalidData);
  s = PaletteSaveRequest{};
  s.formatName = "other";
  // A name no palette codec has is reported as unsupported, with 0 bytes written.
  EXPECT_EQ(SavePaletteFile(reg, p, dir.file("c.tpal").c_str(), &s, 0), 0u);
  EXPECT_EQ(s.error, kErrUnsupported);
  FreePaletteObject(p);
  delete reg;
}

// --- colour management ---
std::vector<std::string> g_info;
// Records each information call as "index:text" and returns 1.
int collectInfo(CmsInfo* info) {
  g_info.push_back(std::to_string(info->index) + ":" + info->text);
  return 1;
}

// Asks lcms for the size with a null buffer first, then saves into a vector of that size; it
// closes the profile, so the handle passed in cannot be used afterwards.
std::vector<uint8_t> ProfileBytes(cmsHPROFILE h) {
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  std::vector<uint8_t> out(n);
  cmsSaveProfileToMem(h, out.data(), &n);
  cmsCloseProfile(h);
  return out;
}

TEST(ColourManagement, PrepareApplyRelease) {
  ColourManagementSettings settings;
  settings.enabled = 1;
  settings.defaultInput = 1;
  settings.method = 1;
  ColourManagementRequest req{};
  // defaultInput 1 selects the built-in ":sRGB" source, no display profile is set, and method 1
  // becomes intent 1.
  FillColourManagementRequest(&req, settings);
  EXPECT_STREQ(req.defaultSourceProfile, ":sRGB");
  EXPECT_EQ(req.displayProfile, nullptr);
  EXPECT_EQ(req.intent, 1);
  req.information = collectInfo;

  // No embedded profile: the default source profile; sRGB to sRGB keeps colours.
  ASSERT_EQ(req.prepare(&req, nullptr, 0, kCmsBgra8, kCmsBgra8), 1);
  const uint8_t in[8] = {10, 100, 200, 77, 255, 0, 0, 3};
  uint8_t out[8] = {};
  // Two 4-byte pixels; colour values may differ by 1 after the conversion, while the alpha byte is
  // copied exactly.
  EXPECT_EQ(req.apply(&req, in, out, 2), 1);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(out[i], in[i], 1) << i;
  EXPECT_EQ(out[3], 77) << "alpha is copied";
  // release clears the transform, and the default profile produced no information calls.
  req.release(&req);
  EXPECT_EQ(req.transform, nullptr);
  EXPECT_TRUE(g_info.empty());

  // An embedded profile reports its four information texts.
  const auto embedded = ProfileBytes(cmsCreate_sRGBProfile());
  // An embedded profile triggers four information calls, the first with index 0 and a nonempty
  // text.
  ASSERT_EQ(req.prepare(&req, embedded.data(), static_cast<uint32_t>(embedded.size()), kCmsBgr8, kCmsBgr8), 1);
  ASSERT_EQ(g_info.size(), 4u);
  EXPECT_EQ(g_info[0].rfind("0:", 0), 0u);
  EXPECT_GT(g_info[0].size(), 2u) << "the description text";
  req.release(&req);

  // A scanner profile makes no transform; neither does garbage or a
  // profile whose colour space does not fit the pixels.
  cmsHPROFILE scanner = cmsCreate_sRGBProfile();
  // The same sRGB data marked as an input device class makes prepare return 0.
  cmsSetDeviceClass(scanner, cmsSigInputClass);
  const auto scnr = ProfileBytes(scanner);
  EXPECT_EQ(req.prepare(&req, scnr.data(), static_cast<uint32_t>(scnr.size()), kCmsBgr8, kCmsBgr8), 0);
  const uint8_t junk[64] = {1, 2, 3};
  // Data that does not parse as a profile also gives 0.
  EXPECT_EQ(req.prepare(&req, junk, sizeof junk, kCmsBgr8, kCmsBgr8), 0);
  // An RGB profile does not fit CMYK input pixels, so no transform is made.
  EXPECT_EQ(req.prepare(&req, embedded.data(), static_cast<uint32_t>(embedded.size()), kCmsCmyk8, kCmsBgr8), 0);
  EXPECT_EQ(req.transform, nullptr);
  // Without any source profile there is nothing to convert from.
  req.defaultSourceProfile = nullptr;
  // With no embedded and no default profile prepare fails, and apply then returns 0.
  EXPECT_EQ(req.prepare(&req, nullptr, 0, kCmsBgr8, kCmsBgr8), 0);
  EXPECT_EQ(req.apply(&req, in, out, 1), 0);
}

TEST(ColourManagement, SettingsAndLoadByName) {
  MemoryProfile p;
  // Value 2 selects the file name as the default input profile and value 1 selects the output
  // file; no key enables colour management, which is on when the key is absent.
  p.setInt("ColorManagement", "DefaultInputICCProfile", 2);
  p.setString("ColorManagement", "DefaultInputICCProfileFileName", "/x/in.icc");
  p.setInt("ColorManagement", "OutputICCProfile", 1);
  p.setString("ColorManagement", "OutputICCProfileFileName", "/x/out.icc");
  p.setInt("ColorManagement", "TransformationMethod", 3);
  const ColourManagementSettings s = ReadColourManagementSettings(p);
  EXPECT_EQ(s.enabled, 1) << "on by default";
  ColourManagementRequest req{};
  FillColourManagementRequest(&req, s);
  EXPECT_STREQ(req.defaultSourceProfile, "/x/in.icc");
  EXPECT_STREQ(req.displayProfile, "/x/out.icc");
  // TransformationMethod 3 becomes intent 3.
  EXPECT_EQ(req.intent, 3);

  // Load by name hands the hooks to the reader with flag 0x2000.
  auto* reg = new CodecRegistry{};
  Register(reg, &kStrong);
  // The settings are process-wide and are reset right after the load, before any ASSERT can return
  // early and leave them set for later tests.
  SetColourManagementSettings(s);
  const auto bytes = StrongBytes(1, 1);
  const std::string name = MakeMemorySourceName(bytes.data(), 8);
  LoadRequest r{};
  g_calls = Calls{};
  auto* img = static_cast<ImageRecord*>(LoadByName(reg, name.c_str(), &r, 0));
  SetColourManagementSettings(ColourManagementSettings{});
  ASSERT_TRUE(img);
  // LoadByName adds kLoadColourManagement to the reader's flags and fills in CmsPrepare as the
  // prepare hook.
  EXPECT_TRUE(g_calls.readFlags & kLoadColourManagement);
  EXPECT_EQ(g_calls.seen.colour.prepare, CmsPrepare);
  EXPECT_EQ(g_calls.seenDisplayProfile, "/x/out.icc");
  // The reader saw the output profile name, but the caller's request gets no display profile
  // pointer back.
  EXPECT_EQ(r.colour.displayProfile, nullptr) << "no pointer into the load's own copy survives it";
  FreeImage(img);
  ForgetMemorySourceName(bytes.data());
  delete reg;
}

}  // namespace
}  // namespace lmx
