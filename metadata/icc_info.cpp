/*
 * Reads what an ICC profile held in memory says about itself, filling an IccInfo with its texts,
 * header signatures and version. ReadIccInfo first checks the buffer and the profile's own
 * declared length, then opens it with Little CMS, copies out the four English texts and three
 * signatures, and closes the profile before returning. ProfileText turns each text into UTF-8, and
 * DeviceClassText or IccSignatureText turns each signature into a label. ImageIccInfo feeds it the
 * image's first 'ICCP' block, and IccColourSpace reads one header field without opening the
 * profile at all.
 */
#include "metadata/icc_info.h"

#include <lcms2.h>

#include <vector>

#include "core/bytereader.h"
#include "core/colour_management.h"
#include "core/image.h"

namespace lmx {
namespace {

// The fixed ICC header length; both readers reject anything shorter before reading any field.
constexpr size_t kIccHeaderSize = 128;

// Asks Little CMS twice: first with no buffer to learn the size, then to fill the buffer. Any
// failure gives an empty string.
std::string ProfileText(cmsHPROFILE profile, cmsInfoType kind) {
  const cmsUInt32Number n = cmsGetProfileInfo(profile, kind, "en", "US", nullptr, 0);
  // The size is in bytes with the terminator counted. Zero means the text is absent, and a size of
  // 1 MiB or more is refused rather than allocated.
  if (n == 0 || n >= (1u << 20)) return {};
  // Rounds the byte count down to whole wchar_t units and adds one, so the last unit can hold a
  // terminator. For example, 40 bytes with a 4-byte wchar_t gives 11 units.
  std::vector<wchar_t> wide(n / sizeof(wchar_t) + 1, 0);
  cmsGetProfileInfo(profile, kind, "en", "US", wide.data(), static_cast<cmsUInt32Number>(wide.size() * sizeof(wchar_t)));
  // Forces termination even if the library filled every unit.
  wide.back() = 0;
  return WideToUtf8(wide.data());
}

// Gives labels for the device classes listed below; any other class yields an empty string, and
// the caller then falls back to the raw signature text.
const char* DeviceClassText(uint32_t c) {
  switch (c) {
    case 0x73636E72: return "Input Device Profile";       // 'scnr'
    case 0x6D6E7472: return "Display Device Profile";     // 'mntr'
    case 0x70727472: return "Output Device Profile";      // 'prtr'
    case 0x6C696E6B: return "DeviceLink Profile";         // 'link'
    case 0x73706163: return "ColorSpace Conversion Profile";  // 'spac'
    case 0x61627374: return "Abstract Profile";           // 'abst'
    case 0x6E6D636C: return "NamedColor Profile";         // 'nmcl'
    default: return "";
  }
}

}  // namespace

// Writes the four bytes high to low. Anything outside printable ASCII becomes '?', and padding
// spaces are then trimmed. For example, 0x52474220 gives "RGB".
std::string IccSignatureText(uint32_t signature) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const char c = static_cast<char>(signature >> shift);
    text.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

uint32_t IccColourSpace(const uint8_t* data, size_t size) {
  if (!data || size < kIccHeaderSize) return 0;
  ByteReader in(data, size);
  // Bytes 16 to 19 of the header, read as a big-endian value.
  in.seek(16);
  return in.u32be();
}

IccInfo ReadIccInfo(const uint8_t* data, size_t size) {
  IccInfo info;
  // The profile's size is stored in a 32-bit field and passed to Little CMS as cmsUInt32Number, so
  // larger buffers are refused.
  if (!data || size < kIccHeaderSize || size > UINT32_MAX) return info;
  // Recorded once the buffer passes the basic checks, so `size` is filled even when `valid` ends
  // up false.
  info.size = static_cast<uint32_t>(size);
  // A profile cut short: Little CMS would open it and fail only on the tags.
  ByteReader in(data, size);
  // The first header field is the profile's declared total length. It must cover at least the
  // header and fit within the bytes supplied.
  const uint32_t declared = in.u32be();
  if (declared < kIccHeaderSize || declared > size) return info;
  cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(size));
  if (!profile) return info;
  info.valid = true;
  info.description = ProfileText(profile, cmsInfoDescription);
  info.manufacturer = ProfileText(profile, cmsInfoManufacturer);
  info.model = ProfileText(profile, cmsInfoModel);
  info.copyright = ProfileText(profile, cmsInfoCopyright);
  info.deviceClass = cmsGetDeviceClass(profile);
  info.colourSpace = cmsGetColorSpace(profile);
  info.connectionSpace = cmsGetPCS(profile);
  info.deviceClassText = DeviceClassText(info.deviceClass);
  // Classes without a label show their four-character code instead.
  if (info.deviceClassText.empty()) info.deviceClassText = IccSignatureText(info.deviceClass);
  info.colourSpaceText = IccSignatureText(info.colourSpace);
  info.connectionSpaceText = IccSignatureText(info.connectionSpace);
  // Major version in the first byte, minor and bug-fix digits in the nibbles
  // of the second.
  const cmsUInt32Number v = cmsGetEncodedICCversion(profile);
  // For example, an encoded 0x04300000 gives 4 from the top byte, 3 from the next nibble and 0
  // from the one after, which reads "4.3.0".
  info.version = std::to_string((v >> 24) & 0xFF) + "." + std::to_string((v >> 20) & 0xF) + "." +
                 std::to_string((v >> 16) & 0xF);
  // Every field has been copied into owned strings or integers, so closing the profile leaves
  // nothing that points into it.
  cmsCloseProfile(profile);
  return info;
}

// A null image or a missing block gives a default IccInfo, with `valid` false and `size` 0.
IccInfo ImageIccInfo(const ImageRecord* image) {
  const MetadataBlock* b = image ? FindMetadata(image, kMetaIcc) : nullptr;
  return b ? ReadIccInfo(b->data(), b->length) : IccInfo{};
}

}  // namespace lmx
