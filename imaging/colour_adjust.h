// Colour corrections (brightness, contrast, gamma, RGB offsets) with their
// presets in the settings file, and the simple colour commands: grayscale,
// negative and the five channel exchanges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/image.h"

namespace lmx {

class Profile;

// In place.  Palettes for 8 bits or fewer, pixels (alpha kept) for 24 and
// 32 bits; 16-bit records are left unchanged and give 0.
int ApplyChannelTable(ImageRecord* record, const uint8_t table[256]);
int ApplyGamma(ImageRecord* record, double gamma);  // gamma must be > 0
int ApplyBrightnessContrast(ImageRecord* record, int brightness, int contrast);
int OffsetRGB(ImageRecord* record, int red, int green, int blue);
// The tables behind ApplyGamma and ApplyBrightnessContrast.
bool GammaTable(double gamma, uint8_t table[256]);
void BrightnessContrastTable(int brightness, int contrast, uint8_t table[256]);

// New 8-bit record with the gray ramp palette; null on failure.
ImageRecord* MakeGrayscale(const ImageRecord* record);
// In place: palette colours for 8 bits or fewer, else every pixel (alpha kept).
int Negate(ImageRecord* record);
// In place.  New (red, green, blue) from old: 0 (B,G,R); 1 (R,B,G);
// 2 (G,R,B); 3 (B,R,G); 4 (G,B,R).
int SwapChannels(ImageRecord* record, int type);

// The commands over every frame of a page.
ImageRecord* GrayscalePage(const ImageRecord* page);  // new chain, transparency cleared
int NegatePage(ImageRecord* page);
int SwapChannelsPage(ImageRecord* page, int type);

// --- colour corrections ---
struct ColourCorrections {
  double brightness = 0;
  double contrast = 0;
  double gamma = 1.0;
  double red = 0;
  double green = 0;
  double blue = 0;
};

// One correction value: settings key, text number, range, steps, default.
struct ColourCorrectionValue {
  const char* key;
  int text;
  double minimum;
  double maximum;
  double step;
  double largeStep;
  double defaultValue;
  double ColourCorrections::*field;
};
constexpr int kColourCorrectionCount = 6;
extern const ColourCorrectionValue kColourCorrectionValues[kColourCorrectionCount];
constexpr int kTextColourCorrections = 50213;

// "%g" for values with a step of 1 or more, "%.2f" otherwise; always with
// a '.' decimal point.
std::string FormatCorrectionValue(const ColourCorrectionValue& value, double v);

// Runs brightness/contrast (when either is non-zero), gamma (when not 1)
// and the RGB offsets (when any is non-zero) in that order, in place, on
// every frame from `frame` on (or on that frame only).  Returns the number
// of frames processed.
int ApplyColourCorrections(ImageRecord* frame, const ColourCorrections& values, bool firstFrameOnly);

// --- presets: sections "ColorCorrectionsPreset_<name>" of the settings file ---
extern const char kColourPresetPrefix[];  // "ColorCorrectionsPreset_"
// A preset name must be non-empty and hold no ']' and no line break.
bool IsValidPresetName(const std::string& name);
// Preset names found among the section names of the settings file.
std::vector<std::string> ColourPresetNames(const std::vector<std::string>& sectionNames);
std::vector<std::string> ColourPresetNames(const Profile& profile);
// Writes all six values; false for an invalid name or a failed write.
bool SaveColourPreset(Profile& profile, const std::string& name, const ColourCorrections& values);
// Reads the six values; a missing or unreadable key keeps the current value,
// values are limited to their range.  False for an invalid name.
bool LoadColourPreset(const Profile& profile, const std::string& name, ColourCorrections* values);
bool DeleteColourPreset(Profile& profile, const std::string& name);

// Adds the texts of the colour corrections to the built-in text table.
void AddColourCorrectionTexts();

}  // namespace lmx
