// The mask editor without its window: the mask being edited (1 bit: 1
// transparent; 8 bits: the alpha, 0 transparent ... 255 opaque), the level
// painted, pencil and fill, the depth change, paste, and what the view
// shows.  It works on copies; the caller gets the edited mask on OK.
#pragma once

#include <cstdint>
#include <string>

#include "app/commands/prompt.h"
#include "core/image.h"

namespace lmx {

enum MaskEditorTextId : int {
  kTextMaskDepth = 1468,
  kTextTwoLevels = 50217,
  kTextAlphaLevels = 50218,
  kTextOpaque = 50219,
  kTextTransparent = 50220,
  kTextLevel = 50221,
  kTextReduceDepthQuestion = 50222,
  kTextMaskSizeDiffers = 50223,
};

enum class MaskTool { Pencil, Fill };

class MaskEditorModel {
 public:
  // `image`: its first frame is shown (without its own mask).  `mask`: 1 or
  // 8 bits (null or another depth: an empty 1-bit mask); another size is
  // scaled to the image.  `keyIndex` paints masked pixels of a palette
  // image at depth 1.
  MaskEditorModel(const ImageRecord* image, const ImageRecord* mask, uint32_t keyIndex);

  int width() const { return width_; }
  int height() const { return height_; }
  int depth() const { return mask_ ? mask_->header.bitCount : 1; }
  const ImageRecord* mask() const { return mask_.get(); }
  uint32_t maskValue(int x, int y) const;

  // --- level ---
  int level() const { return level_; }
  int maxLevel() const { return depth() == 8 ? 255 : 1; }
  void setLevel(int level);
  void increaseLevel() { setLevel(level_ + 1); }
  void decreaseLevel() { setLevel(level_ - 1); }
  static constexpr int kSliderPage = 10;
  // Text ids of the slider's left and right end labels.
  int leftLabel() const { return depth() == 8 ? kTextTransparent : kTextOpaque; }
  int rightLabel() const { return depth() == 8 ? kTextOpaque : kTextTransparent; }
  std::string levelText() const;  // "Level: %d"

  // --- drawing ---
  MaskTool tool() const { return tool_; }
  void setTool(MaskTool tool) { tool_ = tool; }
  bool maskOnly() const { return maskOnly_; }
  void setMaskOnly(bool on) { maskOnly_ = on; }
  // A left-button press: the pencil paints the pixel, fill floods from it.
  // Returns the number of mask pixels changed.
  int press(int x, int y);
  // A move with the button held: the pencil paints the line from the last
  // point (both ends included); points outside are skipped.
  int drag(int x, int y);
  int setValue(int x, int y, int v);
  // "x,y: (%d,%d)    Level: %d" for a point over the image, "" elsewhere.
  std::string statusText(int x, int y) const;

  // --- depth ---
  // 8 -> 1 may lose levels: the caller asks first (ReduceQuestion).
  bool reducing(int depth) const { return depth == 1 && this->depth() == 8; }
  // Asks `prompt` when reducing; false when the answer was not Yes.
  bool changeDepth(int depth, UserPrompt* prompt);

  // Paste: a bitmap of the image's size becomes the mask (1 bit or 8-bit
  // gray as it is; others turned into gray).  False (after telling
  // `prompt` about a size mismatch) when nothing changed.
  bool paste(const ImageRecord* bitmap, UserPrompt* prompt);

  // What the view shows at (x, y), 0xAARRGGBB: the image with the mask's
  // transparency, or with Mask Only the mask as gray (depth 1: black where
  // transparent).
  uint32_t shownPixel(int x, int y) const;
  // A copy of the mask as shown by Mask Only (Copy), and of the edited mask
  // (OK).
  ImageHandle shownMask() const;
  ImageHandle result() const;

 private:
  int fill(int x, int y);
  uint32_t regionColour(int x, int y) const;

  ImageHandle image_;
  ImageHandle mask_;
  uint32_t keyIndex_ = 0;
  int width_ = 0, height_ = 0;
  int level_ = 1;
  MaskTool tool_ = MaskTool::Pencil;
  bool maskOnly_ = false;
  int lastX_ = -1, lastY_ = -1;
};

}  // namespace lmx
