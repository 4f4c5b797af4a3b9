/*
 * Turns path text into the cache's key bytes and hashes them. KeyTextUtf16le decodes UTF-8 with
 * DecodeUtf8 and writes each code point through PutCodePoint as little-endian UTF-16 units, and
 * Crc32Of and Md5Of hash those bytes. FolderKeyOf combines both hashes of a folder's text, while
 * FileNameKeyOf takes only the CRC of the last path component. FileTimeNow gives the current time
 * in the cache's 100-ns unit. The CRC table and the MD5 constant table are function-local statics,
 * built once on first use.
 */
#include "browser/thumbnail_keys.h"

#include <chrono>
#include <cstring>

namespace lmx {

namespace {

// Writes the low 16 bits of `unit`, low byte first; higher bits are dropped, so callers pass
// values below 0x10000.
void PutUnit(std::vector<uint8_t>& out, uint32_t unit) {
  out.push_back(static_cast<uint8_t>(unit));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Code points from 0x10000 become a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving the
// high unit 0xD800 + 0x3D = 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
void PutCodePoint(std::vector<uint8_t>& out, uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    PutUnit(out, 0xD800 + (cp >> 10));
    PutUnit(out, 0xDC00 + (cp & 0x3FF));
  } else {
    PutUnit(out, cp);
  }
}

// Length of the valid UTF-8 sequence at `p` (0 when it is not one) and its
// code point.
size_t DecodeUtf8(const uint8_t* p, size_t left, uint32_t* cp) {
  // The lead byte sets the length, the starting bits and the smallest value that length may
  // encode; a continuation byte (0x80–0xBF) or a lead from 0xF8 up returns 0.
  const uint8_t b = p[0];
  size_t n;
  uint32_t v, min;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, v = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, v = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, v = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the string's end is invalid, which also keeps the loop from reading past
  // `left`.
  if (left < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (p[i] & 0x3F);
  }
  // Rejects overlong forms (C0 80 decodes to 0, below the minimum 0x80), values past U+10FFFF and
  // surrogate code points, so each accepted code point has exactly one accepted encoding.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

struct Crc32Table {
  uint32_t t[256];
  Crc32Table() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // Each entry is byte i shifted right eight times, XORing the polynomial whenever a 1 bit
      // falls off the low end.
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
  }
};

// --- MD5 ---
constexpr uint32_t kMd5Shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                    5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                    4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                    6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

struct Md5Sines {
  uint32_t k[64];
  Md5Sines() {
    // K[i] = floor(|sin(i + 1)| * 2^32), as the algorithm defines them.
    static const uint32_t table[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    std::memcpy(k, table, sizeof k);
  }
};

// Callers pass shifts from kMd5Shift, all between 4 and 23, so neither shift is by 0 or 32.
uint32_t Rotl(uint32_t x, uint32_t c) { return (x << c) | (x >> (32 - c)); }

// Hashes one 64-byte block: the words are read little-endian, 64 steps in four rounds of 16 each
// pick a mixing function and a message word, and the result is added into the running state `h`.
void Md5Block(uint32_t h[4], const uint8_t* block) {
  static const Md5Sines sines;
  uint32_t m[16];
  for (int i = 0; i < 16; ++i)
    m[i] = block[4 * i] | (uint32_t(block[4 * i + 1]) << 8) | (uint32_t(block[4 * i + 2]) << 16) |
           (uint32_t(block[4 * i + 3]) << 24);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d), g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c), g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d, g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d), g = (7 * i) % 16;
    }
    const uint32_t next = b + Rotl(a + f + sines.k[i] + m[g], kMd5Shift[i]);
    // Rotates the four working words so that each step's new value becomes b.
    a = d, d = c, c = b, b = next;
  }
  h[0] += a, h[1] += b, h[2] += c, h[3] += d;
}

}  // namespace

std::vector<uint8_t> KeyTextUtf16le(const std::string& utf8) {
  std::vector<uint8_t> out;
  out.reserve(utf8.size() * 2);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(utf8.data());
  size_t left = utf8.size();
  while (left) {
    uint32_t cp = 0;
    size_t n = DecodeUtf8(p, left, &cp);
    if (!n) {
      // An invalid byte (always 0x80 or above) becomes a lone low surrogate in U+DC80–U+DCFF,
      // which decoding never accepts, so byte 0xFF is written as DCFF and cannot match any decoded
      // text.
      cp = 0xDC00 + p[0];
      n = 1;
    }
    PutCodePoint(out, cp);
    p += n;
    left -= n;
  }
  return out;
}

uint32_t Crc32Of(const uint8_t* data, size_t size) {
  static const Crc32Table table;
  // Starts from all ones and inverts at the end; an empty input therefore gives 0.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table.t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::array<uint8_t, 16> Md5Of(const uint8_t* data, size_t size) {
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  // Whole 64-byte blocks are hashed straight from `data`; only the remainder is copied into
  // `tail`.
  size_t whole = size / 64 * 64;
  for (size_t i = 0; i < whole; i += 64) Md5Block(h, data + i);
  uint8_t tail[128] = {};
  const size_t rest = size - whole;
  if (rest) std::memcpy(tail, data + whole, rest);
  // Padding is a 0x80 byte after the data, then zeros, then the bit length in the last eight
  // bytes. With 56 or more bytes left, one block has no room for the length, so two are hashed: 60
  // leftover bytes give tailSize 128 and the length in bytes 120–127.
  tail[rest] = 0x80;
  const size_t tailSize = rest < 56 ? 64 : 128;
  const uint64_t bits = uint64_t(size) * 8;
  for (int i = 0; i < 8; ++i) tail[tailSize - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
  for (size_t i = 0; i < tailSize; i += 64) Md5Block(h, tail + i);
  std::array<uint8_t, 16> out{};
  // The digest is the four state words, each written low byte first.
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k) out[4 * i + k] = static_cast<uint8_t>(h[i] >> (8 * k));
  return out;
}

FolderKey FolderKeyOf(const std::string& folderText) {
  const std::vector<uint8_t> text = KeyTextUtf16le(folderText);
  return FolderKey{Crc32Of(text.data(), text.size()), Md5Of(text.data(), text.size())};
}

uint32_t FileNameKeyOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  // Only the name after the last '/' is hashed; a path without '/' is hashed whole, and a path
  // ending in '/' hashes empty text, giving CRC 0.
  const std::vector<uint8_t> text = KeyTextUtf16le(slash == std::string::npos ? path : path.substr(slash + 1));
  return Crc32Of(text.data(), text.size());
}

uint64_t FileTimeNow() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // Nanoseconds since the system clock's epoch, divided by 100, give 100-ns ticks; the constant
  // shifts them to the 1601 origin the header names.
  const int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
  return static_cast<uint64_t>(ticks + 116444736000000000LL);
}

}  // namespace lmx
