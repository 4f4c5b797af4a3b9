// "X11 Pixmap": XPM1, XPM2 and XPM3 text.
//
// Colours are read from the "c" key (else "g", "g4", "m"): #RGB hex of 1 to
// 4 digits per channel, "None" (transparent), greyN/grayN, and the X11
// colour names (case and spaces ignored).  Up to 256 colours give a palette
// image (1, 4 or 8 bits) with "None" as its colour key; more give a 24-bit
// image, or a 32-bit image with alpha when "None" occurs.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "codecs/simple_raster.h"
#include "core/bytereader.h"

namespace lmx {
namespace {

// XpmWrite reads the chosen index from opt[0] and accepts only 0, 1 or 2, which write XPM1, XPM2
// and XPM3 text in that order.
const char* const kVersionNames[] = {"XPM1", "XPM2", "XPM3"};
const OptionChoices kVersionChoices{3, kVersionNames};
const OptionEntry kXpmEntries[] = {{kOptionChoice, "Version", 2, &kVersionChoices}};
const OptionTable kXpmTable{1, kXpmEntries};
// XpmWrite ORs this bit into the save request's status flags once the depth checks pass, and it
// does so before a test save returns.
constexpr uint32_t kStatusXpm = 0x8;

// A colour name stored in lowercase with no spaces, paired with its 0xRRGGBB value. parseColour
// normalises its input to that same form before comparing, so a new entry must be written that way
// to be found.
struct NamedColour {
  const char* name;
  uint32_t rgb;
};
// parseColour searches this table in order and stops at the first match; spelling variants such as
// grey and gray are separate entries with the same value.
const NamedColour kColourNames[] = {
    {"snow", 0xFFFAFA},
    {"ghostwhite", 0xF8F8FF},
    {"whitesmoke", 0xF5F5F5},
    {"gainsboro", 0xDCDCDC},
    {"floralwhite", 0xFFFAF0},
    {"oldlace", 0xFDF5E6},
    {"linen", 0xFAF0E6},
    {"antiquewhite", 0xFAEBD7},
    {"papayawhip", 0xFFEFD5},
    {"blanchedalmond", 0xFFEBCD},
    {"bisque", 0xFFE4C4},
    {"peachpuff", 0xFFDAB9},
    {"navajowhite", 0xFFDEAD},
    {"moccasin", 0xFFE4B5},
    {"cornsilk", 0xFFF8DC},
    {"ivory", 0xFFFFF0},
    {"lemonchiffon", 0xFFFACD},
    {"seashell", 0xFFF5EE},
    {"honeydew", 0xF0FFF0},
    {"mintcream", 0xF5FFFA},
    {"azure", 0xF0FFFF},
    {"aliceblue", 0xF0F8FF},
    {"lavender", 0xE6E6FA},
    {"lavenderblush", 0xFFF0F5},
    {"mistyrose", 0xFFE4E1},
    {"white", 0xFFFFFF},
    {"black", 0x000000},
    {"darkslategray", 0x2F4F4F},
    {"darkslategrey", 0x2F4F4F},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"gray", 0xBEBEBE},
    {"grey", 0xBEBEBE},
    {"lightgrey", 0xD3D3D3},
    {"lightgray", 0xD3D3D3},
    {"midnightblue", 0x191970},
    {"navy", 0x000080},
    {"navyblue", 0x000080},
    {"cornflowerblue", 0x6495ED},
    {"darkslateblue", 0x483D8B},
    {"slateblue", 0x6A5ACD},
    {"mediumslateblue", 0x7B68EE},
    {"lightslateblue", 0x8470FF},
    {"mediumblue", 0x0000CD},
    {"royalblue", 0x4169E1},
    {"blue", 0x0000FF},
    {"dodgerblue", 0x1E90FF},
    {"deepskyblue", 0x00BFFF},
    {"skyblue", 0x87CEEB},
    {"lightskyblue", 0x87CEFA},
    {"steelblue", 0x4682B4},
    {"lightsteelblue", 0xB0C4DE},
    {"lightblue", 0xADD8E6},
    {"powderblue", 0xB0E0E6},
    {"paleturquoise", 0xAFEEEE},
    {"darkturquoise", 0x00CED1},
    {"mediumturquoise", 0x48D1CC},
    {"turquoise", 0x40E0D0},
    {"cyan", 0x00FFFF},
    {"lightcyan", 0xE0FFFF},
    {"cadetblue", 0x5F9EA0},
    {"mediumaquamarine", 0x66CDAA},
    {"aquamarine", 0x7FFFD4},
    {"darkgreen", 0x006400},
    {"darkolivegreen", 0x556B2F},
    {"darkseagreen", 0x8FBC8F},
    {"seagreen", 0x2E8B57},
    {"mediumseagreen", 0x3CB371},
    {"lightseagreen", 0x20B2AA},
    {"palegreen", 0x98FB98},
    {"springgreen", 0x00FF7F},
    {"lawngreen", 0x7CFC00},
    {"green", 0x00FF00},
    {"chartreuse", 0x7FFF00},
    {"mediumspringgreen", 0x00FA9A},
    {"greenyellow", 0xADFF2F},
    {"limegreen", 0x32CD32},
    {"yellowgreen", 0x9ACD32},
    {"forestgreen", 0x228B22},
    {"olivedrab", 0x6B8E23},
    {"darkkhaki", 0xBDB76B},
    {"khaki", 0xF0E68C},
    {"palegoldenrod", 0xEEE8AA},
    {"lightgoldenrodyellow", 0xFAFAD2},
    {"lightyellow", 0xFFFFE0},
    {"yellow", 0xFFFF00},
    {"gold", 0xFFD700},
    {"lightgoldenrod", 0xEEDD82},
    {"goldenrod", 0xDAA520},
    {"darkgoldenrod", 0xB8860B},
    {"rosybrown", 0xBC8F8F},
    {"indianred", 0xCD5C5C},
    {"saddlebrown", 0x8B4513},
    {"sienna", 0xA0522D},
    {"peru", 0xCD853F},
    {"burlywood", 0xDEB887},
    {"beige", 0xF5F5DC},
    {"wheat", 0xF5DEB3},
    {"sandybrown", 0xF4A460},
    {"tan", 0xD2B48C},
    {"chocolate", 0xD2691E},
    {"firebrick", 0xB22222},
    {"brown", 0xA52A2A},
    {"darksalmon", 0xE9967A},
    {"salmon", 0xFA8072},
    {"lightsalmon", 0xFFA07A},
    {"orange", 0xFFA500},
    {"darkorange", 0xFF8C00},
    {"coral", 0xFF7F50},
    {"lightcoral", 0xF08080},
    {"tomato", 0xFF6347},
    {"orangered", 0xFF4500},
    {"red", 0xFF0000},
    {"hotpink", 0xFF69B4},
    {"deeppink", 0xFF1493},
    {"pink", 0xFFC0CB},
    {"lightpink", 0xFFB6C1},
    {"palevioletred", 0xDB7093},
    {"maroon", 0xB03060},
    {"mediumvioletred", 0xC71585},
    {"violetred", 0xD02090},
    {"magenta", 0xFF00FF},
    {"violet", 0xEE82EE},
    {"plum", 0xDDA0DD},
    {"orchid", 0xDA70D6},
    {"mediumorchid", 0xBA55D3},
    {"darkorchid", 0x9932CC},
    {"darkviolet", 0x9400D3},
    {"blueviolet", 0x8A2BE2},
    {"purple", 0xA020F0},
    {"mediumpurple", 0x9370DB},
    {"thistle", 0xD8BFD8},
    {"debianred", 0xD70751},
    {"darkgrey", 0xA9A9A9},
    {"darkgray", 0xA9A9A9},
    {"darkblue", 0x00008B},
    {"darkcyan", 0x008B8B},
    {"darkmagenta", 0x8B008B},
    {"darkred", 0x8B0000},
    {"lightgreen", 0x90EE90},
};

// This value lies outside the 24-bit RGB range, so no parsed colour can equal it. parseColour
// returns it for "None", and every reader of a colour tests for it before using the value as RGB.
constexpr uint32_t kTransparent = 0xFFFFFFFFu;

// The colour a colour name or "#hex" text names, kTransparent for "None"; false when unknown.
bool parseColour(std::string name, uint32_t& out) {
  // Spaces and tabs are dropped and letters lowercased, so "Light Blue" matches "lightblue" and
  // "NONE" matches "none".
  std::string key;
  for (char c : name)
    if (c != ' ' && c != '\t') key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (key == "none") {
    out = kTransparent;
    return true;
  }
  if (!key.empty() && key[0] == '#') {
    const std::string hex = key.substr(1);
    // The digit count must be a multiple of three and at most 12, which allows 1 to 4 digits per
    // channel; "#12345" is rejected.
    if (hex.empty() || hex.size() % 3 || hex.size() > 12) return false;
    for (char c : hex)
      if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    // Each channel is rescaled from its n-digit range to 0..255 with rounding. For "#FFF", n=1 and
    // max=15, so (15*255+7)/15 = 255. For a channel of 8000 with n=4, (32768*255+32767)/65535 =
    // 128.
    const size_t n = hex.size() / 3;
    uint32_t rgb = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const uint64_t v = std::stoull(hex.substr(ch * n, n), nullptr, 16);
      const uint64_t max = (uint64_t(1) << (4 * n)) - 1;
      rgb = (rgb << 8) | static_cast<uint32_t>((v * 255 + max / 2) / max);
    }
    out = rgb;
    return true;
  }
  // greyN and grayN take 1 to 3 digits after the 4-letter prefix, and levels above 100 fail. The
  // level is rounded to 0..255, so grey50 gives (50*255+50)/100 = 128. Plain "gray" has no digits
  // and falls through to the name table.
  for (const char* prefix : {"grey", "gray"}) {
    if (key.rfind(prefix, 0) == 0 && key.size() > 4 && key.size() <= 7 &&
        std::all_of(key.begin() + 4, key.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      const int level = std::stoi(key.substr(4));
      if (level > 100) return false;
      const uint32_t v = static_cast<uint32_t>((level * 255 + 50) / 100);
      out = (v << 16) | (v << 8) | v;
      return true;
    }
  }
  for (const NamedColour& c : kColourNames)
    if (key == c.name) {
      out = c.rgb;
      return true;
    }
  return false;
}

// The strings of an XPM file, whichever version: XPM3 and XPM1 quoted C
// strings, XPM2 plain lines.
bool collectStrings(const std::string& text, std::vector<std::string>& out, int& version) {
  // A file is treated as XPM2 only when its first non-blank text is "! XPM2". Reading starts at
  // the newline that ends that header, so each following line becomes one string, blank ones
  // included, with any CR removed. Trailing blank strings are trimmed so that a final newline adds
  // no empty row.
  const size_t start = text.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && text.compare(start, 6, "! XPM2") == 0) {
    version = 2;
    size_t pos = text.find('\n', start);
    while (pos != std::string::npos && pos < text.size()) {
      const size_t end = text.find('\n', pos + 1);
      std::string line = text.substr(pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line);
      pos = end;
    }
    while (!out.empty() && out.back().empty()) out.pop_back();
    return true;
  }
  // When "XPM" appears and "_format" does not, the file is taken as XPM3; otherwise it is XPM1,
  // and XpmWrite's XPM1 output always contains "_format" defines. Comments are skipped and quoted
  // strings collected. A backslash keeps the character after it literally, so \" does not end the
  // string.
  version = text.find("XPM") != std::string::npos && text.find("_format") == std::string::npos ? 3 : 1;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "/*") == 0) {
      const size_t end = text.find("*/", i + 2);
      // An unclosed comment ends the scan but keeps the strings found so far, while an unclosed
      // string (below) fails the whole read.
      if (end == std::string::npos) break;
      i = end + 1;
    } else if (text[i] == '"') {
      std::string s;
      size_t j = i + 1;
      for (; j < text.size() && text[j] != '"'; ++j) {
        if (text[j] == '\\' && j + 1 < text.size()) ++j;
        s += text[j];
      }
      if (j >= text.size()) return false;
      out.push_back(s);
      i = j;
    }
  }
  return true;
}

