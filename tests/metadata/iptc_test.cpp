// The IPTC walk, dataset names, value texts and dictionary, on blocks built
// here from the published layouts of image resources and IIM datasets.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/image.h"
#include "metadata/iptc.h"

namespace lmx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Dataset(uint8_t record, uint8_t dataset, const Bytes& data, uint8_t marker = 0x1C) {
  Bytes out = {marker, record, dataset, uint8_t(data.size() >> 8), uint8_t(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// An image resource: signature, id, padded name, size, padded data.
Bytes Resource(uint16_t id, const std::string& name, const Bytes& data, const char* signature = "8BIM") {
  Bytes out(signature, signature + 4);
  out.push_back(uint8_t(id >> 8));
  out.push_back(uint8_t(id));
  out.push_back(uint8_t(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  if ((name.size() + 1) & 1) out.push_back(0);
  const uint32_t n = uint32_t(data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(n >> shift));
  out.insert(out.end(), data.begin(), data.end());
  if (n & 1) out.push_back(0);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Visit {
  int record, dataset;
  size_t offset;  // of the data in the block
  std::string value;
};

std::vector<Visit> Visits(const Bytes& block, size_t* resources = nullptr, bool* damaged = nullptr) {
  // An exact-size heap copy, so that a read past the block is caught.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[block.size() ? block.size() : 1]);
  if (!block.empty()) std::memcpy(copy.get(), block.data(), block.size());
  std::vector<Visit> out;
  const size_t n = WalkIptcWith(
      copy.get(), block.size(),
      [&](const IptcDatasetHeader& h, const uint8_t* data, const uint8_t* end) {
        out.push_back({h.record, h.dataset, size_t(data - copy.get()), FormatIptcValue(end, h, data)});
        return true;
      },
      damaged);
  if (resources) *resources = n;
  return out;
}

TEST(IptcWalk, ResourceHeadersNamesAndOtherResources) {
  const Bytes iptc = Join({Dataset(2, 25, Text("one")), Dataset(2, 90, Text("Town"))});
  // A 3-character name makes a 14-byte header, an empty one 12 bytes.
  const Bytes named = Resource(0x0404, "abc", iptc);
  const Bytes empty = Resource(0x0404, "", iptc);
  size_t resources = 0;
  bool damaged = true;
  auto v = Visits(named, &resources, &damaged);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].offset, 14u + 5u);
  EXPECT_EQ(v[1].value, "Town");
  EXPECT_EQ(resources, 1u);
  EXPECT_FALSE(damaged);
  v = Visits(empty);
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].offset, 12u + 5u);

  // Other ids and other signatures are stepped over and counted; a dataset
  // with another marker is stepped over without a visit.
  const Bytes mixed = Join({Resource(0x03ED, "", Bytes(16, 0x1C)), Resource(0x0404, "", iptc, "PHUT"),
                            Resource(0x0404, "x", Join({Dataset(2, 5, Text("skip"), 0x1D), Dataset(2, 5, Text("T"))}))});
  v = Visits(mixed, &resources);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].record, 2);
  EXPECT_EQ(v[0].dataset, 5);
  EXPECT_EQ(v[0].value, "T");
  EXPECT_EQ(resources, 3u);

  // A visitor answering false ends the whole walk.
  const Bytes two = Join({empty, empty});
  int visits = 0;
  WalkIptcWith(two.data(), two.size(), [&](const IptcDatasetHeader&, const uint8_t*, const uint8_t*) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1);
}

