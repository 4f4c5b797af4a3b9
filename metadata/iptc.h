// IPTC-IIM information: the 'IPTC' metadata block is a sequence of Photoshop
// image resources ("8BIM", id, padded name, 32-bit size, padded data);
// resource 0x0404 holds the datasets (0x1C, record, dataset, 16-bit length,
// data).  The dictionary names the datasets of the known records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lmx {

struct ImageRecord;

enum IptcTextId : int {
  kTextIptcTitle = 50180,  // "IPTC"
  kTextIptcUnknownTag = 59460,
};
// Text(id) once the IPTC texts are registered (done on first use).
const char* IptcText(int id);

constexpr uint16_t kIptcResourceId = 0x0404;
constexpr uint8_t kIptcMarker = 0x1C;
constexpr size_t kIptcValueBuffer = 2000;

// Value types of the dictionary.
enum IptcType : uint32_t { kIptcBinary = 0, kIptcText = 1, kIptcU8 = 2, kIptcU16 = 3, kIptcU32 = 4 };

struct IptcDatasetHeader {
  uint8_t marker = 0;
  uint8_t record = 0;
  uint8_t dataset = 0;
  uint16_t length = 0;
};

// `data` points at the dataset's data, `resourceEnd` one past the end of its
// resource's data (both inside the block; the data may run past the end).
// Answers false to stop the whole walk.
using IptcVisitor = bool (*)(const IptcDatasetHeader& header, const uint8_t* data, const uint8_t* resourceEnd,
                             void* word);

// Walks the resources of a block and visits the datasets of every IPTC
// resource.  Answers the number of resources stepped over.  `damaged` (may
// be null) is set when a resource's size reaches past the block's end.
size_t WalkIptc(const uint8_t* block, size_t size, IptcVisitor visitor, void* word, bool* damaged = nullptr);

template <class F>
size_t WalkIptcWith(const uint8_t* block, size_t size, F&& f, bool* damaged = nullptr) {
  return WalkIptc(
      block, size,
      [](const IptcDatasetHeader& h, const uint8_t* d, const uint8_t* end, void* w) -> bool {
        return (*static_cast<F*>(w))(h, d, end);
      },
      &f, damaged);
}

// --- the dictionary ---

struct IptcDatasetDescriptor {
  uint32_t dataset;
  uint32_t type;     // IptcType
  const char* name;  // display name
  const char* key;   // the name without spaces, apostrophes, hyphens and slashes
};

// Records in dictionary order: 1, 2, 3, 7, 8, 9, 240.
int IptcRecordCount();
int IptcRecordNumberAt(int index);  // 0 outside the list
// "Envelope", ...; "Unknown" for a record not in the list.
const char* IptcRecordName(int record);
int IptcDatasetCount(int record);
const IptcDatasetDescriptor* IptcDatasetAt(int record, int index);
const IptcDatasetDescriptor* FindIptcDataset(int record, int dataset);

// The display name cut to `size` - 1 bytes, or "Unknown tag: N".  Answers
// the length.
size_t IptcDatasetName(const IptcDatasetHeader& header, char* buffer, size_t size);
std::string IptcDatasetName(const IptcDatasetHeader& header);

// The value as UTF-8 text of at most `size` - 1 bytes.  Text that is not
// valid UTF-8 is read as Windows-1252.  Answers the length.
size_t FormatIptcValue(const uint8_t* resourceEnd, const IptcDatasetHeader& header, const uint8_t* data,
                       char* buffer, size_t size);
std::string FormatIptcValue(const uint8_t* resourceEnd, const IptcDatasetHeader& header, const uint8_t* data,
                            size_t size = kIptcValueBuffer);

// Every dataset of a block in walk order, named and formatted.
struct IptcRow {
  int record = 0, dataset = 0;
  std::string name, value;
  std::vector<uint8_t> raw;  // the data bytes that lie inside the resource
};
struct IptcListing {
  size_t resources = 0;
  bool damaged = false;
  std::vector<IptcRow> rows;
};
IptcListing ListIptc(const uint8_t* block, size_t size);

// Whether the image's 'IPTC' block holds at least one dataset.
bool HasIptc(const ImageRecord* image);

// The template field: the value of the first dataset whose key name equals
// `key` (case ignored), or empty.
std::string FormatIptcField(const ImageRecord* image, const std::string& key);

// The field menu of the template editors: "[" record "] " name for every
// dataset, numbered record × 256 + dataset + 60000.
struct IptcFieldItem {
  int id;
  std::string text;
  const char* key;
};
std::vector<IptcFieldItem> IptcFieldMenu();
constexpr int kIptcFieldMenuBase = 60000;

}  // namespace lmx