// Splits on any whitespace and drops empty pieces, so "  a  b " gives {"a","b"}.
std::vector<std::string> words(const std::string& s) {
  std::vector<std::string> w;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const size_t b = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i > b) w.push_back(s.substr(b, i - b));
  }
  return w;
}

// The colour of an XPM2/3 colour line after its characters: the "c" key's
// value if any, else "g", "g4", "m", "s" in that order.
bool lineColour(const std::string& rest, uint32_t& out) {
  // The outer loop sets the priority: a "c" value is tried before any "g" value, wherever each
  // sits in the line. A value that parseColour rejects lets the search go on to later occurrences
  // and keys. A value ends at the next key word, so in "c light blue s bg" the "c" value is "light
  // blue".
  const std::vector<std::string> w = words(rest);
  static const char* const kKeys[] = {"c", "g", "g4", "m"};
  for (const char* wanted : kKeys) {
    for (size_t i = 0; i < w.size(); ++i) {
      if (w[i] != wanted) continue;
      // The value runs to the next key (names may hold spaces).
      std::string value;
      for (size_t j = i + 1; j < w.size(); ++j) {
        if (w[j] == "c" || w[j] == "g" || w[j] == "g4" || w[j] == "m" || w[j] == "s") break;
        value += (value.empty() ? "" : " ") + w[j];
      }
      if (parseColour(value, out)) return true;
    }
  }
  return false;
}

