/*
 * Moves XMP packets into and out of the signature-prefixed form of 'XMP' metadata blocks, and
 * checks UTF-8. XmpPacketOf strips the 29-byte signature with its zero when it is present, and
 * AddXmpPacket puts it back before attaching a block. IsValidUtf8 accepts zero bytes and
 * non-characters, which the IPTC text decoder refuses.
 */
#include "metadata/xmp.h"

#include <cstring>
#include <vector>

#include "core/image.h"

namespace lmx {

bool XmpPacketOf(const uint8_t* data, size_t size, const uint8_t** packet, size_t* packetSize) {
  if (!data) return false;
  // The signature is removed only when all 29 bytes match; anything else is taken as a bare
  // packet.
  if (size >= sizeof kXmpBlockSignature && std::memcmp(data, kXmpBlockSignature, sizeof kXmpBlockSignature) == 0) {
    data += sizeof kXmpBlockSignature;
    size -= sizeof kXmpBlockSignature;
  }
  *packet = data;
  *packetSize = size;
  return size > 0;
}

MetadataBlock* AddXmpPacket(ImageRecord* image, const uint8_t* packet, size_t size) {
  // The limit keeps the signature plus packet within the 32-bit block length.
  if (!image || !packet || size == 0 || size > UINT32_MAX - sizeof kXmpBlockSignature) return nullptr;
  std::vector<uint8_t> data(sizeof kXmpBlockSignature + size);
  std::memcpy(data.data(), kXmpBlockSignature, sizeof kXmpBlockSignature);
  std::memcpy(data.data() + sizeof kXmpBlockSignature, packet, size);
  return AddMetadata(image, kMetaXmp, data.data(), static_cast<uint32_t>(data.size()));
}

bool IsValidUtf8(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n;) {
    const uint8_t c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0, minimum = 0;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, minimum = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, minimum = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, minimum = 0x10000;
    else return false;
    // Checks that the sequence is complete before reading its continuation bytes.
    if (len > n - i) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace lmx
