// What every codec does on its side of the pipeline contract: creating the
// first record from the header, recording errors, progress after each row,
// reading option values, and appending bytes to the output buffer.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/image.h"
#include "core/output_buffer.h"
#include "core/pipeline_types.h"
#include "core/registry.h"

namespace lmx {

// Status flags readers set in the load request.
constexpr uint32_t kReadAnimated = 0x2;
constexpr uint32_t kReadMorePages = 0x4;
constexpr uint32_t kReadInterlaced = 0x80;
constexpr uint32_t kReadProgressive = 0x100;
constexpr uint32_t kReadBottomUp = 0x200;
constexpr uint32_t kReadFullSize = 0x400;
constexpr uint32_t kReadColourManaged = 0x4000;
// The image is the part of the picture that kLoadRegion asked for.
constexpr uint32_t kReadRegion = 0x20000;

// Compression kinds; the text is Text(53001 + kind).
enum CompressionKind : int32_t {
  kCompressNone = 0,
  kCompressRle = 1,
  kCompressPackbits = 2,
  kCompressLzw = 3,
  kCompressDeflate = 4,
  kCompressJpeg = 5,
  kCompressWavelet = 6,
  kCompressHuffmanRle = 7,
  kCompressFax3 = 8,
  kCompressFax4 = 9,
  kCompressJbig = 10,
  kCompressJpegXr = 11,
  kCompressVp8 = 12,
  kCompressSgiLog = 13,
};
const char* CompressionKindText(int32_t kind);
// The text shown for a record: its compression text, else its kind's text.
const char* CompressionTextOf(const ImageRecord* r);

// Records an error in a load request (0 ignored) and returns null, so a
// reader can `return Fail(req, kErrSize);`.
ImageRecord* Fail(LoadRequest* req, int32_t code);
int Fail(SaveRequest* req, int32_t code);

// Creates a record for a reader, passing the header-only and zero-fill load
// flags on; records the creation error in the request.
ImageRecord* CreateForReader(LoadRequest* req, int32_t width, int32_t height, int32_t depthKey, uint32_t flags);

// With the progress flag: fills the progress record (image, caller's word,
// row, last row) and calls the function.  False, with "Aborted" recorded,
// when it asks to stop.
bool RowProgress(LoadRequest* req, uint32_t flags, ImageRecord* image, uint32_t row, uint32_t lastRow);
bool RowProgress(SaveRequest* req, uint32_t flags, ImageRecord* image, uint32_t row, uint32_t lastRow);

// Option values of a write: the request's when the options flag is set,
// else the option table's defaults (in table order, zero beyond).
void WriteOptionValues(const SaveRequest* req, uint32_t flags, const OptionTable* table, int32_t out[16]);

// Sets the read options of a load request from integers (the first 40 bytes
// hold ten little-endian 32-bit values).
int32_t ReadOptionValue(const LoadRequest* req, uint32_t flags, int index);

// Appends bytes to a save request's output buffer, creating it on first
// use.  Every failure is sticky and recorded once: "Out of memory" when the
// buffer cannot be created, "Write error" when an append fails.
class Emitter {
 public:
  Emitter(SaveRequest* req, int32_t initialCapacity = 64 * 1024);
  bool ok() const { return ok_; }
  uint32_t size() const;
  void bytes(const void* data, size_t n);
  void u8(uint8_t v) { bytes(&v, 1); }
  void u16le(uint16_t v);
  void u32le(uint32_t v);
  void u16be(uint16_t v);
  void u32be(uint32_t v);
  void zeros(size_t n);
  // Overwrites already emitted bytes at an offset.
  void patch(uint32_t offset, const void* data, size_t n);
  void patchU32le(uint32_t offset, uint32_t v);

 private:
  SaveRequest* req_;
  bool ok_ = true;
};

// True when the image record's depth key is one of `keys`.
bool DepthIn(const ImageRecord* r, std::initializer_list<int32_t> keys);

}  // namespace lmx
