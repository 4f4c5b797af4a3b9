// Helpers for the simple raster format tests: random images of each depth,
// pixel comparison, and the readings of the independent peers (ImageMagick,
// Pillow, netpbm) of a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "codec_test_util.h"
#include "codecs/codec_common.h"

namespace lmx::test {

// A random image of a depth key; palettes are the grey ramp when `grey`,
// otherwise random colours.  32-bit images get random alpha and mode 3 when
// `alpha`.
inline ImageRecord* RandomImage(int32_t w, int32_t h, int32_t key, uint32_t seed, bool grey = false,
                                bool alpha = false) {
  int32_t err = 0;
  ImageRecord* r = CreateImage(w, h, key, &err, kCreateZeroFill);
  if (!r) return nullptr;
  std::mt19937 rng(seed);
  const int bits = r->header.bitCount;
  if (bits <= 8) {
    PaletteEntry pal[256];
    if (grey) {
      MakeGrayRamp(pal, 1 << bits);
    } else {
      for (auto& e : pal) e = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 0};
    }
    SetPalette(r, pal);
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint32_t v = rng();
      if (bits <= 8) v &= (1u << bits) - 1;
      if (bits == 32 && !alpha) v |= 0xFF000000u;
      SetPixel(r, x, y, v);
    }
  if (bits == 32 && alpha) SetTransparencyMode(r, kTransAlpha);
  return r;
}

// Largest difference between two RGBA buffers (256 when the sizes differ).
inline int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 256;
  int m = 0;
  for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
  return m;
}

inline std::vector<uint8_t> Opaque(std::vector<uint8_t> v) {
  for (size_t i = 3; i < v.size(); i += 4) v[i] = 255;
  return v;
}

// RGBA rows in reverse order.
inline std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& v, int32_t width) {
  const size_t row = size_t(width) * 4;
  std::vector<uint8_t> out;
  if (row == 0 || v.size() % row) return out;
  for (size_t y = v.size() / row; y-- > 0;) out.insert(out.end(), v.begin() + y * row, v.begin() + (y + 1) * row);
  return out;
}

inline bool HavePillow() {
  static const bool have = RunCommand("/usr/bin/python3 -c 'import PIL' 2>/dev/null") == 0;
  return have;
}

// Runs a shell pipeline that turns `path` into a PNM or PAM on stdout, and
// returns ImageMagick's RGBA reading of that (empty on failure).
inline std::vector<uint8_t> ToolRgba(const std::string& toolCommand, const std::string& path) {
  const std::string pnm = path + ".tool.pam";
  if (RunCommand(toolCommand + " '" + path + "' > '" + pnm + "' 2>/dev/null") != 0) return {};
  return MagickRgba(pnm);
}

inline std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace lmx::test
