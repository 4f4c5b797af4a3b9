// IPTC datasets of JPEG files written by exiftool, in UTF-8 and in Latin-1:
// our names and texts against exiftool's values, our raw bytes against
// Pillow's IptcImagePlugin.getiptcinfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "metadata/iptc.h"
#include "support/test_support.h"

namespace lmx {
namespace {

// One exiftool assignment together with where the value must land: record and dataset number, our
// dataset name, and whether the value is a date or time.
struct Row {
  const char* assign;  // exiftool assignment
  const char* tag;     // exiftool's tag name
  // IIM record and dataset numbers, e.g. record 2, dataset 25 for Keywords.
  int record, dataset;
  const char* name;    // our dataset name
  bool dateOrTime = false;  // exiftool adds colons
};

// Text values carry non-ASCII characters so that both encodings are tried.
const Row kRows[] = {
    {"-IPTC:Destination=Z\xC3\xBCrich desk", "Destination", 1, 5, "Destination"},
    {"-IPTC:FileFormat#=11", "FileFormat", 1, 20, "File Format"},
    {"-IPTC:FileVersion=2", "FileVersion", 1, 22, "File Version"},
    {"-IPTC:ServiceIdentifier=svc", "ServiceIdentifier", 1, 30, "Service Identifier"},
    {"-IPTC:EnvelopeNumber=12345678", "EnvelopeNumber", 1, 40, "Envelope Number"},
    {"-IPTC:ProductID=p1", "ProductID", 1, 50, "Product ID"},
    {"-IPTC:EnvelopePriority=5", "EnvelopePriority", 1, 60, "Envelope Priority"},
    {"-IPTC:DateSent=2024:03:04", "DateSent", 1, 70, "Date Sent", true},
    {"-IPTC:TimeSent=10:11:12+01:00", "TimeSent", 1, 80, "Time Sent", true},
    {"-IPTC:UniqueObjectName=uno", "UniqueObjectName", 1, 100, "Unique Object Name"},
    {"-IPTC:ObjectName=Caf\xC3\xA9 title", "ObjectName", 2, 5, "Title"},
    {"-IPTC:EditStatus=new", "EditStatus", 2, 7, "Edit Status"},
    {"-IPTC:Urgency=3", "Urgency", 2, 10, "Urgency"},
    {"-IPTC:Category=ABC", "Category", 2, 15, "Category"},
    {"-IPTC:SupplementalCategories=s\xC3\xB8", "SupplementalCategories", 2, 20, "Supplemental Categories"},
    {"-IPTC:FixtureIdentifier=fix", "FixtureIdentifier", 2, 22, "Fixture Identifier"},
    {"-IPTC:Keywords=Stra\xC3\x9F" "e", "Keywords", 2, 25, "Keywords"},
    {"-IPTC:Keywords=Zo\xC3\xAB", "Keywords", 2, 25, "Keywords"},
    {"-IPTC:ContentLocationName=Ort", "ContentLocationName", 2, 27, "Content Location Name"},
    {"-IPTC:ReleaseDate=2024:01:02", "ReleaseDate", 2, 30, "Release Date", true},
    {"-IPTC:SpecialInstructions=\xE2\x80\x9Cquoted\xE2\x80\x9D", "SpecialInstructions", 2, 40, "Instructions"},
    {"-IPTC:DateCreated=2023:12:31", "DateCreated", 2, 55, "Date Created", true},
    {"-IPTC:TimeCreated=03:04:05+02:00", "TimeCreated", 2, 60, "Time Created", true},
    {"-IPTC:OriginatingProgram=prog", "OriginatingProgram", 2, 65, "Originating Program"},
    {"-IPTC:ProgramVersion=1.2", "ProgramVersion", 2, 70, "Program Version"},
    {"-IPTC:By-line=J\xC3\xB6rg", "By-line", 2, 80, "Author"},
    {"-IPTC:By-lineTitle=Photographer", "By-lineTitle", 2, 85, "Author's Position"},
    {"-IPTC:City=K\xC3\xB6ln", "City", 2, 90, "City"},
    {"-IPTC:Sub-location=Altstadt", "Sub-location", 2, 92, "Sub-Location"},
    {"-IPTC:Province-State=NRW", "Province-State", 2, 95, "State/Province"},
    {"-IPTC:Country-PrimaryLocationCode=DEU", "Country-PrimaryLocationCode", 2, 100, "Country Code"},
    {"-IPTC:Country-PrimaryLocationName=Deutschland", "Country-PrimaryLocationName", 2, 101, "Country Name"},
    {"-IPTC:Headline=\xC3\x80 la une", "Headline", 2, 105, "Headline"},
    {"-IPTC:Credit=cr", "Credit", 2, 110, "Credit"},
    {"-IPTC:Source=src", "Source", 2, 115, "Source"},
    {"-IPTC:CopyrightNotice=\xC2\xA9 2024 us", "CopyrightNotice", 2, 116, "Copyright Notice"},
    {"-IPTC:Caption-Abstract=Line \xE2\x82\xAC one", "Caption-Abstract", 2, 120, "Caption"},
    {"-IPTC:Writer-Editor=ed", "Writer-Editor", 2, 122, "Caption Writer"},
    {"-IPTC:LanguageIdentifier=de", "LanguageIdentifier", 2, 135, "Language Identifier"},
    {"-IPTC:NewsPhotoVersion=2", "NewsPhotoVersion", 3, 0, "News Photo Version"},
    {"-IPTC:IPTCImageWidth=640", "IPTCImageWidth", 3, 20, "IPTC Image Width"},
    {"-IPTC:SupplementalType#=1", "SupplementalType", 3, 55, "Supplemental Type"},
    {"-IPTC:ColorRepresentation#=772", "ColorRepresentation", 3, 60, "Color Representation"},
    {"-IPTC:DataCompressionMethod=65537", "DataCompressionMethod", 3, 110, "Data Compression Method"},
};

// The image resources of the first APP13 "Photoshop 3.0" segment.
std::vector<uint8_t> App13Block(const std::vector<uint8_t>& jpeg) {
  // Starts after the 2-byte SOI marker; each segment is 0xFF, a marker byte and a big-endian
  // length that counts its own two bytes but not the marker, so a length of 0x0010 takes 18 bytes
  // from at.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const uint8_t marker = jpeg[at + 1];
    const size_t length = (size_t(jpeg[at + 2]) << 8) | jpeg[at + 3];
    // Stops at start of scan (0xDA), at a length too small to cover itself, or at a segment
    // running past the file.
    if (marker == 0xDA || length < 2 || at + 2 + length > jpeg.size()) break;
    const uint8_t* data = jpeg.data() + at + 4;
    // The 14 signature bytes include the trailing NUL, so the comparison string is built with an
    // explicit length; length >= 16 ensures the data (length - 2 bytes) can hold them.
    if (marker == 0xED && length >= 16 && std::string(reinterpret_cast<const char*>(data), 14) ==
                                              std::string("Photoshop 3.0\0", 14))
      return std::vector<uint8_t>(data + 14, data + length - 2);
    at += 2 + length;
  }
  // Empty when no such segment comes before the scan data.
  return {};
}

std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::string line;
  char buffer[4096];
  // fgets may hand over a long line in pieces, so pieces are joined until a newline ends the line.
  while (std::fgets(buffer, sizeof buffer, p)) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      out.push_back(line);
      line.clear();
    }
  }
  // A last line without a newline is kept as well.
  if (!line.empty()) out.push_back(line);
  pclose(p);
  return out;
}