TEST(IptcWalk, DamagedBlocksEndTheWalkWithoutReadingPastThem) {
  const Bytes good = Resource(0x0404, "", Join({Dataset(2, 25, Text("kw")), Dataset(3, 20, {1, 0})}));
  // Every cut of a valid block walks inside what is left.
  for (size_t cut = 0; cut <= good.size(); ++cut) {
    SCOPED_TRACE(cut);
    Visits(Bytes(good.begin(), good.begin() + long(cut)));
  }
  // A resource size reaching past the block: reported, nothing visited.
  Bytes longer = good;
  longer[11] = 0xF0;
  bool damaged = false;
  size_t resources = 0;
  EXPECT_TRUE(Visits(longer, &resources, &damaged).empty());
  EXPECT_TRUE(damaged);
  EXPECT_EQ(resources, 1u);
  // A size of 0xFFFFFFFF is computed in 64 bits, not wrapped.
  Bytes huge = good;
  huge[8] = huge[9] = huge[10] = huge[11] = 0xFF;
  EXPECT_TRUE(Visits(huge, nullptr, &damaged).empty());
  EXPECT_TRUE(damaged);
  // Fewer than 12 bytes: no resource.
  EXPECT_EQ(WalkIptc(good.data(), 11, nullptr, nullptr), 0u);
  EXPECT_EQ(WalkIptc(nullptr, 100, nullptr, nullptr), 0u);

  // A dataset running past its resource: text shows empty, numbers the
  // elements that lie inside.
  const Bytes shortText = Resource(0x0404, "", Join({Dataset(2, 25, Text("abcdef"))}));
  Bytes cutText(shortText.begin(), shortText.end());
  cutText[11] = uint8_t(cutText[11] - 3);  // resource ends 3 bytes into the data
  cutText.resize(cutText.size() - 4);
  auto v = Visits(cutText, nullptr, &damaged);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].value, "");
  Bytes numbers = Resource(0x0404, "", Dataset(3, 20, {0, 7, 0, 8, 0, 9}));
  numbers[11] = uint8_t(numbers[11] - 3);
  v = Visits(numbers);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].value, "7");
}

struct ValueCase {
  const char* what;
  uint8_t record, dataset;
  Bytes data;
  const char* expect;
};

