// The IPTC-IIM dataset dictionary, record by record.
#include <cctype>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "metadata/iptc.h"

namespace lmx {
namespace {

// The static form of a dataset entry; its key name is derived when the dictionary is built.
struct RawDataset {
  uint32_t dataset;
  uint32_t type;
  const char* name;
};

// Short aliases that keep the tables below readable.
constexpr uint32_t T = kIptcText, B = kIptcBinary, U8 = kIptcU8, U16 = kIptcU16, U32 = kIptcU32;

// Record 1. Entries run in ascending dataset order, and IptcDatasetAt and the field menu list them
// in this order.
const RawDataset kEnvelope[] = {
    {0, U16, "Envelope Record Version"}, {5, T, "Destination"},       {20, U16, "File Format"},
    {22, U16, "File Version"},           {30, T, "Service Identifier"}, {40, T, "Envelope Number"},
    {50, T, "Product ID"},               {60, T, "Envelope Priority"}, {70, T, "Date Sent"},
    {80, T, "Time Sent"},                {90, T, "Coded Character Set"}, {100, T, "Unique Object Name"},
    {120, U16, "ARM Identifier"},        {122, U16, "ARM Version"},
};

const RawDataset kApplication[] = {
    {0, U16, "Application Record Version"}, {3, T, "Object Type Reference"},
    {4, T, "Object Attribute Reference"},   {5, T, "Title"},
    {7, T, "Edit Status"},                  {8, T, "Editorial Update"},
    {10, T, "Urgency"},                     {12, T, "Subject Reference"},
    {15, T, "Category"},                    {20, T, "Supplemental Categories"},
    {22, T, "Fixture Identifier"},          {25, T, "Keywords"},
    {26, T, "Content Location Code"},       {27, T, "Content Location Name"},
    {30, T, "Release Date"},                {35, T, "Release Time"},
    {37, T, "Expiration Date"},             {38, T, "Expiration Time"},
    {40, T, "Instructions"},                {42, T, "Action Advised"},
    {45, T, "Reference Service"},           {47, T, "Reference Date"},
    {50, T, "Reference Number"},            {55, T, "Date Created"},
    {60, T, "Time Created"},                {62, T, "Digital Creation Date"},
    {63, T, "Digital Creation Time"},       {65, T, "Originating Program"},
    {70, T, "Program Version"},             {75, T, "Object Cycle"},
    {80, T, "Author"},                      {85, T, "Author's Position"},
    {90, T, "City"},                        {92, T, "Sub-Location"},
    {95, T, "State/Province"},              {100, T, "Country Code"},
    {101, T, "Country Name"},               {103, T, "Transmission Reference"},
    {105, T, "Headline"},                   {110, T, "Credit"},
    {115, T, "Source"},                     {116, T, "Copyright Notice"},
    {118, T, "Contact"},                    {120, T, "Caption"},
    {121, T, "Local Caption"},              {122, T, "Caption Writer"},
    {125, B, "Rasterized Caption"},         {130, T, "Image Type"},
    {131, T, "Image Orientation"},          {135, T, "Language Identifier"},
    {150, T, "Audio Type"},                 {151, T, "Audio Sampling Rate"},
    {152, T, "Audio Sampling Resolution"},  {153, T, "Audio Duration"},
    {154, T, "Audio Outcue"},               {184, T, "Job ID"},
    {185, T, "Master Document ID"},         {186, T, "Short Document ID"},
    {187, T, "Unique Document ID"},         {188, T, "Owner ID"},
    {200, U16, "Object Preview File Format"}, {201, U16, "Object Preview File Version"},
    {202, B, "Object Preview Data"},        {221, T, "PhotoMechanic preferences"},
    {225, T, "Classify State"},             {228, T, "Similarity Index"},
    {230, T, "Document Notes"},             {231, T, "Document History"},
    {232, T, "Exif Camera Info"},           {255, T, "Catalog Sets"},
};

const RawDataset kNewsPhoto[] = {
    {0, U16, "News Photo Version"},      {10, T, "IPTC Picture Number"},    {20, U16, "IPTC Image Width"},
    {30, U16, "IPTC Image Height"},      {40, U16, "IPTC Pixel Width"},     {50, U16, "IPTC Pixel Height"},
    {55, U8, "Supplemental Type"},       {60, U16, "Color Representation"}, {64, U8, "Interchange Color Space"},
    {65, U8, "Color Sequence"},          {66, B, "ICC Profile"},            {70, B, "Color Calibration Matrix"},
    {80, B, "Lookup Table"},             {84, U16, "Num Index Entries"},    {85, B, "Color Palette"},
    {86, U8, "IPTC Bits Per Sample"},    {90, U8, "Sample Structure"},      {100, U8, "Scanning Direction"},
    {102, U8, "IPTC Image Rotation"},    {110, U32, "Data Compression Method"}, {120, U8, "Quantization Method"},
    {125, B, "End Points"},              {130, U8, "Excursion Tolerance"},  {135, U8, "Bits Per Component"},
    {140, U16, "Maximum Density Range"}, {145, U16, "Gamma Compensated Value"},
};

// Records 7 to 9 hold only binary datasets, so their values are never formatted.
const RawDataset kPreObjectData[] = {
    {10, B, "Size Mode"}, {20, B, "Max Sub File Size"}, {90, B, "Object Size Announced"}, {95, B, "Maximum Object Size"},
};
const RawDataset kObjectData[] = {{10, B, "Sub File"}};
const RawDataset kPostObjectData[] = {{10, B, "Confirmed Object Size"}};

struct RawRecord {
  int number;
  const char* name;
  const RawDataset* datasets;
  int count;
};

// Takes the length from the array type, so adding an entry updates its record's count without
// further edits.
template <size_t N>
constexpr int Count(const RawDataset (&)[N]) {
  return static_cast<int>(N);
}

// Record 240 has a name but no datasets. Its count of 0 keeps every loop from reading the null
// table, and its datasets get "Unknown tag: N" names.
const RawRecord kRecords[] = {
    {1, "Envelope", kEnvelope, Count(kEnvelope)},
    {2, "Application", kApplication, Count(kApplication)},
    {3, "NewsPhoto", kNewsPhoto, Count(kNewsPhoto)},
    {7, "PreObjectData", kPreObjectData, Count(kPreObjectData)},
    {8, "ObjectData", kObjectData, Count(kObjectData)},
    {9, "PostObjectData", kPostObjectData, Count(kPostObjectData)},
    {240, "FotoStation", nullptr, 0},
};
// Seven records; `tables` in Dictionary is indexed the same way as this array.
constexpr int kRecordCount = static_cast<int>(sizeof kRecords / sizeof kRecords[0]);

// The descriptors with their key names, built once.
struct Dictionary {
  // A deque never moves its existing elements on push_back, so the c_str() pointers stored as
  // descriptor keys stay valid as more keys are added. A vector could move them, and short strings
  // would then dangle.
  std::deque<std::string> keys;
  std::vector<IptcDatasetDescriptor> tables[kRecordCount];
};

const Dictionary& Dict() {
  // A function-local static is initialised once, even when several threads call at the same time.
  // The heap object is never freed, so descriptor pointers stay valid until the process ends.
  static const Dictionary* dict = [] {
    auto* d = new Dictionary;
    for (int r = 0; r < kRecordCount; ++r) {
      for (int i = 0; i < kRecords[r].count; ++i) {
        const RawDataset& raw = kRecords[r].datasets[i];
        std::string key;
        // Drops spaces, apostrophes, hyphens and slashes. For example, "Author's Position" becomes
        // "AuthorsPosition" and "State/Province" becomes "StateProvince".
        for (const char* p = raw.name; *p; ++p)
          if (*p != ' ' && *p != '\'' && *p != '-' && *p != '/') key.push_back(*p);
        d->keys.push_back(std::move(key));
        d->tables[r].push_back({raw.dataset, raw.type, raw.name, d->keys.back().c_str()});
      }
    }
    return d;
  }();
  return *dict;
}

// A linear search over seven entries; -1 for a number that is not listed.
int RecordIndex(int record) {
  for (int i = 0; i < kRecordCount; ++i)
    if (kRecords[i].number == record) return i;
  return -1;
}

}  // namespace

int IptcRecordCount() { return kRecordCount; }

// No listed record is numbered 0, so 0 cannot be confused with a real record.
int IptcRecordNumberAt(int index) { return index >= 0 && index < kRecordCount ? kRecords[index].number : 0; }

const char* IptcRecordName(int record) {
  const int i = RecordIndex(record);
  return i < 0 ? "Unknown" : kRecords[i].name;
}

int IptcDatasetCount(int record) {
  const int i = RecordIndex(record);
  return i < 0 ? 0 : kRecords[i].count;
}

const IptcDatasetDescriptor* IptcDatasetAt(int record, int index) {
  const int i = RecordIndex(record);
  if (i < 0 || index < 0 || index >= kRecords[i].count) return nullptr;
  // Building the dictionary is deferred until the first descriptor is asked for.
  return &Dict().tables[i][size_t(index)];
}

const IptcDatasetDescriptor* FindIptcDataset(int record, int dataset) {
  const int i = RecordIndex(record);
  if (i < 0) return nullptr;
  // A linear scan in which the first entry with the number wins. A negative number becomes a large
  // unsigned value and never matches.
  for (const IptcDatasetDescriptor& d : Dict().tables[i])
    if (d.dataset == uint32_t(dataset)) return &d;
  return nullptr;
}

std::vector<IptcFieldItem> IptcFieldMenu() {
  std::vector<IptcFieldItem> items;
  for (int r = 0; r < kRecordCount; ++r)
    for (const IptcDatasetDescriptor& d : Dict().tables[r])
      items.push_back({kRecords[r].number * 256 + int(d.dataset) + kIptcFieldMenuBase,
                       std::string("[") + kRecords[r].name + "] " + d.name, d.key});
  return items;
}

}  // namespace lmx
