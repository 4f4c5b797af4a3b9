// What an embedded ICC profile says about itself: its texts and the header
// fields people look for, read with Little CMS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace lmx {

struct ImageRecord;

// The metadata block kind of an embedded ICC profile that the pixels are
// still in (readers leave it out after converting the pixels).
constexpr uint32_t kMetaIcc = 0x49434350;  // 'ICCP'

constexpr uint32_t kIccSignatureRgb = 0x52474220;   // 'RGB '
constexpr uint32_t kIccSignatureGray = 0x47524159;  // 'GRAY'
constexpr uint32_t kIccSignatureCmyk = 0x434D594B;  // 'CMYK'

struct IccInfo {
  bool valid = false;  // Little CMS opened the profile
  uint32_t size = 0;   // bytes of the profile
  std::string description, manufacturer, model, copyright;
  uint32_t deviceClass = 0, colourSpace = 0, connectionSpace = 0;  // signatures
  std::string deviceClassText;  // "Display Device Profile", ...
  std::string colourSpaceText;  // "RGB", "GRAY", ...
  std::string connectionSpaceText;
  std::string version;  // "4.3.0"
};

// Opens the profile in memory; `valid` false when it cannot be read or its
// header declares more bytes than there are.
IccInfo ReadIccInfo(const uint8_t* data, size_t size);

// The first 'ICCP' block of an image, read; `valid` false without one.
IccInfo ImageIccInfo(const ImageRecord* image);

// The colour-space signature of the header (bytes 16 to 19), 0 when the
// data is shorter than an ICC header.
uint32_t IccColourSpace(const uint8_t* data, size_t size);

// A four-character signature as text, trailing spaces dropped.
std::string IccSignatureText(uint32_t signature);

}  // namespace lmx
