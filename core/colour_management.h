// Colour management behind the load request's hooks, on Little CMS 2.  A
// reader that carries an ICC profile calls prepare with the embedded profile
// (or none), converts its rows with apply and frees the transform with
// release; the request is filled by load by name from the "ColorManagement"
// settings.
#pragma once

#include <cstdint>
#include <string>

#include "core/pipeline_types.h"
#include "core/profile.h"

namespace lmx {

// Pixel formats of prepare: 8 bits per sample, alpha last.
constexpr uint32_t kCmsBgr8 = 1;
constexpr uint32_t kCmsBgra8 = 2;
constexpr uint32_t kCmsCmyk8 = 3;
constexpr uint32_t kCmsCmyka8 = 4;  // CMYK with an extra channel
constexpr uint32_t kCmsRgb8 = 5;
constexpr uint32_t kCmsRgba8 = 6;
constexpr uint32_t kCmsGray8 = 7;

// The text of the built-in sRGB profile as a default source profile.
constexpr const char* kBuiltinSrgbProfile = ":sRGB";

// The [ColorManagement] settings.
struct ColourManagementSettings {
  int enabled = 0;
  int defaultInput = 0;   // 0 none, 1 sRGB, 2 the file below
  int outputProfile = 0;  // 0 the display's, 1 the file below
  int method = 0;         // rendering intent 0..3
  std::string defaultInputFile;
  std::string outputFile;
};

ColourManagementSettings ReadColourManagementSettings(const Profile& profile);
// The settings load by name uses; the application sets them whenever the
// settings file is read.  Off until then.
void SetColourManagementSettings(const ColourManagementSettings& settings);
ColourManagementSettings CurrentColourManagementSettings();

// Fills the request (hooks, profiles, intent).  The texts point into
// `settings`, which must outlive the load.
void FillColourManagementRequest(ColourManagementRequest* request, const ColourManagementSettings& settings);

// The hooks.  Prepare returns non-zero when a transform was made.
int CmsPrepare(ColourManagementRequest* request, const uint8_t* profile, uint32_t size, uint32_t inputFormat,
               uint32_t outputFormat);
int CmsApply(ColourManagementRequest* request, const void* input, void* output, uint32_t pixels);
void CmsRelease(ColourManagementRequest* request);

// UTF-8 of a wide (UTF-32 on this platform) text.
std::string WideToUtf8(const wchar_t* text);

}  // namespace lmx
