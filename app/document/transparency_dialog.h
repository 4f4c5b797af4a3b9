// Set Transparency without its window: the chosen method, value and mask,
// the preview (a copy of the item with the method applied) and its zoom,
// the argument block of the command, the options of the command line and
// the description of the parameters in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/commands/commands.h"
#include "app/settings/settings_records.h"
#include "core/image.h"
#include "imaging/transparency.h"

namespace lmx {

enum TransparencyDialogTextId : int {
  kTextTransparencyPreview = 1125,
  kTextTransparencyMethod = 1048,
  kTextMethodNone = 1190,
  kTextMethodColour = 1461,
  kTextMethodMask = 1462,
  kTextEditMaskButton = 1463,
  kTextChooseTransparentColour = 50224,
  kTextEditMaskCaption = 50225,
  kTextParamNotDefined = 50006,
};

// Registers the built-in texts of Set Transparency, the transparent-colour
// chooser and the mask editor (once; every window and model calls it).
void AddTransparencyTexts();

// --- the argument block of Set Transparency (40062) ---
// flags (32-bit at 0, the same place the command line's start flags use),
// method at 4, value at 8, mask number at 12 (0: none; see KeepMask).
struct TransparencyArgs {
  uint32_t flags = 0;
  int32_t method = kMethodNone;
  uint32_t value = 0;
  uint32_t maskId = 0;
};
void SetTransparencyArgs(CommandArgs& args, const TransparencyArgs& a);
TransparencyArgs GetTransparencyArgs(const CommandArgs& args);

// Masks chosen in the first phase outlive it: the block carries a number,
// the store the mask, so that redo finds it again.  The store keeps the
// latest 128 masks.
uint32_t KeepTransparencyMask(ImageHandle mask);
const ImageRecord* KeptTransparencyMask(uint32_t id);

// "<not defined>", "RGB: (r,g,b)", "Palette index: n" or "Mask".
std::string DescribeTransparency(int32_t method, uint32_t value);

// --- command-line options ---
// Items beginning with "--": "none", "color[:(r,g,b)|:index]" and
// "mask:FILE" (a unique prefix of the name is enough); other items are file
// names or wildcard patterns.  A mask file must have 1 bit (mask) or 8 bits
// (alpha) per pixel; another one is refused and the option has no effect.
struct TransparencyOptions {
  bool given = false;  // any option was given
  TransparencyParams params;
  ImageHandle mask;  // owned; params.mask points at it
  std::vector<std::string> files;  // files and patterns in the order given
  std::vector<std::string> refused;  // options that had no effect
};
TransparencyOptions ParseTransparencyOptions(const std::vector<std::string>& items);

// --- the dialog ---
class TransparencyDialogModel {
 public:
  // `item` is the image to work on (its first frame is previewed; null:
  // nothing to preview).  Without kApplyParamsGiven the parameters are read
  // from the item: its mode, value and the mask it offers for editing.
  TransparencyDialogModel(const ImageRecord* item, const TransparencyParams& given, uint32_t flags);

  int32_t method() const { return method_; }
  uint32_t value() const { return value_; }
  const ImageRecord* mask() const { return mask_.get(); }
  const ImageRecord* item() const { return item_.get(); }
  uint32_t flags() const { return flags_; }
  TransparencyParams params() const { return {method_, value_, mask_.get()}; }

  // The radio button that shows the method (alpha shows "Mask"): 0, 1, 2.
  int checkedChoice() const { return method_ == kMethodAlpha ? kMethodMask : method_; }
  // Choosing a radio button: that method with no value and no mask.
  void choose(int32_t method);
  // A colour or index from the transparent-colour chooser: method 1.
  void setValue(uint32_t value);
  // An edited mask: method 2 for 1 bit, 3 for 8 bits.
  void setMask(ImageHandle mask);
  // The swatch of the colour button, 0x00RRGGBB (for records of 8 bits or
  // fewer the palette entry of the index).
  uint32_t swatchColour() const;
  // The index that paints masked pixels of the item (for the mask editor).
  uint32_t keyIndex() const;

  // A copy of the item's first frame with the method applied (null when it
  // cannot be made).
  ImageHandle preview() const;

  // --- preview zoom: the view's steps, stopping at the fit zoom ---
  // The preview starts fitted and stays fitted through size changes until
  // a zoom button moves it off the fit.
  void setPreviewArea(int width, int height);
  ZoomStep zoom() const { return zoom_; }
  ZoomStep fitZoom() const;
  bool zoomIn();
  bool zoomOut();
  void zoom100();

 private:
  ImageHandle item_;
  ImageHandle mask_;
  int32_t method_ = kMethodNone;
  uint32_t value_ = 0;
  uint32_t flags_ = 0;
  int areaW_ = 0, areaH_ = 0;
  ZoomStep zoom_{1, 1};
  bool fitted_ = true;
};

}  // namespace lmx