// Builds a C identifier from the file name: the text after the last '/' and before the first '.',
// with other characters turned into '_'. It prefixes "image" when the result is empty or starts
// with a digit, so "dir/3d-icon.xpm" gives "image3d_icon" and a null name gives "image".
std::string identifierFrom(const char* fileName) {
  std::string base = fileName ? fileName : "";
  const size_t slash = base.find_last_of('/');
  if (slash != std::string::npos) base = base.substr(slash + 1);
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base = base.substr(0, dot);
  for (char& c : base)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  if (base.empty() || std::isdigit(static_cast<unsigned char>(base[0]))) base = "image" + base;
  return base;
}

}  // namespace

ImageRecord* XpmRead(CodecRegistry*, LoadRequest* req, uint32_t flags) {
  if (!req || !req->source) return Fail(req, kErrInvalidData);
  const std::string text(reinterpret_cast<const char*>(req->source), req->sourceSize);
  std::vector<std::string> strings;
  // The starting value only holds until collectStrings sets the version it detects.
  int version = 3;
  if (!collectStrings(text, strings, version)) return Fail(req, kErrInvalidData);

  uint64_t width = 0, height = 0, ncolours = 0, cpp = 0;
  size_t next = 0;
  // Scans the raw text rather than the collected strings, because XPM1 keeps its sizes in #define
  // lines. The first define whose name ends in the suffix wins and its third word is read as
  // decimal. A missing define gives 0, which the size checks below then reject. On a last line
  // with no newline, substr clamps the length, so that define is still read.
  auto define = [&](const char* suffix) -> uint64_t {
    for (size_t at = text.find("#define"); at != std::string::npos; at = text.find("#define", at + 7)) {
      const std::vector<std::string> w = words(text.substr(at, text.find('\n', at) - at));
      const size_t n = std::strlen(suffix);
      if (w.size() >= 3 && w[1].size() >= n && w[1].compare(w[1].size() - n, n, suffix) == 0)
        return std::strtoull(w[2].c_str(), nullptr, 10);
    }
    return 0;
  };
  // In XPM2/3 the first string holds "width height ncolours cpp". Words after the fourth are
  // ignored.
  if (version == 1) {
    width = define("_width");
    height = define("_height");
    ncolours = define("_ncolors");
    cpp = define("_chars_per_pixel");
  } else {
    if (strings.empty()) return Fail(req, kErrInvalidData);
    const std::vector<std::string> v = words(strings[0]);
    if (v.size() < 4) return Fail(req, kErrInvalidData);
    width = std::strtoull(v[0].c_str(), nullptr, 10);
    height = std::strtoull(v[1].c_str(), nullptr, 10);
    ncolours = std::strtoull(v[2].c_str(), nullptr, 10);
    cpp = std::strtoull(v[3].c_str(), nullptr, 10);
    next = 1;
  }
  // These checks run before the casts to int32_t further down, so the casts cannot overflow.
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return Fail(req, kErrSize);
  if (cpp == 0 || cpp > 8 || ncolours == 0 || ncolours > (uint64_t(1) << 24) + 1) return Fail(req, kErrInvalidData);
  // Each colour takes at least one string.
  if (ncolours > strings.size()) return Fail(req, kErrInvalidData);

  // Maps each pixel code to its index in colours. A code defined twice keeps its first colour, so
  // colours can end up shorter than ncolours.
  std::unordered_map<std::string, uint32_t> byChars;
  std::vector<uint32_t> colours;
  bool transparent = false;
  for (uint64_t i = 0; i < ncolours; ++i) {
    std::string chars, colourText;
    // XPM1 lists each colour as two strings, the code and then a bare colour for parseColour. An
    // XPM2/3 line starts with cpp code characters followed by key and value words.
    if (version == 1) {
      if (next + 1 >= strings.size()) return Fail(req, kErrInvalidData);
      chars = strings[next++];
      colourText = strings[next++];
    } else {
      if (next >= strings.size()) return Fail(req, kErrInvalidData);
      const std::string& line = strings[next++];
      if (line.size() < cpp) return Fail(req, kErrInvalidData);
      chars = line.substr(0, cpp);
      colourText = line.substr(cpp);
    }
    uint32_t rgb = 0;
    const bool known = version == 1 ? parseColour(colourText, rgb) : lineColour(colourText, rgb);
    if (!known) rgb = 0;  // unknown names show as black
    if (rgb == kTransparent) transparent = true;
    // Only an XPM1 code can have a different length here, because substr above already cut XPM2/3
    // codes to exactly cpp characters.
    if (chars.size() != cpp) return Fail(req, kErrInvalidData);
    if (byChars.emplace(chars, static_cast<uint32_t>(colours.size())).second) colours.push_back(rgb);
  }
  const bool palette = colours.size() <= 256;
  // Up to 2 colours give 1 bit, up to 16 give 4 and up to 256 give 8, so 17 colours make an 8-bit
  // image. Above 256, the image is 32-bit if any colour was "None" and 24-bit otherwise.
  const int32_t key = palette ? (colours.size() <= 2 ? 1 : colours.size() <= 16 ? 4 : 8) : transparent ? 32 : 24;
  const int32_t w = static_cast<int32_t>(width), h = static_cast<int32_t>(height);
  // The zero fill means pixels never written (short rows, unknown codes, missing rows) read as 0.
  ImageRecord* img = CreateForReader(req, w, h, key, flags | kLoadZeroFill);
  if (!img) return nullptr;
  if (palette) {
    PaletteEntry pal[256] = {};
    for (size_t i = 0; i < colours.size(); ++i) {
      // A "None" entry gets white in the palette. Its transparency comes only from the colour key,
      // which is set to the first "None" index. The fourth byte is left 0.
      const uint32_t c = colours[i] == kTransparent ? 0xFFFFFF : colours[i];
      pal[i] = {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0};
    }
    SetPalette(img, pal);
    for (size_t i = 0; i < colours.size(); ++i)
      if (colours[i] == kTransparent) {
        SetTransparencyMode(img, kTransColourKey);
        SetTransparentValue(img, static_cast<uint32_t>(i));
        break;
      }
  } else if (transparent) {
    SetTransparencyMode(img, kTransAlpha);
  }
  // A header-only load still returns with the palette and transparency set.
  if (flags & kLoadHeaderOnly) return img;

  for (int32_t y = 0; y < h; ++y) {
    if (next >= strings.size()) break;  // the data ended: the rows so far remain
    const std::string& row = strings[next++];
    for (int32_t x = 0; x < w; ++x) {
      // The offset is computed in 64 bits. A row shorter than width*cpp characters stops here, and
      // its remaining pixels stay zero.
      const uint64_t at = uint64_t(x) * cpp;
      if (at + cpp > row.size()) break;
      const auto found = byChars.find(row.substr(at, cpp));
      if (found == byChars.end()) continue;  // unknown characters stay 0
      const uint32_t index = found->second;
      if (palette) {
        SetPixel(img, x, y, index);
      } else {
        const uint32_t c = colours[index];
        // In 32-bit images, "None" becomes 0, fully transparent, and every other colour gets 0xFF
        // in the top byte. A 24-bit image never holds kTransparent, because any "None" makes the
        // image 32-bit.
        SetPixel(img, x, y, c == kTransparent ? 0u : (c | (key == 32 ? 0xFF000000u : 0u)));
      }
    }
    // When the progress call asks to stop, the image is returned with only the rows read so far.
    if (!RowProgress(req, flags, img, static_cast<uint32_t>(y), h - 1)) return img;
  }
  return img;
}

