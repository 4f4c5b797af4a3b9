// Records that carry one load or one save through a codec, with their flags.
// Callers zero a request before filling it.
#pragma once

#include <cstdint>

#include "core/image.h"
#include "core/registry.h"

namespace lmx {

struct OutputBuffer;
class FileStream;

// --- load flags ---
constexpr uint32_t kLoadReadOptions = 0x1;
constexpr uint32_t kLoadProgress = 0x2;
constexpr uint32_t kLoadIdentify = 0x4;
constexpr uint32_t kLoadFirstFrame = 0x8;
constexpr uint32_t kLoadExtensionFirst = 0x10;
constexpr uint32_t kLoadFirstImage = 0x20;
constexpr uint32_t kLoadForcedCodec = 0x40;
constexpr uint32_t kLoadHeaderOnly = 0x80;
constexpr uint32_t kLoadZeroFill = 0x100;
// A reduced load: the caller will show or resize the picture to fit within
// requestedWidth x requestedHeight (a value of 0 or less leaves that side
// free; both free asks for no reduction).  A reader that can may return the
// picture reduced by a factor of its own choosing, the same for both sides
// up to rounding, and never so far that it stops covering the box at fit
// size: its width stays at least requestedWidth or its height at least
// requestedHeight.  A reader that cannot reduce returns the full picture.
// Either way, on return requestedWidth and requestedHeight hold the full
// size the file declares (the reader says so with its kReadFullSize status
// flag), and the caller finishes the resize itself.  The
// load pixel budget then applies to what the reader allocates, not to the
// declared size.  With a stream in the request (large files, see
// LoadSource) the reader takes its bytes from the stream.
constexpr uint32_t kLoadReduced = 0x200;
constexpr uint32_t kLoadFileTime = 0x800;
constexpr uint32_t kLoadMetadata = 0x1000;
constexpr uint32_t kLoadColourManagement = 0x2000;
constexpr uint32_t kLoadMappedFile = 0x4000;
// Only `LoadRequest::region` of the picture is decoded (readers that can
// reach a part without decoding the rest; they report kReadRegion).
constexpr uint32_t kLoadRegion = 0x10000;

// --- save flags ---
constexpr uint32_t kSaveOptions = 0x1;
constexpr uint32_t kSaveProgress = 0x2;
constexpr uint32_t kSaveTest = 0x4;
constexpr uint32_t kSaveFirstFrame = 0x8;
constexpr uint32_t kSaveWrapper = 0x10;
constexpr uint32_t kSaveMetadata = 0x40;
constexpr uint32_t kSaveToFile = 0x80;

// --- status flags reported by writers ---
constexpr uint32_t kStatusFrames = 0x2;
constexpr uint32_t kStatusMetadata = 0x1000;
constexpr uint32_t kStatusExifAsIs = 0x2000;

// Result flag of the GIF reader: stopped at the first frame of several.
constexpr uint32_t kResultFirstFrameOfMany = 0x2;

struct ColourManagementRequest;
using CmsPrepareFn = int (*)(ColourManagementRequest*, const uint8_t* profile, uint32_t size, uint32_t inputFormat,
                             uint32_t outputFormat);
using CmsApplyFn = int (*)(ColourManagementRequest*, const void* input, void* output, uint32_t pixels);
using CmsReleaseFn = void (*)(ColourManagementRequest*);
struct CmsInfo {
  ColourManagementRequest* request;
  int32_t index;  // 0 description, 1 manufacturer, 2 model, 3 rights notice
  const char* text;
};
using CmsInfoFn = int (*)(CmsInfo*);

struct ColourManagementRequest {
  const char* displayProfile;  // file, or null for the display device's profile
  int32_t intent;              // 0 perceptual, 1 relative, 2 saturation, 3 absolute
  const char* defaultSourceProfile;  // ":sRGB", a file name, or null
  void* transform;
  CmsPrepareFn prepare;
  CmsApplyFn apply;
  CmsReleaseFn release;
  CmsInfoFn information;
  uintptr_t informationWord;
};

struct LoadRequest {
  uint32_t sourceSize;
  const uint8_t* source;
  const CodecEntry* forcedCodec;
  uint8_t readOptions[40];
  int32_t requestedWidth;
  int32_t requestedHeight;
  ProgressFn progress;
  uintptr_t progressWord;
  int32_t error;
  uint32_t resultFlags;
  uint64_t fileTime;  // 100-ns intervals since 1601-01-01 UTC
  ColourManagementRequest colour;
  char message[256];
  const char* fileName;
  // Set by the pipeline for a reduced load of a large file read in pieces:
  // `source` then holds only the first bytes of the file (enough for probes
  // and headers) and a reader declared with DeclareStreamReader reads the
  // file from the stream, positioned at its start.
  FileStream* stream;
  // With kLoadRegion: the part to decode, in pixels of the picture at full
  // size (the reader clamps it); the result is that part, reduced as
  // kLoadReduced asks for the part's size.
  Rect region;
};

using ConfirmFn = int (*)(ProgressRecord*);

struct SaveRequest {
  const char* formatName;
  int32_t options[16];
  ProgressFn progress;
  uintptr_t progressWord;
  int32_t error;
  uint32_t statusFlags;
  OutputBuffer* output;
  const char* fileName;
  char message[256];
  CodecWriteFn codecWriter;
  CodecWriteFn wrapperWriter;
  ConfirmFn confirm;
  uintptr_t confirmWord;
  QuantizerRegistry* quantizers;
};

}  // namespace lmx
