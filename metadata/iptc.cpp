// The walk over an 'IPTC' block, dataset names and values.
#include "metadata/iptc.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/bytereader.h"
#include "core/image.h"
#include "core/texts.h"

namespace lmx {
namespace {

// The smallest resource header: 4 + 2 + 2 + 4 = 12 bytes, because an empty name still takes its
// length byte plus one pad byte.
constexpr uint64_t kResourceHeaderMin = 12;  // signature, id, empty name, size
// Caps decoded text by UTF-16 length; a code point above U+FFFF counts as two units.
constexpr size_t kMaxUtf16Units = 4096;

// Pads a length to an even number, as resource names and data are. For example, 5 becomes 6 and 6
// stays 6.
uint64_t RoundEven(uint64_t n) { return n + (n & 1); }

// Appends code point `cp` as UTF-8.
void PutUtf8(std::string& out, uint32_t cp) {
  // Chooses 1 to 4 bytes by range. For example, U+00E9 takes the two-byte branch: 0xC0|3 and
  // 0x80|0x29 give C3 A9.
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

// Decodes strict UTF-8: no overlong forms, surrogates, zero bytes,
// non-characters U+FDD0..U+FDEF, U+FFFE and U+FFFF.  False when invalid.
bool DecodeStrictUtf8(const uint8_t* p, size_t n, std::vector<uint32_t>* out) {
  for (size_t i = 0; i < n;) {
    const uint8_t c = p[i];
    // A zero byte anywhere inside the text makes it fail strict decoding, so it is read as
    // Windows-1252 instead.
    if (c == 0) return false;
    if (c < 0x80) {
      out->push_back(c);
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0, minimum = 0;
    // Leads 0x80..0xC1 are refused here. They are either continuation bytes or would only start
    // overlong two-byte forms.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, minimum = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, minimum = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, minimum = 0x10000;
    else return false;
    // Checks that the whole sequence lies inside the input before any continuation byte is read.
    if (len > n - i) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // The per-length minimum rejects overlong three- and four-byte forms. For example, E0 80 80
    // decodes to 0, which is below 0x800. Code points pushed before a failure stay in `out`, and
    // FormatText ignores them when false is returned.
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
        cp == 0xFFFE || cp == 0xFFFF)
      return false;
    out->push_back(cp);
    i += len;
  }
  return true;
}

// Windows-1252 for the bytes 0x80..0x9F; the five unassigned ones map to
// the C1 control of the same number.
constexpr uint16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Copies `text` into the buffer, cut at a character boundary so that it
// fits in `size` - 1 bytes.
size_t PutText(const std::string& text, char* buffer, size_t size) {
  if (size == 0) return 0;
  // Takes as much as fits, then steps back over continuation bytes so that no character is split.
  // For example, with "aé" (61 C3 A9) and size 3, n starts at 2, lands on A9 and drops to 1,
  // giving "a".
  size_t n = text.size() < size - 1 ? text.size() : size - 1;
  if (n < text.size())
    while (n > 0 && (static_cast<uint8_t>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(buffer, text.data(), n);
  // The result is always terminated; the return value leaves the terminator out.
  buffer[n] = '\0';
  return n;
}

size_t FormatText(const uint8_t* data, size_t length, char* buffer, size_t size) {
  // A single trailing zero is treated as a terminator and dropped, so that it does not make strict
  // decoding fail.
  if (length > 0 && data[length - 1] == 0) --length;
  std::vector<uint32_t> points;
  std::string text;
  if (DecodeStrictUtf8(data, length, &points)) {
    size_t units = 0;
    for (uint32_t cp : points) {
      units += cp >= 0x10000 ? 2 : 1;
      // The point that would cross the cap is not appended, so the text ends on a whole character.
      if (units > kMaxUtf16Units) break;
      PutUtf8(text, cp);
    }
  } else {
    // Not UTF-8: the bytes as they stand, read as Windows-1252, up to the
    // first zero byte.
    for (size_t i = 0; i < length && data[i] != 0; ++i) {
      const uint8_t c = data[i];
      // Bytes 0xA0..0xFF and ASCII keep their own value as a code point; only 0x80..0x9F go
      // through the table.
      PutUtf8(text, c >= 0x80 && c < 0xA0 ? kCp1252High[c - 0x80] : c);
    }
  }
  return PutText(text, buffer, size);
}

// Lists big-endian values separated by single spaces. For example, length 5 with 2-byte elements
// gives two values, so 00 01 00 02 becomes "1 2".
size_t FormatNumbers(const uint8_t* data, size_t available, const IptcDatasetHeader& h, uint32_t elementSize,
                     char* buffer, size_t size) {
  ByteReader reader(data, available);
  size_t used = 0;
  buffer[0] = '\0';
  // A partial element left over at the end of the length is ignored.
  const uint32_t count = h.length / elementSize;
  // Stops early when the resource ends before the declared length does.
  for (uint32_t i = 0; i < count && reader.has(elementSize); ++i) {
    unsigned long value = 0;
    if (elementSize == 1) value = reader.u8();
    else if (elementSize == 2) value = reader.u16be();
    else value = reader.u32be();
    char piece[24];
    const int n = std::snprintf(piece, sizeof piece, i ? " %lu" : "%lu", value);
    // A value that would not fit whole in `size` - 1 bytes ends the list. The memcpy copies the
    // terminator too, so the buffer is terminated after every value.
    if (n <= 0 || used + size_t(n) > size - 1) break;
    std::memcpy(buffer + used, piece, size_t(n) + 1);
    used += size_t(n);
  }
  return used;
}

}  // namespace

const char* IptcText(int id) {
  static std::once_flag once;
  // Registers the built-in English text only for ids whose Text is still empty, so text already
  // given to an id elsewhere is kept.
  std::call_once(once, [] {
    static const int ids[] = {kTextIptcTitle, kTextIptcUnknownTag};
    static const char* const texts[] = {"IPTC", "Unknown tag"};
    for (int i = 0; i < 2; ++i)
      if (Text(ids[i])[0] == '\0') AddBuiltinTexts(&ids[i], &texts[i], 1);
  });
  return Text(id);
}

size_t WalkIptc(const uint8_t* block, size_t size, IptcVisitor visitor, void* word, bool* damaged) {
  if (damaged) *damaged = false;
  if (!block) return 0;
  ByteReader in(block, size);
  size_t resources = 0;
  uint64_t pos = 0;
  // Testing `pos <= size` first keeps `size - pos` from wrapping after a step past the end.
  while (pos <= size && size - pos >= kResourceHeaderMin) {
    const uint8_t* signature = in.at(pos, 4);
    const uint16_t id = static_cast<uint16_t>((in.at(pos + 4, 2)[0] << 8) | in.at(pos + 4, 2)[1]);
    const uint64_t nameLength = in.at(pos + 6, 1)[0];
    // Layout: signature, id, name length byte plus name padded to even, then the size. For
    // example, a 3-byte name gives 4 + 2 + 4 + 4 = 14.
    const uint64_t header = 4 + 2 + RoundEven(nameLength + 1) + 4;
    uint64_t dataSize = 0;
    // When even the header runs past the block, the size stays 0. The step is then just the
    // header, it lands outside, and the block is marked damaged.
    if (pos + header <= size) {
      ByteReader sizeField(in.at(pos + header - 4, 4), 4);
      dataSize = sizeField.u32be();
    }
    const uint64_t step = header + RoundEven(dataSize);
    const bool inside = pos + step <= size;
    if (!inside && damaged) *damaged = true;
    // Only an in-bounds '8BIM' resource with the IPTC id is opened; every other resource is just
    // stepped over.
    if (inside && std::memcmp(signature, "8BIM", 4) == 0 && id == kIptcResourceId) {
      const uint8_t* resourceEnd = block + pos + header + dataSize;
      ByteReader datasets(in.at(pos + header, dataSize), dataSize);
      // Five bytes make one dataset header. Fewer left at the end of the data are ignored.
      while (datasets.has(5)) {
        IptcDatasetHeader h;
        h.marker = datasets.u8();
        h.record = datasets.u8();
        h.dataset = datasets.u8();
        h.length = datasets.u16be();
        // The data pointer is handed on before its length is checked, so the visitor must bound
        // its reads by `resourceEnd`.
        const uint8_t* data = datasets.data() + datasets.pos();
        // Datasets with another marker are skipped by their length without a visit. A visitor that
        // answers false ends the walk, and the current resource is left out of the count.
        if (h.marker == kIptcMarker && visitor && !visitor(h, data, resourceEnd, word)) return resources;
        // A length reaching past the resource ends this resource's datasets after the visit.
        if (!datasets.has(h.length)) break;
        datasets.skip(h.length);
      }
    }
    pos += step;
    // Resources lying past the end are still counted; the loop condition then ends the walk.
    ++resources;
  }
  return resources;
}

size_t IptcDatasetName(const IptcDatasetHeader& header, char* buffer, size_t size) {
  if (size == 0) return 0;
  if (const IptcDatasetDescriptor* d = FindIptcDataset(header.record, header.dataset))
    return PutText(d->name, buffer, size);
  // Datasets not in the dictionary get the registered unknown-tag text and the dataset number. For
  // example, dataset 7 gives "Unknown tag: 7".
  return PutText(std::string(IptcText(kTextIptcUnknownTag)) + ": " + std::to_string(header.dataset), buffer, size);
}

std::string IptcDatasetName(const IptcDatasetHeader& header) {
  // Names are cut to 255 bytes here.
  char buffer[256];
  const size_t n = IptcDatasetName(header, buffer, sizeof buffer);
  return std::string(buffer, n);
}

size_t FormatIptcValue(const uint8_t* resourceEnd, const IptcDatasetHeader& header, const uint8_t* data,
                       char* buffer, size_t size) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  const IptcDatasetDescriptor* d = FindIptcDataset(header.record, header.dataset);
  // Binary datasets, unknown ones, zero lengths and data past `resourceEnd` all give an empty
  // buffer and 0.
  if (!d || d->type > kIptcU32 || header.length == 0 || !data || resourceEnd < data) return 0;
  const size_t available = static_cast<size_t>(resourceEnd - data);
  switch (d->type) {
    case kIptcText:
      // Text must lie wholly inside the resource. Numbers instead take as many whole elements as
      // fit.
      if (header.length > available) return 0;
      return FormatText(data, header.length, buffer, size);
    case kIptcU8: return FormatNumbers(data, available, header, 1, buffer, size);
    case kIptcU16: return FormatNumbers(data, available, header, 2, buffer, size);
    case kIptcU32: return FormatNumbers(data, available, header, 4, buffer, size);
    default: return 0;
  }
}

std::string FormatIptcValue(const uint8_t* resourceEnd, const IptcDatasetHeader& header, const uint8_t* data,
                            size_t size) {
  // A zero size still allocates one byte so that `data()` is valid. The inner call then returns 0,
  // giving an empty string.
  std::vector<char> buffer(size ? size : 1);
  const size_t n = FormatIptcValue(resourceEnd, header, data, buffer.data(), size);
  return std::string(buffer.data(), n);
}

IptcListing ListIptc(const uint8_t* block, size_t size) {
  IptcListing listing;
  listing.resources = WalkIptcWith(
      block, size,
      [&](const IptcDatasetHeader& h, const uint8_t* data, const uint8_t* end) {
        IptcRow row;
        row.record = h.record;
        row.dataset = h.dataset;
        row.name = IptcDatasetName(h);
        row.value = FormatIptcValue(end, h, data);
        // The raw bytes are clipped to the resource. For example, a length of 10 with 6 bytes left
        // keeps 6.
        const size_t inside = std::min<size_t>(h.length, static_cast<size_t>(end - data));
        row.raw.assign(data, data + inside);
        listing.rows.push_back(std::move(row));
        return true;
      },
      &listing.damaged);
  return listing;
}

bool HasIptc(const ImageRecord* image) {
  const MetadataBlock* b = image ? FindMetadata(image, kMetaIptc) : nullptr;
  if (!b) return false;
  bool found = false;
  // Only datasets with the 0x1C marker are visited. Answering false stops the walk at the first
  // one.
  WalkIptcWith(b->data(), b->length, [&](const IptcDatasetHeader&, const uint8_t*, const uint8_t*) {
    found = true;
    return false;
  });
  return found;
}

std::string FormatIptcField(const ImageRecord* image, const std::string& key) {
  const MetadataBlock* b = image ? FindMetadata(image, kMetaIptc) : nullptr;
  if (!b) return {};
  int record = -1, dataset = -1;
  // Searches records in dictionary order, and the first key that matches without regard to case
  // wins. For example, "headline" finds record 2, dataset 105.
  for (int r = 0; r < IptcRecordCount() && record < 0; ++r) {
    const int number = IptcRecordNumberAt(r);
    for (int i = 0; i < IptcDatasetCount(number); ++i) {
      const IptcDatasetDescriptor* d = IptcDatasetAt(number, i);
      if (d && strcasecmp(d->key, key.c_str()) == 0) {
        record = number;
        dataset = int(d->dataset);
        break;
      }
    }
  }
  if (record < 0) return {};
  std::string value;
  WalkIptcWith(b->data(), b->length, [&](const IptcDatasetHeader& h, const uint8_t* data, const uint8_t* end) {
    // Only the first matching dataset is formatted; later repeats, such as further keywords, are
    // ignored.
    if (h.record != record || h.dataset != dataset) return true;
    value = FormatIptcValue(end, h, data);
    return false;
  });
  return value;
}

}  // namespace lmx