TEST(IptcValue, TextsNumbersAndBinary) {
  const ValueCase cases[] = {
      {"u16", 3, 20, {0x01, 0x00}, "256"},
      {"two u16", 3, 20, {0x00, 0x01, 0x00, 0x02}, "1 2"},
      {"odd byte of u16 ignored", 3, 20, {0x00, 0x05, 0x01}, "5"},
      {"u8", 3, 55, {7, 200}, "7 200"},
      {"u32", 3, 110, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
      {"utf-8", 2, 25, Text("Stra\xC3\x9F" "e"), "Stra\xC3\x9F" "e"},
      {"latin-1", 2, 25, Text("Stra\xDF" "e"), "Stra\xC3\x9F" "e"},
      {"windows-1252", 2, 25, Text("\x80 \x93q\x94"), "\xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D"},
      {"overlong", 2, 25, Text("\xC0\xAF"), "\xC3\x80\xC2\xAF"},
      {"surrogate", 2, 25, Text("\xED\xA0\x80"), "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"non-character", 2, 25, Text("\xEF\xBF\xBE"), "\xC3\xAF\xC2\xBF\xC2\xBE"},
      {"four-byte", 2, 25, Text("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80"},
      {"one trailing zero dropped", 2, 120, {'a', 'b', 0}, "ab"},
      {"inner zero: bytes up to it", 2, 120, {'a', 0, 'b'}, "a"},
      {"binary", 2, 125, {1, 2, 3}, ""},
      {"unknown dataset", 2, 99, Text("x"), ""},
      {"record without a table", 240, 10, Text("x"), ""},
      {"empty", 2, 25, {}, ""},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    const auto v = Visits(Resource(0x0404, "", Dataset(c.record, c.dataset, c.data)));
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].value, c.expect);
  }
}

TEST(IptcValue, BufferLimits) {
  IptcDatasetHeader h{0x1C, 2, 25, 0};
  // Text is cut to the buffer, never inside a character.
  const Bytes text = Text("\xC3\xA4\xC3\xA4\xC3\xA4");
  h.length = uint16_t(text.size());
  char buffer[6];
  EXPECT_EQ(FormatIptcValue(text.data() + text.size(), h, text.data(), buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "\xC3\xA4\xC3\xA4");
  // Numbers stop before the first element that would not fit.
  const Bytes nums = {0, 10, 0, 20, 0, 30};
  h = {0x1C, 3, 20, uint16_t(nums.size())};
  EXPECT_EQ(FormatIptcValue(nums.data() + nums.size(), h, nums.data(), buffer, sizeof buffer), 5u);
  EXPECT_STREQ(buffer, "10 20");
  // At most 4096 UTF-16 units of valid text.
  const Bytes many(5000, 'a');
  h.record = 2;
  h.dataset = 120;
  h.length = uint16_t(many.size());
  EXPECT_EQ(FormatIptcValue(many.data() + many.size(), h, many.data(), 9000).size(), 4096u);
}

TEST(IptcDictionary, RecordsNamesKeysAndMenu) {
  const int records[] = {1, 2, 3, 7, 8, 9, 240};
  const int counts[] = {14, 70, 26, 4, 1, 1, 0};
  const char* names[] = {"Envelope", "Application", "NewsPhoto", "PreObjectData", "ObjectData", "PostObjectData",
                         "FotoStation"};
  ASSERT_EQ(IptcRecordCount(), 7);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(IptcRecordNumberAt(i), records[i]);
    EXPECT_EQ(IptcDatasetCount(records[i]), counts[i]) << records[i];
    EXPECT_STREQ(IptcRecordName(records[i]), names[i]);
  }
  EXPECT_STREQ(IptcRecordName(5), "Unknown");
  EXPECT_EQ(IptcDatasetAt(2, 70), nullptr);
  EXPECT_EQ(IptcDatasetName({0x1C, 2, 99, 0}), "Unknown tag: 99");
  EXPECT_EQ(IptcDatasetName({0x1C, 240, 1, 0}), "Unknown tag: 1");
  char small[5];
  EXPECT_EQ(IptcDatasetName({0x1C, 2, 25, 0}, small, sizeof small), 4u);
  EXPECT_STREQ(small, "Keyw");
  // Key names lose spaces, apostrophes, hyphens and slashes.
  EXPECT_STREQ(FindIptcDataset(2, 85)->key, "AuthorsPosition");
  EXPECT_STREQ(FindIptcDataset(2, 92)->key, "SubLocation");
  EXPECT_STREQ(FindIptcDataset(2, 95)->key, "StateProvince");
  EXPECT_EQ(FindIptcDataset(3, 110)->type, uint32_t(kIptcU32));
  const auto menu = IptcFieldMenu();
  EXPECT_EQ(menu.size(), 116u);
  bool keywords = false;
  for (const IptcFieldItem& item : menu)
    if (item.id == 2 * 256 + 25 + 60000) keywords = item.text == "[Application] Keywords";
  EXPECT_TRUE(keywords);
}

TEST(IptcImage, HasIptcAndTemplateField) {
  ImageRecord* image = CreateImage(2, 2, 24, nullptr, 0);
  ASSERT_NE(image, nullptr);
  EXPECT_FALSE(HasIptc(image));
  // A block of other resources only: no IPTC.
  const Bytes other = Resource(0x03ED, "", Bytes(16, 0));
  AddMetadata(image, kMetaIptc, other.data(), uint32_t(other.size()));
  EXPECT_FALSE(HasIptc(image));
  EXPECT_EQ(FormatIptcField(image, "keywords"), "");
  ClearMetadata(image);
  const Bytes block = Resource(0x0404, "", Join({Dataset(2, 90, Text("Bonn")), Dataset(2, 25, Text("first")),
                                                 Dataset(2, 25, Text("second"))}));
  AddMetadata(image, kMetaIptc, block.data(), uint32_t(block.size()));
  EXPECT_TRUE(HasIptc(image));
  EXPECT_EQ(FormatIptcField(image, "keywords"), "first");
  EXPECT_EQ(FormatIptcField(image, "CITY"), "Bonn");
  EXPECT_EQ(FormatIptcField(image, "Headline"), "");
  EXPECT_EQ(FormatIptcField(image, "nosuchkey"), "");
  FreeImage(image);
}

}  // namespace
}  // namespace lmx
