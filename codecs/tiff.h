// "Tagged Image File Format": every directory of a classic or BigTIFF file
// read as a page through libtiff on memory, multi-page writing with the
// compression, byte order and quality options, and the Exif block carried
// both ways.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/codec_common.h"

namespace lmx {

// Read options (load request, with the options flag): value 0 holds the
// page-selection bits, value 1 the single directory number, value 2 the list
// length; bytes 12 to 19 hold a pointer to the list of 16-bit directory
// numbers (little-endian, as wide as a pointer).
constexpr int kTiffReadSelection = 0;
constexpr int kTiffReadDirectory = 1;
constexpr int kTiffReadListLength = 2;
constexpr int kTiffReadListPointer = 3;
constexpr uint32_t kTiffSelectOne = 0x1;
constexpr uint32_t kTiffSelectList = 0x2;
// Fills the read options of a request to read the listed directories (the
// list must outlive the read).
void SetTiffPageList(LoadRequest* req, const uint16_t* directories, uint32_t count);

// Save request status bits a TIFF write reports.
constexpr uint32_t kTiffWriteStatus = 0x1064;

ImageRecord* TiffRead(CodecRegistry*, LoadRequest*, uint32_t flags);
// Option values: "Endian" (0 little, 1 big), "Compression" (choice index),
// "JPEG Quality" (1-100), "ZIP Level" (0-9).
int TiffWrite(CodecRegistry*, ImageRecord*, SaveRequest*, uint32_t flags);

namespace tiffdetail {

// The Exif block a TIFF file carries: a TIFF structure in the file's byte
// order holding, for each top-level directory (at most 256), its description
// tags and its Exif, GPS and interoperability sub-directories.  Empty when the
// file has none of those tags, is BigTIFF or is damaged beyond its first
// directory.
std::vector<uint8_t> RebuildExifBlock(const uint8_t* data, size_t size);

// One entry of an Exif block as the writer hands it to libtiff.
struct ExifEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> value;  // count x type size bytes, in the block's byte order
};
struct ExifEntries {
  bool bigEndian = false;
  std::vector<ExifEntry> first;  // the description tags of the first directory
  std::vector<ExifEntry> exif;   // the Exif sub-directory
  std::vector<ExifEntry> gps;    // the GPS sub-directory
};
// Reads an Exif block (the TIFF structure, with or without the "Exif\0\0"
// prefix); false when it is not one.
bool ParseExifBlock(const uint8_t* data, size_t size, ExifEntries* out);

// Size in bytes of one value of a TIFF field type, 0 for unknown types.
uint32_t TiffTypeSize(uint16_t type);

constexpr uint16_t kTiffTagXmp = 700;
constexpr uint16_t kTiffTagIptc = 33723;

// The value bytes of a tag in the directory at `directory`, as stored
// (count x type size); empty when absent, damaged or larger than 64 MB.
std::vector<uint8_t> DirectoryTagBytes(const uint8_t* data, size_t size, bool bigTiff, bool bigEndian,
                                       uint64_t directory, uint16_t tag);
// IPTC datasets as an 'IPTC' block (one image resource 0x0404), and back:
// the data of the block's first IPTC resource.
std::vector<uint8_t> WrapIptcDatasets(const uint8_t* datasets, size_t size);
bool IptcDatasetsOf(const uint8_t* block, size_t size, const uint8_t** datasets, size_t* length);
// Attaches the directory's IPTC and XMP as metadata blocks.
void AddDirectoryBlocks(ImageRecord* page, const uint8_t* data, size_t size, bool bigTiff, bool bigEndian,
                        uint64_t directory);

}  // namespace tiffdetail
}  // namespace lmx
