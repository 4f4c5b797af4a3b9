// The codec pipeline: choosing a codec by probing, loading from a block, a
// file, a name or a resource, identifying, saving to memory and to a file,
// codec option values in the settings file, the file dialogs' format list,
// custom error messages and the palette-file pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/file_stream.h"
#include "core/pipeline_types.h"
#include "core/profile.h"
#include "core/registry.h"
#include "core/source.h"

namespace lmx {

struct OutputBuffer;

// --- pixel budget ---
// The largest picture (width x height) a reader may create while loading; a
// file that declares more is refused with error 12 before any pixel memory is
// allocated. Header-only reads are not limited, so the size of such a file can
// still be shown. 0 means no limit.
constexpr uint64_t kDefaultLoadPixelBudget = 178956970;  // about 179 megapixels
void SetLoadPixelBudget(uint64_t pixels);
uint64_t LoadPixelBudget();
bool WithinLoadPixelBudget(int64_t width, int64_t height);

// --- reduced loads of large files ---
// A reduced load of a regular file at least this large does not read the
// file whole: probes see its first bytes, and a reader declared below reads
// it through a stream in bounded pieces.  Smaller files, other readers and
// every ordinary load read the file whole as before.
constexpr uint64_t kDefaultStreamedLoadThreshold = 16u << 20;
void SetStreamedLoadThreshold(uint64_t bytes);
uint64_t StreamedLoadThreshold();
// Bytes of a streamed file handed to probes and header checks.
constexpr uint32_t kStreamHeadBytes = 64u << 10;
// Declares a read function that honours LoadRequest::stream.
void DeclareStreamReader(CodecReadFn read);
bool ReadsFromStream(CodecReadFn read);

// --- codec lookup ---
CodecEntry* FindCodecByName(const CodecRegistry* reg, const char* name);
// First entry in registration order whose extension list holds `extension`.
CodecEntry* FindCodecByExtension(const CodecRegistry* reg, const char* extension);
// Copies the index-th extension of the entry; returns its length, 0 past the end.
int CodecExtensionAt(const CodecEntry* entry, char* buffer, size_t capacity, int index);
// The extension of a file name (text after the last `.` of its last
// component), or "" when it has none.
std::string FileExtension(const char* fileName);

// The codec that would read the request's block: forced codec (load flag
// 0x40), then with flag 0x10 the codecs listing the file's extension, then
// every codec in registration order.  A probe that throws counts as "no".
const CodecEntry* ChooseCodec(CodecRegistry* reg, LoadRequest* request, uint32_t flags);

// --- loading ---
// Each returns the image (first record of the first page), or with load flag
// 0x4 the chosen codec entry (const CodecEntry*), or null with the error code
// in the request.  A null request means a zeroed one of the pipeline's own.
void* LoadFromBlock(CodecRegistry* reg, LoadRequest* request, uint32_t flags);
void* LoadFromFile(CodecRegistry* reg, const char* fileName, LoadRequest* request, uint32_t flags);
// Memory names, files, then archive paths; fills the colour-management
// request when colour management is on.
void* LoadByName(CodecRegistry* reg, const char* name, LoadRequest* request, uint32_t flags);
void* LoadFromResource(CodecRegistry* reg, const void* module, const char* resourceName, const char* resourceType,
                       LoadRequest* request, uint32_t flags);
// The bytes of a name, obtained once: a memory name, a file read whole, or
// an archive member inflated.  A header read and the decode that follows
// use the same block; it stays valid until the source is destroyed.
class LoadSource {
 public:
  LoadSource() = default;
  ~LoadSource();
  LoadSource(const LoadSource&) = delete;
  LoadSource& operator=(const LoadSource&) = delete;
  // 0 or an error code (the file's when neither a file nor an archive
  // member could be read).  `name` is kept, not copied: it must outlive
  // the source (readers see it as the request's file name).  With
  // kLoadReduced in `flags` a large regular file is opened as a stream
  // (see StreamedLoadThreshold): data() then holds its first bytes only,
  // and loads from the source with kLoadReduced read the rest in pieces.
  int open(const char* name, uint32_t flags = 0);
  // As open, but a file is read only up to `limit` bytes (memory names and
  // archive members are always whole): enough for a header-only load.
  int openStart(const char* name, uint32_t limit);
  // False when only the start of a file was read.
  bool whole() const { return whole_; }
  const uint8_t* data() const { return data_; }
  uint32_t size() const { return size_; }
  const char* name() const { return name_; }
  // Last-write time (universal file time) of the file or archive member.
  uint64_t fileTime() const { return fileTime_; }
  bool mappedFile() const { return mapped_; }
  // The stream of a large file opened for a reduced load, or null.
  FileStream* stream() const { return stream_.isOpen() ? &stream_ : nullptr; }

