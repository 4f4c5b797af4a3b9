// 'XMP' blocks hold the packet as a JPEG APP1 segment carries it: the XMP
// namespace signature with its zero byte, then the packet.  Formats that
// store the bare packet (PNG, TIFF) put the signature on when reading and
// take it off when writing, so that a block moves between formats unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lmx {

struct ImageRecord;
struct MetadataBlock;

constexpr char kXmpBlockSignature[29] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and the zero

// The bare packet of a block's data (after the signature when there is
// one).  False for an empty packet.
bool XmpPacketOf(const uint8_t* data, size_t size, const uint8_t** packet, size_t* packetSize);

// Attaches a bare packet as an 'XMP' block; null when empty or too large.
MetadataBlock* AddXmpPacket(ImageRecord* image, const uint8_t* packet, size_t size);

// Whether the bytes are UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(const uint8_t* data, size_t size);

}  // namespace lmx
