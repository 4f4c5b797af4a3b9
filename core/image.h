// Image records: one frame of one page, laid out as a packed device-
// independent bitmap (header and 256-entry colour table) followed by the
// pixel pointer and the program's own attributes.  Frames of a page form the
// frame chain, pages the page chain; the first record of the first page
// stands for the whole image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lmx {

template <class Descriptor>
struct RegistryEntry;
struct CodecDescriptor;
struct PaletteCodecDescriptor;
using CodecEntry = RegistryEntry<CodecDescriptor>;
using PaletteCodecEntry = RegistryEntry<PaletteCodecDescriptor>;
struct DeviceBitmap;

// Error codes of loads, saves and creation; text = Text(52001 + code).
enum ErrorCode : int32_t {
  kErrNone = 0,
  kErrUnsupported = 1,
  kErrUnknown = 2,
  kErrNoMemory = 3,
  kErrColour = 4,
  kErrRead = 5,
  kErrWrite = 6,
  kErrInvalidData = 7,
  kErrFileNotFound = 8,
  kErrAborted = 9,
  kErrGrayOnly = 10,
  kErrComponents = 11,
  kErrSize = 12,
  kErrNoInfo = 13,
  kErrCustom = 14,
};

// Creation flags (the load flags of the same values are passed through).
constexpr uint32_t kCreateHeaderOnly = 0x80;
constexpr uint32_t kCreateZeroFill = 0x100;

// The largest pixel block a record may own.
constexpr uint64_t kMaxPixelBytes = 0x7FFFFFFF;

struct BitmapHeader {
  uint32_t size;
  int32_t width;
  int32_t height;
  uint16_t planes;
  uint16_t bitCount;
  uint32_t compression;
  uint32_t sizeImage;
  int32_t xPelsPerMeter;
  int32_t yPelsPerMeter;
  uint32_t clrUsed;
  uint32_t clrImportant;
};
static_assert(sizeof(BitmapHeader) == 40);

// Colour-table entry: blue, green, red, reserved.
struct RgbQuad {
  uint8_t blue, green, red, reserved;
};
static_assert(sizeof(RgbQuad) == 4);

// Palette entry as it travels through the API: red, green, blue, flags.
struct PaletteEntry {
  uint8_t red, green, blue, flags;
};
static_assert(sizeof(PaletteEntry) == 4);

struct DisplayPalette {
  uint32_t count;
  PaletteEntry entries[256];
};

struct Point {
  int32_t x, y;
};

// Rectangle with exclusive right and bottom edges.
struct Rect {
  int32_t left, top, right, bottom;
};

enum TransparencyMode : int32_t {
  kTransNone = 0,
  kTransColourKey = 1,
  kTransMask = 2,
  kTransAlpha = 3,
};

// Metadata block kinds: four-character codes, first character most significant.
constexpr uint32_t kMetaExif = 0x45584946;  // 'EXIF'
constexpr uint32_t kMetaIptc = 0x49505443;  // 'IPTC'
constexpr uint32_t kMetaComment = 0x434D4E54;  // 'CMNT'
constexpr uint32_t kMetaXmp = 0x00584D50;  // 'XMP'

