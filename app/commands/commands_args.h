// Layouts of the argument block for the commands that take parameters.
// The block is copied into undo steps and filled by the command line, so
// fields are stored little-endian at fixed offsets and read back through
// bounds-checked accessors; texts are UTF-8, cut to their field and always
// terminated.
#pragma once

#include <cstdint>
#include <string>

#include "app/commands/commands.h"

namespace lmx {

// --- raw access ---
void PutArgI32(CommandArgs& args, size_t offset, int32_t value);
int32_t GetArgI32(const CommandArgs& args, size_t offset);
void PutArgF64(CommandArgs& args, size_t offset, double value);
double GetArgF64(const CommandArgs& args, size_t offset);
// A text field of `capacity` bytes (terminator included); longer texts are
// cut at a character boundary.
void PutArgText(CommandArgs& args, size_t offset, size_t capacity, const std::string& text);
std::string GetArgText(const CommandArgs& args, size_t offset, size_t capacity);

// A path or name (Open, Import Palette, slide show list, ...): 260 bytes at 0.
constexpr size_t kArgPathChars = 260;
void SetPathArgs(CommandArgs& args, const std::string& path);
std::string PathArgs(const CommandArgs& args);

// Crop (40121): the rectangle, inclusive, in image pixels.
struct CropArgs {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
void SetCropArgs(CommandArgs& args, const CropArgs& a);
CropArgs GetCropArgs(const CommandArgs& args);

// Resize (40074): width and height (0 = keep the aspect ratio from the
// other), percent mode, and the resampling filter's name ("" = the first
// registered filter).
struct ResizeArgs {
  int32_t width = 0, height = 0;
  bool percent = false;
  std::string filter;  // at most 63 bytes
};
void SetResizeArgs(CommandArgs& args, const ResizeArgs& a);
ResizeArgs GetResizeArgs(const CommandArgs& args);

// Change Color Depth (40011): the depth key and dithering.
struct DepthArgs {
  int32_t depthKey = 0;
  bool dither = false;
};
void SetDepthArgs(CommandArgs& args, const DepthArgs& a);
DepthArgs GetDepthArgs(const CommandArgs& args);

// Rotate Free (40046): degrees (positive turns left) and the background
// (colour 0x00RRGGBB, or a palette index for indexed images).
struct RotateArgs {
  double degrees = 0;
  uint32_t background = 0;
};
void SetRotateArgs(CommandArgs& args, const RotateArgs& a);
RotateArgs GetRotateArgs(const CommandArgs& args);

// Filter (40039): the effect filter's name.
void SetFilterArgs(CommandArgs& args, const std::string& name);
std::string FilterArgs(const CommandArgs& args);

// Color Corrections (40170): either a preset name to load, or the six
// values (valuesGiven); firstFrameOnly applies to the first frame alone.
struct ColorArgs {
  std::string preset;  // at most 259 bytes
  bool valuesGiven = false;
  bool firstFrameOnly = false;
  double brightness = 0, contrast = 0, gamma = 1, red = 0, green = 0, blue = 0;
};
void SetColorArgs(CommandArgs& args, const ColorArgs& a);
ColorArgs GetColorArgs(const CommandArgs& args);

// Full Screen (40045): the wanted state and flags (bit 0 toggle, bit 1 keep
// the frame hidden).
struct FullScreenArgs {
  int32_t value = 0;
  uint32_t flags = 0;
};
constexpr uint32_t kFullScreenToggle = 0x1;      // the value is ignored: the state flips
constexpr uint32_t kFullScreenKeepHidden = 0x2;  // the frame stays hidden; it is shown after the load
void SetFullScreenArgs(CommandArgs& args, const FullScreenArgs& a);
FullScreenArgs GetFullScreenArgs(const CommandArgs& args);

}  // namespace lmx
