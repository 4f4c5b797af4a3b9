// The image commands of a batch conversion.
#include "app/batch/batch_commands.h"

#include <cmath>
#include <functional>

#include "app/commands/commands_args.h"
#include "app/document/palette_commands.h"
#include "codecs/palette_files.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "core/texts.h"
#include "imaging/colour_adjust.h"
#include "imaging/depth.h"
#include "imaging/effects.h"
#include "imaging/resample.h"
#include "imaging/transform.h"

namespace lmx {
namespace {

// Every page replaced by what `make` gives for it; nothing changes when a
// page gives nothing.
bool EachPageReplaced(ImageRecord** image, const std::function<ImageRecord*(ImageRecord*, int32_t*)>& make,
                      int32_t* status) {
  // Builds a new page chain by calling make for each page and linking the results in order. The
  // old chain is freed and replaced only after every page succeeded. On the first failure, the
  // pages made so far are freed and *image is left as it was. status gets that page's status, or
  // kStatusFailed when make returned null but left the status ok. For example, if page two of
  // three fails, new page one is freed and the original three remain.
  ImageRecord* result = nullptr;
  ImageRecord* last = nullptr;
  for (ImageRecord* page = *image; page; page = page->nextPage) {
    // Reset for each page so an earlier page's status cannot be reported for a later one.
    int32_t st = kStatusOk;
    ImageRecord* made = make(page, &st);
    if (!made) {
      FreeImage(result);
      *status = st != kStatusOk ? st : kStatusFailed;
      return false;
    }
    if (last) LinkPageAfter(made, last); else result = made;
    last = made;
  }
  FreeImage(*image);
  *image = result;
  return true;
}

// Edits each page of the chain in turn and stops at the first page whose edit returns false.
bool EachPageInPlace(ImageRecord* image, const std::function<bool(ImageRecord*)>& edit) {
  for (ImageRecord* page = image; page; page = page->nextPage)
    if (!edit(page)) return false;
  return true;
}

std::string CommandName(int32_t command) {
  const CommandInfo* info = FindCommand(command);
  // Uses the command's localized text when it is non-empty, else the built-in text from the
  // command table, else the command number as digits.
  return info ? Text(info->id)[0] ? Text(info->id) : info->text : std::to_string(command);
}

}  // namespace

// Each command listed here has a case in RunBatchCommand. A command outside the list falls to that
// switch's default and fails with "not available".
bool IsBatchCommand(int32_t command) {
  switch (command) {
    case kCmdVerticalFlip: case kCmdHorizontalFlip: case kCmdGrayscale: case kCmdNegative:
    case kCmdChangeColorDepth: case kCmdResize: case kCmdColorCorrections: case kCmdFilter:
    case kCmdRgbToBgr: case kCmdRgbToRbg: case kCmdRgbToGrb: case kCmdRgbToBrg: case kCmdRgbToGbr:
    case kCmdRotateLeft: case kCmdRotateRight: case kCmdRotate180Degrees: case kCmdRotateFree:
    case kCmdImportPalette: return true;
    default: return false;
  }
}

// Only a Colour Corrections entry that names a preset is changed. The name is replaced by the
// preset's six values and valuesGiven is set, so RunBatchCommand, which refuses a remaining preset
// name, works without the profile. Other commands and value-only blocks return true untouched.
// When the preset cannot be loaded, the block is left as it was.
bool ResolveColourPreset(BatchCommand& entry, const Profile& profile) {
  if (entry.command != kCmdColorCorrections) return true;
  ColorArgs a = GetColorArgs(entry.block);
  if (a.preset.empty()) return true;
  ColourCorrections values;
  if (!LoadColourPreset(profile, a.preset, &values)) return false;
  a.preset.clear();
  a.valuesGiven = true;
  a.brightness = values.brightness;
  a.contrast = values.contrast;
  a.gamma = values.gamma;
  a.red = values.red;
  a.green = values.green;
  a.blue = values.blue;
  SetColorArgs(entry.block, a);
  return true;
}

bool RunBatchCommand(const BatchCommand& entry, ImageRecord** image, std::string* message) {
  const CommandArgs& args = entry.block;
  int32_t status = kStatusOk;
  bool ok = true;
  switch (entry.command) {
    case kCmdVerticalFlip:
      ok = EachPageInPlace(*image, [](ImageRecord* p) { return FlipPageVertical(p) != 0; });
      break;
    case kCmdHorizontalFlip:
      ok = EachPageInPlace(*image, [](ImageRecord* p) { return FlipPageHorizontal(p) != 0; });
      break;
    case kCmdNegative: ok = EachPageInPlace(*image, [](ImageRecord* p) { return NegatePage(p) != 0; }); break;
    case kCmdRgbToBgr: case kCmdRgbToRbg: case kCmdRgbToGrb: case kCmdRgbToBrg: case kCmdRgbToGbr: {
      // The channel order passed on is the command's offset from kCmdRgbToBgr.
      const int type = entry.command - kCmdRgbToBgr;
      ok = EachPageInPlace(*image, [type](ImageRecord* p) { return SwapChannelsPage(p, type) != 0; });
      break;
    }
    case kCmdColorCorrections: {
      const ColorArgs a = GetColorArgs(args);
      // A preset name still present here was never resolved by ResolveColourPreset, so the run
      // fails with a message instead of reading settings.
      if (!a.preset.empty()) {
        *message = "the colour preset '" + a.preset + "' cannot be read";
        return false;
      }
      const ColourCorrections values{a.brightness, a.contrast, a.gamma, a.red, a.green, a.blue};
      ok = EachPageInPlace(*image, [&](ImageRecord* p) { return ApplyColourCorrections(p, values, a.firstFrameOnly) != 0; });
      break;
    }
    case kCmdGrayscale:
      ok = EachPageReplaced(image, [](ImageRecord* p, int32_t*) { return GrayscalePage(p); }, &status);
      break;
    case kCmdRotateLeft: case kCmdRotateRight: case kCmdRotate180Degrees: {
      const int turn = entry.command == kCmdRotateLeft ? kTurnLeft : entry.command == kCmdRotateRight ? kTurnRight : kTurn180;
      ok = EachPageReplaced(image, [turn](ImageRecord* p, int32_t* st) { return RotatePage(p, turn, st); }, &status);
      break;
    }
    case kCmdRotateFree: {
      const RotateArgs a = GetRotateArgs(args);
      // The block comes from command lines and list files: any real number.
      const double degrees = std::isfinite(a.degrees) ? std::fmod(a.degrees, 360.0) : 0.0;
      const RotateFreeArgs r{0, static_cast<int32_t>(degrees), a.background};
      ok = EachPageReplaced(image, [&r](ImageRecord* p, int32_t* st) { return RotatePageFree(p, &r, st); }, &status);
      break;
    }
    case kCmdResize: {
      const ResizeArgs a = GetResizeArgs(args);
      // An empty filter name passes a null filter. Otherwise the name is looked up among the
      // resample filters.
      const ResizeParams params{a.width, a.height, a.percent ? 1 : 0,
                                a.filter.empty() ? nullptr : FindByName(ResampleFilters(), a.filter.c_str())};
      ok = EachPageReplaced(image, [&params](ImageRecord* p, int32_t* st) {
        return ResizePage(ResampleFilters(), p, &params, nullptr, 0, st);
      }, &status);
      break;
    }
    case kCmdChangeColorDepth: {
      const DepthArgs a = GetDepthArgs(args);
      ok = EachPageReplaced(image, [&a](ImageRecord* p, int32_t*) {
        return ChangeColorDepth(Quantizers(), p, a.depthKey, a.dither ? 1 : 0, nullptr);
      }, &status);
      break;
    }
    case kCmdFilter: {
      const std::string name = FilterArgs(args);
      ok = EachPageReplaced(image, [&name](ImageRecord* p, int32_t* st) {
        return FilterPage(EffectFilters(), p, name.c_str(), st);
      }, &status);
      break;
    }
    case kCmdImportPalette: {
      const std::string path = PathArgs(args);
      PaletteLoadRequest request{};
      // An empty path skips loading and reaches the error branch with whatever error the request
      // holds.
      PaletteObject* palette = path.empty() ? nullptr : LoadPaletteFileByExtension(PaletteCodecs(), path.c_str(), &request);
      if (!palette) {
        *message = path + ": " + ErrorText(request.error ? request.error : kErrUnknown);
        return false;
      }
      ok = EachPageReplaced(image, [palette](ImageRecord* p, int32_t*) { return MapPageToPalette(p, palette); }, &status);
      // The palette is freed after mapping whether or not every page mapped.
      FreePaletteObject(palette);
      break;
    }
    default:
      *message = CommandName(entry.command) + ": not available in a batch conversion";
      return false;
  }
  if (!ok) {
    // The text is chosen from the status the page commands reported. In-place commands never set
    // it, so their failures read "the command failed".
    std::string why = status == kStatusNoMemory ? ErrorText(kErrNoMemory)
                      : status == kStatusDepth   ? ErrorText(kErrColour)
                      : status == kStatusSize    ? ErrorText(kErrSize)
                                                 : "the command failed";
    *message = CommandName(entry.command) + ": " + why;
  }
  return ok;
}

}  // namespace lmx