// Each block is one allocation: this head followed by `length` data bytes.
struct MetadataBlock {
  uint32_t kind;
  MetadataBlock* previous;
  MetadataBlock* next;
  uint32_t length;
  uint8_t* data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

struct ImageRecord;
using SetPixelFn = void (*)(ImageRecord*, int32_t x, int32_t y, uint32_t value);
using GetPixelFn = uint32_t (*)(const ImageRecord*, int32_t x, int32_t y);

struct ImageRecord {
  BitmapHeader header;
  RgbQuad colours[256];
  uint8_t* pixels;
  DisplayPalette* displayPalette;
  SetPixelFn setPixel;
  GetPixelFn getPixel;
  ImageRecord* displayMasks[2];  // colour part, mask part
  ImageRecord* mask;
  DeviceBitmap* deviceCache;
  uint8_t indexAlpha[256];
  const CodecEntry* sourceCodec;
  uint32_t loopCount;
  uint32_t frameDelay;
  ImageRecord* previousFrame;
  ImageRecord* nextFrame;
  ImageRecord* previousPage;
  ImageRecord* nextPage;
  uint32_t variantPages;
  int32_t transparencyMode;
  uint32_t transparentValue;
  int32_t originValid;
  int32_t originX, originY;
  int32_t resolutionValid;
  int32_t dpiX, dpiY;
  int32_t compressionKind;
  const char* compressionText;
  MetadataBlock* firstMetadata;
  MetadataBlock* lastMetadata;
  uint32_t attachedSize;
  uint8_t* attached;
};
static_assert(offsetof(ImageRecord, header) == 0);
static_assert(offsetof(ImageRecord, colours) == 40);
static_assert(offsetof(ImageRecord, pixels) == 40 + 1024);

using Image = ImageRecord;

// Progress record handed to progress functions: {image, caller's word,
// position, maximum, 0}.  A function returns 0 to abort.
struct ProgressRecord {
  ImageRecord* image;
  uintptr_t word;
  uint32_t position;
  uint32_t maximum;
  uint32_t reserved;
};
using ProgressFn = int (*)(ProgressRecord*);

// --- creation and freeing ---
ImageRecord* CreateImage(int32_t width, int32_t height, int32_t depthKey, int32_t* error, uint32_t flags);
ImageRecord* CreateMaskImage(int32_t width, int32_t height);
int FreeImageRecord(ImageRecord* record);
int FreeImage(ImageRecord* image);
bool IsValidDepthKey(int32_t key);

// An owning handle for an image record and its chain, for C++ code (the
// host services and plug-ins keep raw records).
struct ImageRecordFree {
  void operator()(ImageRecord* r) const { FreeImage(r); }
};
using ImageHandle = std::unique_ptr<ImageRecord, ImageRecordFree>;

// --- geometry ---
int32_t ImageWidth(const ImageRecord* r);
int32_t ImageHeight(const ImageRecord* r);
int32_t ImageBitsPerPixel(const ImageRecord* r);
uint8_t* ImagePixels(const ImageRecord* r);
uint32_t ImageStride(const ImageRecord* r);
uint32_t ImageRowBytes(const ImageRecord* r);
uint32_t ImagePixelSize(const ImageRecord* r);
uint32_t ImageTableSize(const ImageRecord* r);
uint32_t ImageHeaderSize(const ImageRecord* r);
uint32_t ImagePackedSize(const ImageRecord* r);
uint8_t* ImageRow(const ImageRecord* r, int32_t y);
// Stride for a width and bit count, in 64 bits.
uint64_t StrideFor(int64_t width, int bits);

// --- pixel access (no bounds checks) ---
uint32_t GetPixel(const ImageRecord* r, int32_t x, int32_t y);
void SetPixel(ImageRecord* r, int32_t x, int32_t y, uint32_t value);
uint32_t GetColour(const ImageRecord* r, int32_t x, int32_t y);
void SetColour(ImageRecord* r, int32_t x, int32_t y, uint32_t rgb);
int RedOf(uint32_t value, int32_t depthKey);
int GreenOf(uint32_t value, int32_t depthKey);
int BlueOf(uint32_t value, int32_t depthKey);

// --- palette ---
int GetPalette(const ImageRecord* r, PaletteEntry* out);
int SetPalette(ImageRecord* r, const PaletteEntry* entries);
int ToPaletteEntries(PaletteEntry* out, const void* in, int count, int mode);
int FromPaletteEntries(const PaletteEntry* entries, void* out, int count, int mode);
void MakeGrayRamp(PaletteEntry* out, int count);
bool IsGrayRamp(const PaletteEntry* entries, int count);
int DepthForColourCount(uint64_t colours);
int32_t GetDepthKey(const ImageRecord* r);
int SetDepthKey(ImageRecord* r, int32_t key);

struct PaletteObject {
  PaletteEntry entries[256];
  uint32_t count;
  const PaletteCodecEntry* codec;
};
PaletteObject* CreatePaletteObject(const PaletteEntry* entries, uint32_t count);
void FreePaletteObject(PaletteObject* p);
uint32_t PaletteObjectCount(const PaletteObject* p);
PaletteEntry* PaletteObjectEntry(PaletteObject* p, uint32_t i);
int FindNearestEntry(const PaletteObject* p, const uint8_t colour[3]);

// --- chains ---
void LinkFrameAfter(ImageRecord* record, ImageRecord* after);
void UnlinkFrame(ImageRecord* record);
ImageRecord* NextFrame(const ImageRecord* r);
ImageRecord* PreviousFrame(const ImageRecord* r);
ImageRecord* FirstFrame(ImageRecord* r);
ImageRecord* LastFrame(ImageRecord* r);
int CountFrames(const ImageRecord* r);
ImageRecord* FrameAt(ImageRecord* r, int n);
int FrameIndex(const ImageRecord* r);
void LinkPageAfter(ImageRecord* record, ImageRecord* after);
void UnlinkPage(ImageRecord* record);
ImageRecord* NextPage(const ImageRecord* r);
ImageRecord* PreviousPage(const ImageRecord* r);
ImageRecord* FirstPage(ImageRecord* r);
ImageRecord* LastPage(ImageRecord* r);
int CountPages(const ImageRecord* r);
ImageRecord* PageAt(ImageRecord* r, int n);
int PageIndex(const ImageRecord* r);

// --- attributes ---
uint32_t GetLoopCount(const ImageRecord* r);
void SetLoopCount(ImageRecord* r, uint32_t count);
uint32_t GetFrameDelay(const ImageRecord* r);
void SetFrameDelay(ImageRecord* r, uint32_t ms);
int32_t GetTransparencyMode(const ImageRecord* r);
int SetTransparencyMode(ImageRecord* r, int32_t mode);
uint32_t GetTransparentValue(const ImageRecord* r);
int SetTransparentValue(ImageRecord* r, uint32_t value);
ImageRecord* GetMaskImage(const ImageRecord* r);
int SetMaskImage(ImageRecord* r, ImageRecord* mask);
const CodecEntry* GetSourceCodec(const ImageRecord* r);
void SetSourceCodec(ImageRecord* r, const CodecEntry* codec);
uint32_t GetVariantPages(const ImageRecord* r);
void SetVariantPages(ImageRecord* r, uint32_t v);
int32_t GetCompressionKind(const ImageRecord* r);
void SetCompressionKind(ImageRecord* r, int32_t kind);
const char* GetCompressionText(const ImageRecord* r);
void SetCompressionText(ImageRecord* r, const char* text);
int GetOrigin(const ImageRecord* r, Point* out);
int SetOrigin(ImageRecord* r, const Point* p);
int GetResolution(const ImageRecord* r, Point* out);
int SetResolution(ImageRecord* r, const Point* dpi);
uint8_t* AllocAttachedData(ImageRecord* r, uint32_t size);
void FreeAttachedData(ImageRecord* r);

// --- metadata blocks ---
MetadataBlock* AddMetadata(ImageRecord* r, uint32_t kind, const void* data, uint32_t length);
MetadataBlock* FindMetadata(const ImageRecord* r, uint32_t kind);
void RemoveMetadata(ImageRecord* r, MetadataBlock* block);
void ClearMetadata(ImageRecord* r);
MetadataBlock* FirstMetadata(const ImageRecord* r);
MetadataBlock* NextMetadata(const MetadataBlock* b);

// --- copying ---
constexpr uint32_t kCopyNoMask = 0x4;
constexpr uint32_t kCopySkipKey = 0x8;
constexpr uint32_t kDupFirstFrame = 0x1;
constexpr uint32_t kDupFirstPage = 0x2;
void CopyImageProperties(ImageRecord* dst, const ImageRecord* src);
ImageRecord* CopyImageRegion(ImageRecord* dst, const Point* dstPoint, const ImageRecord* src, const Rect* srcRect,
                             uint32_t flags);
ImageRecord* DuplicateImage(const ImageRecord* image, uint32_t flags);

// --- filling ---
int FillRect(ImageRecord* r, const Rect* rect, uint32_t value);
int FillImage(ImageRecord* r, uint32_t value);

// --- frames on a common canvas ---
struct AlignParams {
  ProgressFn callback;
  uintptr_t word;
  int32_t* error;
};
constexpr uint32_t kAlignProgress = 0x1;
ImageRecord* AlignFramesOnCanvas(ImageRecord* first, const AlignParams* params, uint32_t flags);

// --- colour counting ---
uint32_t CountColours(const ImageRecord* r);

// --- packed bitmap exchange ---
ImageRecord* ImageFromPackedDib(const void* block, size_t size);
// Writes header, table and pixels of `r` as one packed DIB; returns the bytes
// written, or the size needed when `out` is null.
size_t ImageToPackedDib(const ImageRecord* r, void* out, size_t capacity);

// --- status texts ---
// "%d x %d Pixels", "%d BPP (5:6:5)", "%d x %d DPI", "%d ms", transparency.
int FormatSizeText(const ImageRecord* r, char* out, size_t n);
int FormatDepthText(const ImageRecord* r, char* out, size_t n);
int FormatResolutionText(const ImageRecord* r, char* out, size_t n);
int FormatDelayText(const ImageRecord* r, char* out, size_t n);
int FormatTransparencyText(const ImageRecord* r, char* out, size_t n);
// "%d/%d" position text, empty when count <= 1.
int FormatPositionText(int current, int count, char* out, size_t n);

}  // namespace lmx
