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

// Sorts a grouped page by column 0 (name) or 1 (value) within its groups.
void SortMetadataPage(MetadataPage& page, int column, bool ascending);

// The Exif page: a header line per directory, then its entries.
bool BuildExifPage(const ImageRecord* image, bool showEmpty, MetadataPage* page);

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
};
const char* MetadataText(int id);

}  // namespace lmx
