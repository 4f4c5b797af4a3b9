// What the "Metadata Information" window shows: a list of pages (Exif now;
// other kinds add theirs), each a title and rows of name and value.  The
// window only draws the pages and hands double-clicks back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lmx {

struct ImageRecord;

enum class MetadataRowKind { Header, Entry };
// What double-clicking a header does.
enum class MetadataAction { None, MapLink, Thumbnail };

struct MetadataRow {
  MetadataRowKind kind = MetadataRowKind::Entry;
  std::string name, value;  // a header has "[" title "]" as its name
  MetadataAction action = MetadataAction::None;
};

struct MetadataPage {
  std::string title;
  std::vector<MetadataRow> rows;
  // Rows sort by a column within their groups, and the clipboard text puts
  // each header on a line of its own (the DICOM page).
  bool grouped = false;
  bool sortable = false;  // column headers sort the rows (ignoring case)
};

// Builds one page from an image; `showEmpty` keeps entries whose value text
// is empty.  A builder that has nothing to show answers false.
using MetadataPageBuilder = bool (*)(const ImageRecord* image, bool showEmpty, MetadataPage* page);

// Adds a page builder; pages appear in the order their builders were added
// (the Exif page is built in and comes first).
void AddMetadataPageBuilder(MetadataPageBuilder builder);

// The pages of an image; with the document's file name, the pages read from
// the file itself (DICOM data elements) come last.
std::vector<MetadataPage> MetadataPages(const ImageRecord* image, bool showEmpty, const char* fileName = nullptr);

// True when the window has a page to show for the image (any metadata block,
// or a picture read from a DICOM file).
bool HasMetadataPages(const ImageRecord* image);

// The DICOM page: the data elements of the file the image was read from,
// grouped; false unless the image came from the DICOM reader.
bool BuildDicomMetadataPage(const ImageRecord* image, const char* fileName, MetadataPage* page);


// The Exif page: a header line per directory, then its entries.
bool BuildExifPage(const ImageRecord* image, bool showEmpty, MetadataPage* page);

// The IPTC page: a row per dataset, in walk order.
bool BuildIptcPage(const ImageRecord* image, bool showEmpty, MetadataPage* page);

// The ICC page: the texts of the embedded profile.
bool BuildIccPage(const ImageRecord* image, bool showEmpty, MetadataPage* page);

// Sorts the rows of a page by the name (column 0) or the value (column 1):
// a grouped page within its groups, the others ignoring case.
void SortMetadataPage(MetadataPage* page, int column, bool ascending);

// The kinds of metadata an image carries, joined by "/": "Exif" with a
// usable Exif block, "IPTC" with IPTC datasets, "DICOM" for an image read by
// the DICOM codec; empty with none of them.
std::string MetadataKindsText(const ImageRecord* image);

// A page as text for the clipboard: name, ": ", value and CR LF per row.
std::string MetadataPageText(const MetadataPage& page);

// The thumbnail stored in the image's Exif block, decoded; null without one.
ImageRecord* LoadExifThumbnail(const ImageRecord* image);

// Texts of the window.
enum MetadataTextId : int {
  kTextMetadataTag = 50035,
  kTextMetadataValue = 50036,
  kTextMetadataEmptyValues = 59452,
  kTextMetadataCopy = 59453,
  kTextMetadataIcc = 50198,  // "ICC Profile"
  kTextIccDescription = 59470,
  kTextIccManufacturer,
  kTextIccModel,
  kTextIccCopyright,
  kTextIccDeviceClass,
  kTextIccColourSpace,
  kTextIccConnectionSpace,
  kTextIccVersion,
  kTextIccSize,
};
const char* MetadataText(int id);

}  // namespace lmx
