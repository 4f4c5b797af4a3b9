// Archive paths and the "ZIP Archive" format: walking, extracting, matching
// entry names, reading from a named memory block, and hostile archives.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/archive.h"
#include "core/archive_zip.h"
#include "core/bytereader.h"
#include "core/source.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// Builds a ZIP with Python's zipfile: entries "name=content" (content
// repeated `repeat` times), deflated unless the name ends in ".raw".
bool MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
             int repeat = 1) {
  // Path, names and content go into single-quoted Python literals, and content is written as a
  // bytes literal, so none of them may contain a single quote and content must be ASCII.
  std::string script = "import zipfile\nz = zipfile.ZipFile('" + path + "', 'w')\n";
  for (const auto& [name, content] : entries) {
    // The name must be longer than four characters, so "notes.raw" (9) is stored while a bare
    // ".raw" would be deflated.
    const bool raw = name.size() > 4 && name.compare(name.size() - 4, 4, ".raw") == 0;
    // Every entry gets the same fixed timestamp, which the walk test rebuilds through mktime.
    script += "i = zipfile.ZipInfo('" + name + "', date_time=(2021, 6, 15, 13, 45, 30))\n";
    script += std::string("i.compress_type = zipfile.") + (raw ? "ZIP_STORED" : "ZIP_DEFLATED") + "\n";
    // Python's bytes repetition lets big.zip hold 26 x 200 = 5200 bytes from one short literal.
    script += "z.writestr(i, b'" + content + "' * " + std::to_string(repeat) + ")\n";
  }
  script += "z.close()\n";
  const std::string py = path + ".py";
  if (!test::WriteFileBytes(py, std::vector<uint8_t>(script.begin(), script.end()))) return false;
  // Success means python3 exited with status 0; the generated .py file stays in the temp folder.
  return test::RunCommand("python3 '" + py + "'") == 0;
}

class ZipArchive : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registering only when the lookup fails keeps the format from being added twice across tests
    // in one process.
    if (!FindByName(ArchiveFormats(), "ZIP Archive")) Register(ArchiveFormats(), &kZipArchiveFormat);
    if (!test::HaveProgram("python3")) GTEST_SKIP() << "python3 missing";
    zip = dir.file("set.zip");
    // Three entries: a 7-byte deflated one in a subfolder, an 11-byte stored one and an empty
    // deflated one.
    ASSERT_TRUE(MakeZip(zip, {{"B/C.PNG", "picture"}, {"notes.raw", "stored text"}, {"empty.txt", ""}}));
  }
  test::TempDir dir;
  std::string zip;
};

TEST_F(ZipArchive, WalksEntriesWithSizesTimesAndNames) {
  ArchiveHandle* h = OpenArchive(zip.c_str(), 0);
  ASSERT_TRUE(h);
  EXPECT_STREQ(h->format->name, "ZIP Archive");
  std::tm tm{};
  // The fields repeat MakeZip's date_time tuple using struct tm offsets: years since 1900 and a
  // zero-based month.
  tm.tm_year = 121, tm.tm_mon = 5, tm.tm_mday = 15, tm.tm_hour = 13, tm.tm_min = 45, tm.tm_sec = 30;
  // -1 lets mktime work out whether daylight saving applies, since the ZIP time is a local time
  // with no such flag.
  tm.tm_isdst = -1;
  const uint64_t expectTime = FileTimeFromUnix(std::mktime(&tm), 0);

  ArchiveEntryRecord e;
  std::vector<std::string> names;
  while (NextArchiveEntry(h, &e)) {
    names.push_back(e.fileName);
    EXPECT_EQ(FileTimeValue(e.lastWriteTime), expectTime) << e.fileName;
    EXPECT_EQ(e.sizeHigh, 0u);
    if (names.back() == "notes.raw") {
      EXPECT_EQ(e.sizeLow, 11u);
      char buf[32] = {};
      // The zero-filled 32-byte buffer keeps a terminator after the 11 bytes read, so STREQ can
      // compare it.
      ASSERT_TRUE(ReadArchiveEntry(h, kArchiveExtract, buf, sizeof buf));
      EXPECT_STREQ(buf, "stored text");
    } else if (names.back() == "B/C.PNG") {
      EXPECT_EQ(e.sizeLow, 7u);
      // Only 3 bytes are requested from a 7-byte entry, so no terminator is needed.
      char buf[4] = {};
      // At most min(size, entry size) bytes.
      ASSERT_TRUE(ReadArchiveEntry(h, kArchiveExtract, buf, 3));
      EXPECT_EQ(std::string(buf, 3), "pic");
    } else {
      // An empty entry accepts a null buffer of size 0 and still succeeds.
      EXPECT_TRUE(ReadArchiveEntry(h, 0, nullptr, 0));
    }
    // Read entry applies to the entry last returned, once.
    EXPECT_FALSE(ReadArchiveEntry(h, 0, nullptr, 0));
  }
  CloseArchive(h);
  // Entries come back in the order they were written.
  EXPECT_EQ(names, (std::vector<std::string>{"B/C.PNG", "notes.raw", "empty.txt"}));
}

