// Keys of the thumbnail cache: the folder key text and the file name key
// text are hashed as UTF-16LE code units (no terminator) with CRC-32 and
// MD5, and file times are 100-ns counts since 1601-01-01 UTC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lmx {

// UTF-8 path text as UTF-16LE bytes.  A byte that is not part of valid
// UTF-8 becomes U+DC80 + byte, so distinct paths keep distinct keys.
std::vector<uint8_t> KeyTextUtf16le(const std::string& utf8);

// Standard reflected CRC-32 (polynomial 0xEDB88320, initial value and final
// XOR 0xFFFFFFFF).
uint32_t Crc32Of(const uint8_t* data, size_t size);
// MD5 digest (RFC 1321).
std::array<uint8_t, 16> Md5Of(const uint8_t* data, size_t size);

// The cache's identity of a folder.
struct FolderKey {
  uint32_t crc = 0;
  std::array<uint8_t, 16> md5{};
};
FolderKey FolderKeyOf(const std::string& folderText);
// CRC-32 of the file name key text: the part of the path after its last '/'.
uint32_t FileNameKeyOf(const std::string& path);

// The current time as a 64-bit file time.
uint64_t FileTimeNow();

}  // namespace lmx