int XpmWrite(CodecRegistry*, ImageRecord* image, SaveRequest* req, uint32_t flags) {
  if (!image || !req) return Fail(req, kErrInvalidData);
  int32_t opt[16];
  WriteOptionValues(req, flags, &kXpmTable, opt);
  const int32_t version = opt[0];
  if (version < 0 || version > 2) return Fail(req, kErrUnsupported);
  const int32_t key = GetDepthKey(image);
  // 32-bit images are refused, as is any invalid depth key.
  if (!IsValidDepthKey(key) || key == 32) return Fail(req, kErrColour);
  req->statusFlags |= kStatusXpm;
  // A test save stops here, after the status bit is set and before the pixel data is checked.
  if (flags & kSaveTest) return 1;
  if (!image->pixels) return Fail(req, kErrInvalidData);

  const int32_t w = image->header.width, h = image->header.height;
  // A palette image lists every one of its 1<<bitCount entries, used or not. A deeper image
  // collects its distinct 24-bit colours in scan order, with alpha dropped, and indexOf maps each
  // colour back to its index for the pixel rows.
  const bool palette = image->header.bitCount <= 8;
  // Colours in order of first use (palette images: every entry).
  std::vector<uint32_t> colours;
  std::unordered_map<uint32_t, uint32_t> indexOf;
  // Only a palette image with a colour key writes its key index as "None"; all other colours are
  // written as "#RRGGBB".
  const bool keyed = palette && image->transparencyMode == kTransColourKey;
  if (palette) {
    for (int i = 0; i < (1 << image->header.bitCount); ++i) {
      const RgbQuad& q = image->colours[i];
      colours.push_back((uint32_t(q.red) << 16) | (uint32_t(q.green) << 8) | q.blue);
    }
  } else {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const uint32_t c = GetColour(image, x, y) & 0xFFFFFF;
        if (indexOf.emplace(c, static_cast<uint32_t>(colours.size())).second) colours.push_back(c);
      }
  }
  // Pixel characters: printable, never a quote, backslash, or the two that
  // could open a comment inside a string.
  static const char kChars[] =
      ".#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+@$%&=-;:>,<'`)!~^(_[]{}|?";
  // kChars holds 90 characters, and cpp becomes the smallest count with 90^cpp at least the number
  // of colours. 90 colours give cpp 1, 91 give 2, and a 256-entry palette gives 2.
  const uint32_t base = static_cast<uint32_t>(std::strlen(kChars));
  uint32_t cpp = 1;
  for (uint64_t cap = base; cap < colours.size(); cap *= base) ++cpp;
  // Writes i in base 90, most significant digit first, padded with '.'. With cpp 2, index 0 gives
  // ".." and 91 (1*90+1) gives "##".
  auto code = [&](uint32_t i) {
    std::string s(cpp, ' ');
    for (uint32_t k = 0; k < cpp; ++k) {
      s[cpp - 1 - k] = kChars[i % base];
      i /= base;
    }
    return s;
  };
  const std::string name = identifierFrom(req->fileName);
  // The size estimate is capped at 64 MiB so that it fits the int32_t that Emitter takes.
  Emitter out(req, static_cast<int32_t>(std::min<uint64_t>(uint64_t(w) * h * cpp + colours.size() * 24 + 256,
                                                          64u << 20)));
  if (!out.ok()) return 0;
  std::string s;
  auto colourText = [&](size_t i) {
    if (keyed && i == image->transparentValue) return std::string("None");
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06X", colours[i]);
    return std::string(buf);
  };
  // XPM1 writes #define lines, the colour pairs in a _colors array and the rows in a _pixels
  // array. The "_format" define is what XpmRead relies on to detect XPM1.
  if (version == 0) {
    s = "#define " + name + "_format 1\n#define " + name + "_width " + std::to_string(w) + "\n#define " + name +
        "_height " + std::to_string(h) + "\n#define " + name + "_ncolors " + std::to_string(colours.size()) +
        "\n#define " + name + "_chars_per_pixel " + std::to_string(cpp) + "\nstatic char *" + name +
        "_colors[] = {\n";
    for (size_t i = 0; i < colours.size(); ++i)
      s += "\"" + code(static_cast<uint32_t>(i)) + "\", \"" + colourText(i) + "\"" + (i + 1 < colours.size() ? ",\n" : "\n");
    s += "};\nstatic char *" + name + "_pixels[] = {\n";
  } else {
    const std::string values = std::to_string(w) + " " + std::to_string(h) + " " + std::to_string(colours.size()) +
                               " " + std::to_string(cpp);
    if (version == 1) {
      // XPM2 is written as plain lines, while XPM3 and XPM1 wrap every string in quotes inside a C
      // array.
      s = "! XPM2\n" + values + "\n";
    } else {
      s = "/* XPM */\nstatic char *" + name + "[] = {\n\"" + values + "\",\n";
    }
    for (size_t i = 0; i < colours.size(); ++i) {
      const std::string line = code(static_cast<uint32_t>(i)) + " c " + colourText(i);
      s += version == 1 ? line + "\n" : "\"" + line + "\",\n";
    }
  }
  out.bytes(s.data(), s.size());
  for (int32_t y = 0; y < h && out.ok(); ++y) {
    s.clear();
    if (version != 1) s += "\"";
    for (int32_t x = 0; x < w; ++x)
      s += code(palette ? GetPixel(image, x, y) : indexOf[GetColour(image, x, y) & 0xFFFFFF]);
    // The last quoted row gets no comma before the closing "};".
    if (version != 1) s += y + 1 < h ? "\",\n" : "\"\n";
    else s += "\n";
    out.bytes(s.data(), s.size());
    // A stop request from progress returns 0 with the output written only partly.
    if (!RowProgress(req, flags, image, static_cast<uint32_t>(y), h - 1)) return 0;
  }
  // XPM2 has no array to close.
  if (version != 1) out.bytes("};\n", 3);
  return out.ok() ? 1 : 0;
}

}  // namespace lmx