TEST_F(ZipArchive, WholeEntryMatchesIgnoringCaseAndSeparator) {
  for (const char* wanted : {"b\\c.png", "B/C.PNG", "b/C.pNg"}) {
    uint32_t size = 0;
    ArchiveEntryRecord work;
    uint8_t* block = ReadWholeArchiveEntry(zip.c_str(), wanted, &work, &size);
    ASSERT_TRUE(block) << wanted;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "picture");
    // The work record gets the name as stored, not the spelling that was asked for.
    EXPECT_STREQ(work.fileName, "B/C.PNG");
    FreeArchiveBlock(block);
  }
  // Starting at 99 proves the size is overwritten with 0.
  uint32_t size = 99;
  // The work record may be null.
  uint8_t* empty = ReadWholeArchiveEntry(zip.c_str(), "EMPTY.TXT", nullptr, &size);
  ASSERT_TRUE(empty);
  EXPECT_EQ(size, 0u);
  FreeArchiveBlock(empty);
  EXPECT_EQ(ReadWholeArchiveEntry(zip.c_str(), "missing.png", nullptr, &size), nullptr);
  // A missing entry and a missing archive both give null.
  EXPECT_EQ(ReadWholeArchiveEntry(dir.file("nothere.zip").c_str(), "B/C.PNG", nullptr, &size), nullptr);
}

TEST_F(ZipArchive, ReadsFromNamedMemoryBlock) {
  std::vector<uint8_t> bytes = test::ReadFileBytes(zip);
  // The name stands for the bytes in memory and is valid only while the vector lives and until
  // ForgetMemorySourceName.
  const std::string name = MakeMemorySourceName(bytes.data(), static_cast<uint32_t>(bytes.size()));
  uint32_t size = 0;
  uint8_t* block = ReadWholeArchiveEntry(name.c_str(), "notes.raw", nullptr, &size);
  ASSERT_TRUE(block);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), size), "stored text");
  FreeArchiveBlock(block);
  // Too small to hold a signature, or not a ZIP at all: no format accepts.
  const std::string tiny = MakeMemorySourceName(bytes.data(), 3);
  EXPECT_EQ(OpenArchive(tiny.c_str(), 0), nullptr);
  static const uint8_t text[] = "plain text, not an archive";
  // sizeof includes the terminating NUL, so 27 bytes are registered.
  const std::string other = MakeMemorySourceName(text, sizeof text);
  EXPECT_EQ(OpenArchive(other.c_str(), 0), nullptr);
  // An unregistered memory name is a path that does not exist.
  EXPECT_EQ(OpenArchive("mem:00A10000,1024", 0), nullptr);
  // Names are dropped by the block pointer they were made from.
  ForgetMemorySourceName(bytes.data());
  ForgetMemorySourceName(text);
}

// Offsets of the central-directory uncompressed-size field of every entry.
std::vector<size_t> CentralSizeFields(const std::vector<uint8_t>& zip) {
  // Looks for the central-directory header signature "PK\1\2"; the header is at least 46 bytes and
  // its uncompressed-size field sits at offset 24.
  std::vector<size_t> out;
  for (size_t i = 0; i + 46 <= zip.size(); ++i)
    if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2) out.push_back(i + 24);
  return out;
}

TEST_F(ZipArchive, DeclaredSizesAreCappedByStoredBytes) {
  // Entries claim near 1 GiB (stored) and 1 GiB (deflated) though they hold
  // a few bytes: neither the reported size nor the extraction trusts that.
  ASSERT_TRUE(MakeZip(dir.file("liar.zip"), {{"a.raw", "0123456789"}, {"b.bin", "abcdefgh"}}));
  std::vector<uint8_t> bytes = test::ReadFileBytes(dir.file("liar.zip"));
  const auto fields = CentralSizeFields(bytes);
  ASSERT_EQ(fields.size(), 2u);
  // 0x3FFFFFF0 is 16 bytes short of 1 GiB, written little-endian over both sizes.
  for (size_t f : fields) PutU32le(&bytes[f], 0x3FFFFFF0);
  ASSERT_TRUE(test::WriteFileBytes(dir.file("liar.zip"), bytes));

  ArchiveHandle* h = OpenArchive(dir.file("liar.zip").c_str(), 0);
  ASSERT_TRUE(h);
  ArchiveEntryRecord e;
  ASSERT_TRUE(NextArchiveEntry(h, &e));
  EXPECT_EQ(e.sizeLow, 10u) << "a stored entry holds exactly its compressed bytes";
  // Consumes the first entry before asking for the next.
  ReadArchiveEntry(h, 0, nullptr, 0);
  ASSERT_TRUE(NextArchiveEntry(h, &e));
  EXPECT_LT(e.sizeLow, 64u * 1024u) << "a deflated entry expands at most ~1032 times";
  CloseArchive(h);

  uint32_t size = 0;
  uint8_t* a = ReadWholeArchiveEntry(dir.file("liar.zip").c_str(), "a.raw", nullptr, &size);
  ASSERT_TRUE(a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), size), "0123456789");
  FreeArchiveBlock(a);
  // The deflated stream ends long before its claimed size: damaged, not loaded.
  EXPECT_EQ(ReadWholeArchiveEntry(dir.file("liar.zip").c_str(), "b.bin", nullptr, &size), nullptr);
}

