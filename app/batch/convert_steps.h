// The editing steps of a conversion as `lumorex-cli convert` and `batch`
// take them: the operations in the order given (resize, rotate, flip,
// mirror, crop, effect, grayscale, negative, transparent colour, mask), a final depth key and the
// output format's option values given as KEY=VALUE.  Parsing answers a
// message for bad values; applying works on every frame of every page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"
#include "core/pipeline.h"
#include "core/profile.h"
#include "core/registry.h"
#include "imaging/resample.h"

namespace lmx {

enum class ConvertOpKind { Resize, Rotate, Flip, Mirror, Crop, Effect, Grayscale, Negative, Transparent, Mask };

struct ConvertOperation {
  ConvertOpKind kind = ConvertOpKind::Resize;
  std::string text;  // the option as given, for messages
  ResizeParams resize{};
  int32_t degrees = 0;  // clockwise, 0..359
  Rect crop{};          // inclusive
  const EffectFilterEntry* effect = nullptr;
  uint32_t colour = 0;   // --transparent: 0x00RRGGBB
  std::string maskPath;  // --mask
};

struct ConvertSteps {
  int32_t depth = 0;                 // 0: keep
  std::vector<std::string> options;  // KEY=VALUE of the output format
  const ResampleFilterEntry* filter = nullptr;
  std::vector<ConvertOperation> operations;
  bool empty() const { return !depth && operations.empty(); }
};

// A whole decimal number in [minimum, maximum]; no blanks, no trailing text.
bool ParseWholeNumber(const std::string& text, int64_t minimum, int64_t maximum, int64_t* value);

enum class StepParse { NotAStep, Taken, Bad };
// Looks at argv[*i]: one of the step options (with its value, which moves
// *i on) is taken into `steps`; a bad value answers Bad with the message.
StepParse ParseConvertStep(int argc, char** argv, int* i, ConvertSteps* steps, std::string* message);

// The format's option values: the section named after the codec in
// `profile` (the table's defaults for missing keys), then each KEY=VALUE.
bool ResolveOptionValues(const CodecEntry* codec, const std::vector<std::string>& given, const Profile& profile,
                         int32_t values[kMaxOptionValues], std::string* message);

// Applies one operation; false with the message when it fails (the image
// stays as it was).  `note` (may be null) gets a remark on an operation that
// worked but left something as it was.
bool ApplyConvertOperation(const ConvertOperation& op, const ResampleFilterEntry* filter, ImageRecord** image,
                           std::string* message, std::string* note = nullptr);
// Converts every page to the depth key.
bool ConvertImageDepth(int32_t depth, ImageRecord** image, std::string* message);
// The operations in order, then the depth.
bool ApplyConvertSteps(const ConvertSteps& steps, ImageRecord** image, std::string* message,
                       std::string* note = nullptr);

// Steps that start by shrinking the picture to half or less on both sides
// can load it reduced (kLoadReduced).  Given the picture's full size, fills
// the box to ask the reader for (one side set, the other free) and fixes
// the first operation's target in pixels, since a percentage or a free
// side refers to the full picture, not to the reduced one read.  False
// (and `steps` unchanged) when the picture is to be read whole.
bool PlanReducedLoad(ConvertSteps* steps, int32_t fullWidth, int32_t fullHeight, int32_t* wantWidth,
                     int32_t* wantHeight);

// The status flags the writer reports for `image` (a test save).
uint32_t WriterStatus(ImageRecord* image, const SaveRequest& request, uint32_t flags);

}  // namespace lmx