 private:
  void release();
  bool openStream(const char* name);
  const char* name_ = nullptr;
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint64_t fileTime_ = 0;
  bool mapped_ = false;
  bool whole_ = true;
  SourceBlock block_{};          // a file or memory block
  uint8_t* archiveBlock_ = nullptr;  // an inflated archive member
  mutable FileStream stream_;        // a large file of a reduced load
  uint8_t* head_ = nullptr;          // its first bytes
};
// Loads from an opened source as LoadByName loads from a name (the
// colour-management request filled when colour management is on).
void* LoadFromSource(CodecRegistry* reg, const LoadSource& source, LoadRequest* request, uint32_t flags);

// The codec that would read the file (load from file with flags 0x14).
const CodecEntry* IdentifyFile(CodecRegistry* reg, const char* fileName);

// --- saving ---
// Returns the bytes produced (0 on failure); the output buffer stays in the
// request for the caller to free.
uint32_t SaveToMemory(CodecRegistry* reg, ImageRecord* image, SaveRequest* request, uint32_t flags);
// Writes a temporary file in the target folder and renames it over the
// target; a failure leaves an existing file as it was.  Returns the bytes
// written (0 on failure).
uint64_t SaveToFile(CodecRegistry* reg, ImageRecord* image, const char* fileName, SaveRequest* request,
                    uint32_t flags);
// Writes `size` bytes to `fileName` the same safe way; 0 or an error code.
int WriteFileSafely(const char* fileName, const uint8_t* data, uint64_t size);

// --- option values ---
constexpr int kMaxOptionValues = 16;
// Zeroes the 16 values, then reads each option of the codec's table from the
// section named after the codec (a missing key gives the default).  Returns
// the number of options read.
int ReadOptionValues(const CodecEntry* entry, int32_t values[kMaxOptionValues], const Profile& profile);
int WriteOptionValues(const CodecEntry* entry, const int32_t values[kMaxOptionValues], Profile& profile);

// --- file dialog filter ---
constexpr uint32_t kFilterOpen = 0x1;
constexpr uint32_t kFilterSave = 0x2;
struct DialogFilterItem {
  const CodecEntry* codec;           // a codec, or
  const ArchiveFormatEntry* archive;  // an archive format
};
struct DialogFilter {
  // NUL-separated description/pattern pairs, ended by an extra NUL.
  std::string text;
  // One item per description in the text, in order; the "All supported
  // files" and "All files" pairs have an empty item.
  std::vector<DialogFilterItem> items;
};
// Builds the filter for open (0x1: readable codecs and archive formats) or
// save (0x2: writable codecs), optionally for one codec name.  Returns the
// number of formats listed.
int BuildDialogFilter(const CodecRegistry* reg, DialogFilter* filter, uint32_t flags, const char* singleName);
// The item of a selected filter index (empty past the end).
DialogFilterItem DialogFilterSelection(const DialogFilter& filter, int index);

// --- custom messages ---
// Copies at most 255 characters and sets error 14; returns the count copied
// (0, changing nothing, for a null or empty text).
int SetCustomMessage(LoadRequest* request, const char* text);
int SetCustomMessage(SaveRequest* request, const char* text);
// The message while the error code is 14, else null.
const char* GetCustomMessage(const LoadRequest* request);
const char* GetCustomMessage(const SaveRequest* request);
// What the user is shown for a failed load or save: the custom message if
// there is one, else the code's text.
const char* FailureText(const LoadRequest* request);
const char* FailureText(const SaveRequest* request);

// --- palette files ---
constexpr uint32_t kPaletteExtensionFirst = 0x1;
constexpr uint32_t kPaletteForcedCodec = 0x4;

struct PaletteLoadRequest {
  uint32_t sourceSize;
  const uint8_t* source;
  const PaletteCodecEntry* forcedCodec;
  uint32_t reserved[8];
  int32_t error;
  const char* fileName;
};

struct PaletteSaveRequest {
  const char* formatName;
  const char* fileName;
  uint32_t reserved[6];
  OutputBuffer* output;
  int32_t error;
};

PaletteObject* LoadPaletteFromBlock(PaletteCodecRegistry* reg, PaletteLoadRequest* request, uint32_t flags);
PaletteObject* LoadPaletteFile(PaletteCodecRegistry* reg, const char* fileName, PaletteLoadRequest* request,
                               uint32_t flags);
// Returns the bytes written (0 on failure, error code in the request).
uint64_t SavePaletteFile(PaletteCodecRegistry* reg, const PaletteObject* palette, const char* fileName,
                         PaletteSaveRequest* request, uint32_t flags);

}  // namespace lmx
