// Colour corrections, grayscale, negative and channel exchanges.
#include "imaging/colour_adjust.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "core/profile.h"
#include "core/texts.h"
#include "imaging/transform_common.h"

namespace lmx {
namespace {

// Saturates a 64-bit value into 0..255, so 300 gives 255 and -5 gives 0; the table and offset code
// relies on it to stop wrap-around.
inline uint8_t clampByte(int64_t v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }

// The colour table of an indexed record as palette entries (all 2^bits).
int tableEntries(const ImageRecord* r, PaletteEntry* out) {
  // The entry count is 2^bitCount (1 bit gives 2, 4 bits give 16, 8 bits give 256), so callers
  // must pass this only for indexed records and an output buffer of 256 entries.
  const int n = 1 << r->header.bitCount;
  for (int i = 0; i < n; ++i)
    out[i] = {r->colours[i].red, r->colours[i].green, r->colours[i].blue, r->colours[i].reserved};
  return n;
}

bool isIndexed(const ImageRecord* r) { return r->header.bitCount <= 8; }
bool isTrueColour(const ImageRecord* r) { return r->header.bitCount == 24 || r->header.bitCount == 32; }

// Calls fn(b, g, r) on the colour bytes of every pixel of a 24/32-bit record.
template <class Fn>
void eachPixel(ImageRecord* r, Fn fn) {
  // bpp is 3 or 4; fn sees the first three bytes in memory order blue, green, red, and a 32-bit
  // pixel's fourth byte is never passed, so it is kept.
  const size_t bpp = r->header.bitCount / 8;
  for (int32_t y = 0; y < r->header.height; ++y) {
    uint8_t* p = ImageRow(r, y);
    for (int32_t x = 0; x < r->header.width; ++x, p += bpp) fn(p[0], p[1], p[2]);
  }
}

// Source channel (0 red, 1 green, 2 blue) of each new channel, per type.
constexpr int kSwapSource[5][3] = {{2, 1, 0}, {0, 2, 1}, {1, 0, 2}, {2, 0, 1}, {1, 2, 0}};

// A field of `from` bits rescaled to `to` bits (5 and 6 bit fields of
// 5:6:5): the top bits are kept going down, the top bit is repeated going up.
uint32_t rescaleField(uint32_t v, int from, int to) {
  // Three cases: equal widths pass through, 6 to 5 drops the low bit, and 5 to 6 shifts up and
  // refills the low bit with the old top bit, so 31 gives 63 and 16 gives 33.
  if (from == to) return v;
  if (from == 6) return v >> 1;
  return (v << 1) | (v >> 4);
}

// Trims spaces and tabs at both ends and a trailing CR, and skips one leading '+' because
// from_chars rejects it. The whole rest must parse: " +2.5\r" gives 2.5, while "2.5x", an empty
// text and "inf" give false.
bool parseNumber(const std::string& text, double* out) {
  const char* b = text.data();
  const char* e = b + text.size();
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t' || e[-1] == '\r')) --e;
  if (b < e && *b == '+') ++b;
  double v = 0;
  const auto res = std::from_chars(b, e, v);
  if (res.ec != std::errc() || res.ptr != e || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

}  // namespace

// ------------------------------------------------------------ tables

int ApplyChannelTable(ImageRecord* record, const uint8_t table[256]) {
  if (!record || !table) return 0;
  // Indexed records change only their palette, never the pixel indices, and the result is whatever
  // SetPalette returns.
  if (isIndexed(record)) {
    PaletteEntry pal[256];
    const int n = tableEntries(record, pal);
    for (int i = 0; i < n; ++i) {
      pal[i].red = table[pal[i].red];
      pal[i].green = table[pal[i].green];
      pal[i].blue = table[pal[i].blue];
    }
    return SetPalette(record, pal);
  }
  // 16-bit records, other depths and records without a pixel buffer are left as they are and give
  // 0.
  if (!isTrueColour(record) || !record->pixels) return 0;
  eachPixel(record, [table](uint8_t& b, uint8_t& g, uint8_t& r) {
    b = table[b];
    g = table[g];
    r = table[r];
  });
  return 1;
}

bool GammaTable(double gamma, uint8_t table[256]) {
  if (!(gamma > 0.0) || !std::isfinite(gamma)) return false;
  const double e = 1.0 / gamma;
  // The table value is i^(1/gamma) / (255^(1/gamma) / 255), that is 255·(i/255)^(1/gamma). For
  // gamma 2 and i = 64 this is 8 / 0.0626, about 127.75, truncated to 127.
  const double scale = std::pow(255.0, e) * (1.0 / 255.0);
  for (int i = 0; i < 256; ++i) {
    const double v = std::pow(static_cast<double>(i), e) / scale;
    // The value is capped at 1e6 before the int64 cast, and the result is truncated rather than
    // rounded.
    table[i] = clampByte(static_cast<int64_t>(std::trunc(std::min(v, 1e6))));
  }
  return true;
}

// The slope is (contrast + 100) / 100 around 128, and the +0.5 with trunc rounds positive results.
// Brightness 10, contrast 50, v = 200 gives 128 + 10 + 1.5·72 + 0.5 = 246.5, so 246. Contrast -100
// makes every entry 128 + brightness.
void BrightnessContrastTable(int brightness, int contrast, uint8_t table[256]) {
  for (int v = 0; v < 256; ++v) {
    const double t = 128.0 + brightness + (contrast + 100) * 0.01 * (v - 128) + 0.5;
    table[v] = clampByte(static_cast<int64_t>(std::trunc(std::max(-1e6, std::min(t, 1e6)))));
  }
}

// An invalid gamma returns 0 before the record is touched.
int ApplyGamma(ImageRecord* record, double gamma) {
  uint8_t table[256];
  if (!GammaTable(gamma, table)) return 0;
  return ApplyChannelTable(record, table);
}

int ApplyBrightnessContrast(ImageRecord* record, int brightness, int contrast) {
  uint8_t table[256];
  BrightnessContrastTable(brightness, contrast, table);
  return ApplyChannelTable(record, table);
}

int OffsetRGB(ImageRecord* record, int red, int green, int blue) {
  if (!record) return 0;
  // The offset is signed and saturating, so 250 + 10 gives 255 and 5 - 20 gives 0.
  auto shift = [](uint8_t v, int by) { return clampByte(int64_t(v) + by); };
  if (isIndexed(record)) {
    PaletteEntry pal[256];
    const int n = tableEntries(record, pal);
    for (int i = 0; i < n; ++i) {
      pal[i].red = shift(pal[i].red, red);
      pal[i].green = shift(pal[i].green, green);
      pal[i].blue = shift(pal[i].blue, blue);
    }
    return SetPalette(record, pal);
  }
  if (!isTrueColour(record) || !record->pixels) return 0;
  eachPixel(record, [&](uint8_t& b, uint8_t& g, uint8_t& r) {
    b = shift(b, blue);
    g = shift(g, green);
    r = shift(r, red);
  });
  return 1;
}

// ------------------------------------------------------------ simple commands

ImageRecord* MakeGrayscale(const ImageRecord* record) {
  // Non-true-colour sources, including 16-bit ones, are read through GetColour, so only a pixel
  // buffer is required.
  if (!record || !record->pixels) return nullptr;
  ImageRecord* out = CreateImage(record->header.width, record->header.height, 8, nullptr, 0);
  if (!out) return nullptr;
  PaletteEntry ramp[256];
  MakeGrayRamp(ramp, 256);
  // If the gray ramp cannot be set, the new record is freed so nothing leaks.
  if (!SetPalette(out, ramp)) {
    FreeImage(out);
    return nullptr;
  }
  // The weights 30/59/11 add up to 100, so the result never exceeds 255. For r 200, g 100, b 50 it
  // gives (5900 + 6000 + 550) / 100 = 124.
  const auto gray = [](uint32_t r, uint32_t g, uint32_t b) { return static_cast<uint8_t>((59 * g + 30 * r + 11 * b) / 100); };
  for (int32_t y = 0; y < record->header.height; ++y) {
    uint8_t* d = ImageRow(out, y);
    if (isTrueColour(record)) {
      const size_t bpp = record->header.bitCount / 8;
      const uint8_t* s = ImageRow(record, y);
      // True-colour bytes are stored blue, green, red, so s[2] is red.
      for (int32_t x = 0; x < record->header.width; ++x, s += bpp) d[x] = gray(s[2], s[1], s[0]);
    } else {
      for (int32_t x = 0; x < record->header.width; ++x) {
        const uint32_t c = GetColour(record, x, y);
        // The colour word is split with red in bits 16-23, green in bits 8-15 and blue in bits
        // 0-7.
        d[x] = gray((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
      }
    }
  }
  return out;
}

int Negate(ImageRecord* record) {
  if (!record) return 0;
  if (isIndexed(record)) {
    PaletteEntry pal[256];
    const int n = tableEntries(record, pal);
    for (int i = 0; i < n; ++i) {
      pal[i].red = static_cast<uint8_t>(~pal[i].red);
      pal[i].green = static_cast<uint8_t>(~pal[i].green);
      pal[i].blue = static_cast<uint8_t>(~pal[i].blue);
    }
    return SetPalette(record, pal);
  }
  // Every byte of each row as given by ImageRowBytes is inverted, for any non-indexed depth.
  if (!record->pixels) return 0;
  // The word is read in host byte order, so on a little-endian host the 32-bit mask leaves each
  // pixel's fourth byte unchanged. Other depths invert all bits, including the 5:5:5 top bit.
  const uint32_t pattern = record->header.bitCount == 32 ? 0x00FFFFFFu : 0xFFFFFFFFu;
  const size_t rowBytes = ImageRowBytes(record);
  for (int32_t y = 0; y < record->header.height; ++y) {
    uint8_t* p = ImageRow(record, y);
    size_t i = 0;
    // Rows are inverted four bytes at a time, and the last rowBytes % 4 bytes one by one.
    for (; i + 4 <= rowBytes; i += 4) {
      uint32_t w;
      std::memcpy(&w, p + i, 4);
      w ^= pattern;
      std::memcpy(p + i, &w, 4);
    }
    for (; i < rowBytes; ++i) p[i] = static_cast<uint8_t>(~p[i]);
  }
  return 1;
}

int SwapChannels(ImageRecord* record, int type) {
  if (!record || type < 0 || type > 4) return 0;
  // src[c] is the old channel (0 red, 1 green, 2 blue) that goes into new channel c. Type 3
  // {2,0,1} sets red from old blue, green from old red and blue from old green.
  const int* src = kSwapSource[type];
  if (isIndexed(record)) {
    PaletteEntry pal[256];
    const int n = tableEntries(record, pal);
    for (int i = 0; i < n; ++i) {
      const uint8_t old[3] = {pal[i].red, pal[i].green, pal[i].blue};
      pal[i].red = old[src[0]];
      pal[i].green = old[src[1]];
      pal[i].blue = old[src[2]];
    }
    return SetPalette(record, pal);
  }
  if (!record->pixels) return 0;
  if (isTrueColour(record)) {
    eachPixel(record, [src](uint8_t& b, uint8_t& g, uint8_t& r) {
      // The old values are listed as red, green, blue to match kSwapSource, although eachPixel
      // passes them in blue, green, red order.
      const uint8_t old[3] = {r, g, b};
      r = old[src[0]];
      g = old[src[1]];
      b = old[src[2]];
    });
    return 1;
  }
  if (record->header.bitCount != 16) return 0;
  // 565 records use fields red 11-15, green 5-10 (6 bits), blue 0-4. The other layout is red
  // 10-14, green 5-9, blue 0-4, with bit 15 copied from the source through keep.
  const bool is565 = GetDepthKey(record) == 565;
  const int width[3] = {5, is565 ? 6 : 5, 5};
  const int shift[3] = {is565 ? 11 : 10, 5, 0};
  const uint32_t keep = is565 ? 0 : 0x8000;
  for (int32_t y = 0; y < record->header.height; ++y) {
    uint8_t* p = ImageRow(record, y);
    for (int32_t x = 0; x < record->header.width; ++x, p += 2) {
      // The pixel is read low byte first and written back the same way.
      const uint32_t v = p[0] | (uint32_t(p[1]) << 8);
      uint32_t old[3];
      for (int c = 0; c < 3; ++c) old[c] = (v >> shift[c]) & ((1u << width[c]) - 1);
      uint32_t out = v & keep;
      // A 6-bit green moved into a 5-bit field loses its low bit; a 5-bit value moved into green
      // gets its top bit repeated, as rescaleField does.
      for (int c = 0; c < 3; ++c) out |= rescaleField(old[src[c]], width[src[c]], width[c]) << shift[c];
      p[0] = static_cast<uint8_t>(out);
      p[1] = static_cast<uint8_t>(out >> 8);
    }
  }
  return 1;
}

ImageRecord* GrayscalePage(const ImageRecord* page) {
  ImageRecord* result = nullptr;
  ImageRecord* last = nullptr;
  for (const ImageRecord* f = page; f; f = f->nextFrame) {
    ImageRecord* made = MakeGrayscale(f);
    // Frames that cannot be made gray are skipped, so the result may have fewer frames than the
    // page, or be null.
    if (!made) continue;
    CopyImageProperties(made, f);
    // After the properties are copied, transparency is set to none with value 0, whatever the
    // source frame had.
    made->transparencyMode = kTransNone;
    made->transparentValue = 0;
    LinkFrameAfter(made, last);
    if (!result) result = made;
    last = made;
  }
  return result;
}

int NegatePage(ImageRecord* page) {
  int done = 0;
  // Each frame's result is added, so with results of 0 or 1 this counts the frames changed.
  for (ImageRecord* f = page; f; f = f->nextFrame) done += Negate(f);
  return done;
}

int SwapChannelsPage(ImageRecord* page, int type) {
  int done = 0;
  for (ImageRecord* f = page; f; f = f->nextFrame) done += SwapChannels(f, type);
  return done;
}

// ------------------------------------------------------------ corrections

const ColourCorrectionValue kColourCorrectionValues[kColourCorrectionCount] = {
    {"Brightness", 50214, -255, 255, 1, 1, 0, &ColourCorrections::brightness},
    {"Contrast", 50215, -100, 100, 1, 1, 0, &ColourCorrections::contrast},
    {"Gamma", 50216, 0.01, 5.0, 0.01, 0.1, 1.0, &ColourCorrections::gamma},
    {"Red", 50032, -255, 255, 1, 1, 0, &ColourCorrections::red},
    {"Green", 50033, -255, 255, 1, 1, 0, &ColourCorrections::green},
    {"Blue", 50034, -255, 255, 1, 1, 0, &ColourCorrections::blue},
};

std::string FormatCorrectionValue(const ColourCorrectionValue& value, double v) {
  char buf[64];
  // A step of 1 or more uses up to 6 significant digits and a smaller step uses two decimals. For
  // example, 12 gives "12" and gamma 1.5 gives "1.50". to_chars ignores the locale, and a failed
  // conversion gives "0".
  const auto res = value.step >= 1.0 ? std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6)
                                     : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
  return res.ec == std::errc() ? std::string(buf, res.ptr) : std::string("0");
}

int ApplyColourCorrections(ImageRecord* frame, const ColourCorrections& values, bool firstFrameOnly) {
  // Values outside their range (or not numbers) are limited first.
  auto limited = [](double v, int index) {
    const ColourCorrectionValue& d = kColourCorrectionValues[index];
    // A NaN or infinite value takes the default (gamma 1, others 0); finite values are clamped, so
    // gamma 7 gives 5.
    if (!std::isfinite(v)) return d.defaultValue;
    return v < d.minimum ? d.minimum : v > d.maximum ? d.maximum : v;
  };
  // The int casts truncate toward zero: 12.7 gives 12 and -3.9 gives -3.
  const int brightness = static_cast<int>(limited(values.brightness, 0));
  const int contrast = static_cast<int>(limited(values.contrast, 1));
  const double gamma = limited(values.gamma, 2);
  const int red = static_cast<int>(limited(values.red, 3));
  const int green = static_cast<int>(limited(values.green, 4));
  const int blue = static_cast<int>(limited(values.blue, 5));
  int done = 0;
  for (ImageRecord* f = frame; f; f = firstFrameOnly ? nullptr : f->nextFrame) {
    // The steps run as successive table passes in this fixed order, and each one is skipped when
    // it is neutral. done counts frames visited, whether or not a step succeeded.
    if (brightness || contrast) ApplyBrightnessContrast(f, brightness, contrast);
    if (gamma != 1.0) ApplyGamma(f, gamma);
    if (red || green || blue) OffsetRGB(f, red, green, blue);
    ++done;
  }
  return done;
}

const char kColourPresetPrefix[] = "ColorCorrectionsPreset_";

bool IsValidPresetName(const std::string& name) {
  if (name.empty()) return false;
  for (char ch : name)
    if (ch == ']' || ch == '\r' || ch == '\n' || ch == '\0') return false;
  return true;
}

std::vector<std::string> ColourPresetNames(const std::vector<std::string>& sectionNames) {
  std::vector<std::string> names;
  // n is the prefix length without its terminator. A match ignores case and needs at least one
  // more character; the returned name keeps its own case.
  const size_t n = sizeof kColourPresetPrefix - 1;
  for (const std::string& s : sectionNames)
    if (s.size() > n && strncasecmp(s.c_str(), kColourPresetPrefix, n) == 0) names.push_back(s.substr(n));
  return names;
}

bool SaveColourPreset(Profile& profile, const std::string& name, const ColourCorrections& values) {
  if (!IsValidPresetName(name)) return false;
  const std::string section = kColourPresetPrefix + name;
  bool ok = true;
  // The call comes before "&& ok" so a failed write does not stop the later keys from being
  // written.
  for (const ColourCorrectionValue& v : kColourCorrectionValues)
    ok = profile.setString(section, v.key, FormatCorrectionValue(v, values.*(v.field))) && ok;
  return ok;
}

bool LoadColourPreset(const Profile& profile, const std::string& name, ColourCorrections* values) {
  if (!values || !IsValidPresetName(name)) return false;
  const std::string section = kColourPresetPrefix + name;
  for (const ColourCorrectionValue& v : kColourCorrectionValues) {
    double number = 0;
    // A missing key returns the empty default, which parseNumber rejects, so that field keeps its
    // current value. The load still returns true, even when no key is found.
    if (!parseNumber(profile.getString(section, v.key, std::string()), &number)) continue;
    // Parsed values are clamped to their range here, the same way ApplyColourCorrections clamps
    // them.
    values->*(v.field) = number < v.minimum ? v.minimum : number > v.maximum ? v.maximum : number;
  }
  return true;
}

bool DeleteColourPreset(Profile& profile, const std::string& name) {
  if (!IsValidPresetName(name)) return false;
  // The result is Profile::remove's answer for the prefixed section and an empty key.
  return profile.remove(kColourPresetPrefix + name, std::string());
}

void AddColourCorrectionTexts() {
  // ids and texts pair by position, seven each; the numbers after the first match the text field
  // of kColourCorrectionValues.
  static const int ids[] = {kTextColourCorrections, 50214, 50215, 50216, 50032, 50033, 50034};
  static const char* const texts[] = {"Color Corrections", "Brightness", "Contrast", "Gamma", "Red", "Green", "Blue"};
  AddBuiltinTexts(ids, texts, 7);
}

std::vector<std::string> ColourPresetNames(const Profile& profile) { return ColourPresetNames(profile.sectionNames()); }

}  // namespace lmx