// exiftool's values, tag -> values in file order (list tags give several).
std::map<std::string, std::vector<std::string>> ExiftoolIptc(const std::string& file) {
  std::map<std::string, std::vector<std::string>> out;
  // -j gives JSON, -n raw values instead of printed ones, -a repeated tags; the python part
  // flattens it to one "tag<TAB>value" line per value, expanding lists in file order and leaving
  // out SourceFile.
  const std::string command =
      "exiftool -j -n -a -IPTC:all '" + file +
      "' 2>/dev/null | /usr/bin/python3 -c \"import json,sys\n"
      "for k,v in json.load(sys.stdin)[0].items():\n"
      "  if k=='SourceFile': continue\n"
      "  for x in (v if isinstance(v,list) else [v]): print(k+chr(9)+str(x))\"";
  for (const std::string& l : Lines(command)) {
    const size_t tab = l.find('\t');
    // Lines without a tab are dropped.
    if (tab != std::string::npos) out[l.substr(0, tab)].push_back(l.substr(tab + 1));
  }
  return out;
}

// exiftool shows dates and times with colons; removing them on both sides compares e.g.
// "2024:03:04" as "20240304" and "10:11:12+01:00" as "101112+0100".
std::string WithoutColons(std::string s) {
  std::string out;
  for (char c : s)
    if (c != ':') out.push_back(c);
  return out;
}

