// PNG fixtures built byte by byte (chunks, CRCs, deflated rows) and a
// flattening of records that honours colour keys and palette alpha.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/image.h"

namespace lmx::test {

inline void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
inline void PutBe16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

inline std::vector<uint8_t> Deflate(const std::vector<uint8_t>& raw) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), 6);
  out.resize(n);
  return out;
}

// Rows of packed samples, each given a filter byte of 0.
inline std::vector<uint8_t> Filtered(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> raw;
  for (const auto& r : rows) {
    raw.push_back(0);
    raw.insert(raw.end(), r.begin(), r.end());
  }
  return raw;
}

// Raw Adam7 data (filter bytes included) of an image whose pixel (x, y) has
// the `bits`-bit value pixel(x, y): packed first-pixel-high below 8 bits,
// big-endian bytes otherwise.
template <class PixelFn>
std::vector<uint8_t> InterlacedRaw(uint32_t w, uint32_t h, int bits, PixelFn pixel) {
  static const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
  static const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  std::vector<uint8_t> raw;
  for (int p = 0; p < 7; ++p) {
    for (uint32_t y = start[p][1]; y < h; y += step[p][1]) {
      std::vector<uint32_t> px;
      for (uint32_t x = start[p][0]; x < w; x += step[p][0]) px.push_back(pixel(x, y));
      if (px.empty()) continue;
      raw.push_back(0);
      if (bits < 8) {
        std::vector<uint8_t> row((px.size() * bits + 7) / 8, 0);
        for (size_t i = 0; i < px.size(); ++i)
          row[i * bits / 8] |= static_cast<uint8_t>(px[i] << (8 - bits - (i * bits) % 8));
        raw.insert(raw.end(), row.begin(), row.end());
      } else {
        for (uint32_t v : px)
          for (int b = bits - 8; b >= 0; b -= 8) raw.push_back(static_cast<uint8_t>(v >> b));
      }
    }
  }
  return raw;
}

struct PngBuilder {
  std::vector<uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

  PngBuilder& chunk(const char* type, const std::vector<uint8_t>& data, bool badCrc = false) {
    PutBe32(bytes, static_cast<uint32_t>(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    bytes.insert(bytes.end(), body.begin(), body.end());
    uint32_t crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    PutBe32(bytes, badCrc ? crc ^ 1 : crc);
    return *this;
  }
  PngBuilder& ihdr(uint32_t w, uint32_t h, int depth, int colourType, int interlace = 0) {
    std::vector<uint8_t> d;
    PutBe32(d, w);
    PutBe32(d, h);
    d.insert(d.end(), {uint8_t(depth), uint8_t(colourType), 0, 0, uint8_t(interlace)});
    return chunk("IHDR", d);
  }
  PngBuilder& idat(const std::vector<std::vector<uint8_t>>& rows) { return chunk("IDAT", Deflate(Filtered(rows))); }
  // fcTL: sequence, size, offset, delay, dispose, blend.
  PngBuilder& fctl(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint16_t num, uint16_t den,
                   uint8_t dispose, uint8_t blend) {
    std::vector<uint8_t> d;
    PutBe32(d, seq);
    PutBe32(d, w);
    PutBe32(d, h);
    PutBe32(d, x);
    PutBe32(d, y);
    PutBe16(d, num);
    PutBe16(d, den);
    d.push_back(dispose);
    d.push_back(blend);
    return chunk("fcTL", d);
  }
  PngBuilder& actl(uint32_t frames, uint32_t plays) {
    std::vector<uint8_t> d;
    PutBe32(d, frames);
    PutBe32(d, plays);
    return chunk("acTL", d);
  }
  PngBuilder& fdat(uint32_t seq, const std::vector<std::vector<uint8_t>>& rows, bool badCrc = false) {
    std::vector<uint8_t> d;
    PutBe32(d, seq);
    const auto z = Deflate(Filtered(rows));
    d.insert(d.end(), z.begin(), z.end());
    return chunk("fdAT", d, badCrc);
  }
  PngBuilder& end() { return chunk("IEND", {}); }
};

// Top row first, R, G, B, A; colour-keyed and palette-alpha pixels get their
// alpha, and fully transparent pixels read as 0, 0, 0, 0 so that decoders
// that differ only in the colour under alpha 0 compare equal.
inline std::vector<uint8_t> FlatRgba(const ImageRecord* r) {
  std::vector<uint8_t> out;
  const int bits = r->header.bitCount;
  for (int32_t y = 0; y < r->header.height; ++y)
    for (int32_t x = 0; x < r->header.width; ++x) {
      const uint32_t v = GetPixel(r, x, y), c = GetColour(r, x, y);
      uint8_t a = 255;
      if (r->transparencyMode == kTransAlpha) a = bits == 32 ? static_cast<uint8_t>(v >> 24) : r->indexAlpha[v & 0xFF];
      if (r->transparencyMode == kTransColourKey && (v & 0xFFFFFF) == r->transparentValue) a = 0;
      if (a == 0) {
        out.insert(out.end(), {0, 0, 0, 0});
      } else {
        out.insert(out.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), a});
      }
    }
  return out;
}

// Same normalisation for raw RGBA bytes from another decoder.
inline std::vector<uint8_t> ClearTransparent(std::vector<uint8_t> rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (rgba[i + 3] == 0) rgba[i] = rgba[i + 1] = rgba[i + 2] = 0;
  return rgba;
}

}  // namespace lmx::test