TEST_F(ZipArchive, TruncatedAndGarbledArchivesFailQuietly) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(zip);
  // Cuts at 4 (just the signature), 30 (one local header), half the file and all but the last 10
  // bytes, which falls inside the central directory.
  for (size_t keep : {size_t(4), size_t(30), bytes.size() / 2, bytes.size() - 10}) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(keep));
    const std::string name = MakeMemorySourceName(cut.data(), static_cast<uint32_t>(cut.size()));
    uint32_t size = 0;
    uint8_t* block = ReadWholeArchiveEntry(name.c_str(), "B/C.PNG", nullptr, &size);
    // A cut archive may still give the entry, but never more than its 7 bytes.
    if (block) {
      EXPECT_LE(size, 7u);
    }
    // FreeArchiveBlock is also called here when the read returned null.
    FreeArchiveBlock(block);
    ForgetMemorySourceName(cut.data());
  }
  // Corrupted deflate data in the one entry.
  ASSERT_TRUE(MakeZip(dir.file("big.zip"), {{"x.bin", "abcdefghijklmnopqrstuvwxyz"}}, 200));
  std::vector<uint8_t> big = test::ReadFileBytes(dir.file("big.zip"));
  // A 30-byte local header plus the 5-byte name puts the deflate stream at byte 35, so bytes 40 to
  // 59 are flipped inside it.
  for (size_t i = 40; i < 60 && i < big.size(); ++i) big[i] ^= 0x5A;
  const std::string name = MakeMemorySourceName(big.data(), static_cast<uint32_t>(big.size()));
  uint32_t size = 0;
  EXPECT_EQ(ReadWholeArchiveEntry(name.c_str(), "x.bin", nullptr, &size), nullptr);
  ForgetMemorySourceName(big.data());
}

TEST_F(ZipArchive, SplitsArchivePaths) {
  // A folder whose name looks like an archive must not split.
  ASSERT_EQ(::mkdir(dir.file("folder.zip").c_str(), 0700), 0);
  // An upper-case .CBZ copy of the same bytes must be recognised as an archive.
  ASSERT_TRUE(test::WriteFileBytes(dir.file("comic.CBZ"), test::ReadFileBytes(zip)));
  struct Case {
    std::string path;
    bool ok;
    std::string archive, entry;
  };
  const Case cases[] = {
      {zip + "/B/C.PNG", true, zip, "B/C.PNG"},
      {zip + "\\b\\c.png", true, zip, "b\\c.png"},
      {dir.file("comic.CBZ") + "/page.jpg", true, dir.file("comic.CBZ"), "page.jpg"},
      {dir.file("folder.zip") + "/x.png", false, "", ""},  // a folder, not an archive
      {zip + "/inner.zip/x.png", false, "", ""},           // an archive inside an archive
      {dir.file("missing.zip") + "/x.png", false, "", ""},
      {dir.file("plain/x.png"), false, "", ""},
      {zip, false, "", ""},  // no entry name
      {zip + "/", false, "", ""},
  };
  for (const auto& c : cases) {
    // Starting from "junk" shows that both outputs are emptied when the split fails and filled on
    // success.
    std::string archive = "junk", entry = "junk";
    EXPECT_EQ(SplitArchivePath(c.path.c_str(), &archive, &entry), c.ok) << c.path;
    EXPECT_EQ(archive, c.archive) << c.path;
    EXPECT_EQ(entry, c.entry) << c.path;
  }
}

// Names match ignoring case and treating '\\' and '/' alike; a prefix or a different layout does
// not match, and a null name never matches.
TEST(ArchiveNames, SameEntryName) {
  EXPECT_TRUE(SameEntryName("b\\c.png", "B/C.PNG"));
  EXPECT_TRUE(SameEntryName("", ""));
  EXPECT_FALSE(SameEntryName("b/c.png", "b/c.pn"));
  EXPECT_FALSE(SameEntryName("bc.png", "b/c.png"));
  EXPECT_FALSE(SameEntryName(nullptr, "x"));
}

}  // namespace
}  // namespace lmx