// Lowercase, two digits per byte, the same form as Python's bytes.hex(): {0x1C, 0x02} gives
// "1c02".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

TEST(IptcAgainstExiftool, Utf8AndLatin1FilesListTheSameDatasetsAndValues) {
  if (!test::HaveProgram("exiftool") || !test::HaveProgram("convert")) GTEST_SKIP() << "exiftool or ImageMagick missing";
  if (test::RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0) GTEST_SKIP() << "Pillow missing";
  test::TempDir dir;
  // The same rows are written twice: once with CodedCharacterSet set to UTF-8, once with exiftool
  // storing IPTC text as Latin-1, so both decodings of the non-ASCII texts are tried.
  const std::pair<const char*, const char*> encodings[] = {
      {"utf8", "-codedcharacterset=utf8"},
      {"latin", "-charset iptc=Latin"},
  };
  for (const auto& [label, option] : encodings) {
    SCOPED_TRACE(label);
    const std::string jpg = dir.file(std::string(label) + ".jpg");
    // A blank 8x4 red JPEG gives exiftool a file to write into.
    ASSERT_EQ(test::RunCommand("convert -size 8x4 xc:red '" + jpg + "' 2>/dev/null"), 0);
    std::string args = option;
    // All rows go to a single exiftool call, each single-quoted as its own argument, so the two
    // Keywords rows become two datasets in row order.
    for (const Row& r : kRows) args += std::string(" '") + r.assign + "'";
    ASSERT_EQ(test::RunCommand("exiftool -q -overwrite_original " + args + " '" + jpg + "' >/dev/null 2>&1"), 0);

    // Only the first Photoshop APP13 segment is read; an empty block means exiftool wrote none.
    const std::vector<uint8_t> block = App13Block(test::ReadFileBytes(jpg));
    ASSERT_FALSE(block.empty());
    const IptcListing ours = ListIptc(block.data(), block.size());
    EXPECT_FALSE(ours.damaged);
    const auto theirs = ExiftoolIptc(jpg);
    ASSERT_FALSE(theirs.empty());

    std::map<std::string, size_t> used;  // values taken per tag so far
    for (const Row& r : kRows) {
      SCOPED_TRACE(r.tag);
      // The n-th row of a tag is the n-th dataset of that number.
      const size_t n = used[r.tag]++;
      std::vector<const IptcRow*> same;
      for (const IptcRow& row : ours.rows)
        if (row.record == r.record && row.dataset == r.dataset) same.push_back(&row);
      // Our listing must hold at least n + 1 datasets with this record and number.
      ASSERT_LT(n, same.size());
      EXPECT_EQ(same[n]->name, r.name);
      const auto it = theirs.find(r.tag);
      ASSERT_NE(it, theirs.end());
      ASSERT_LT(n, it->second.size());
      // Date and time rows lose their colons on both sides; other values must match exactly.
      const std::string expect = r.dateOrTime ? WithoutColons(it->second[n]) : it->second[n];
      EXPECT_EQ(r.dateOrTime ? WithoutColons(same[n]->value) : same[n]->value, expect);
    }
    // Nothing listed that exiftool does not see: every dataset is counted.
    size_t theirCount = 0;
    // Totals the values of every tag exiftool printed, not only those in kRows, so our row count
    // must match them all.
    for (const auto& [tag, values] : theirs) theirCount += values.size();
    EXPECT_EQ(ours.rows.size(), theirCount);

    // Pillow's raw datasets: the same bytes for every record and number.
    const auto pillow = Lines(
        "/usr/bin/python3 -c \"import sys\nfrom PIL import Image, IptcImagePlugin\n"
        "d = IptcImagePlugin.getiptcinfo(Image.open(sys.argv[1]))\n"
        "for (r, s), v in d.items():\n"
        "  for x in (v if isinstance(v, list) else [v]): print(r, s, x.hex())\" '" + jpg + "' 2>/dev/null");
    ASSERT_FALSE(pillow.empty());
    std::vector<std::string> mine;
    for (const IptcRow& row : ours.rows)
      mine.push_back(std::to_string(row.record) + " " + std::to_string(row.dataset) + " " + Hex(row.raw));
    // Both sides are sorted because dict order and our order can differ; what must match is the
    // whole set of lines.
    std::sort(mine.begin(), mine.end());
    std::vector<std::string> sorted = pillow;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(mine, sorted);
  }
}

}  // namespace
}  // namespace lmx
