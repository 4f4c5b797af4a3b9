// lumorex-cli convert IN OUT [options] [operations]: reads IN through the
// load pipeline, applies the operations in the order given, optionally
// converts to a depth key and writes OUT through the save pipeline with the
// depth-negotiating writer.
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "app/settings/ini_file.h"
#include "core/image.h"
#include "core/output_buffer.h"
#include "core/pipeline.h"
#include "core/registry.h"
#include "core/texts.h"
#include "imaging/colour_adjust.h"
#include "imaging/depth.h"
#include "imaging/effects.h"
#include "imaging/negotiate.h"
#include "imaging/resample.h"
#include "imaging/transform.h"
#include "imaging/transparency.h"

namespace lmx::cli {

void StartLibrary();                     // cli.cpp
void PrintUsage(FILE* out);              // cli.cpp
const std::string& ViewerSettingsPath();  // cli.cpp

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Largest number accepted for sizes and percentages; the operations check
// the sizes they produce themselves.
constexpr int64_t kMaxArgument = 1000000;

void Complain(const std::string& message) { std::fprintf(stderr, "lumorex-cli convert: %s\n", message.c_str()); }

// A whole decimal number in [minimum, maximum]; no blanks, no trailing text.
bool ParseInt(const std::string& text, int64_t minimum, int64_t maximum, int64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  const char* s = text.c_str();
  if (!(std::isdigit(static_cast<unsigned char>(s[0])) || ((s[0] == '-' || s[0] == '+') && s[1])))
    return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (errno || *end || v < minimum || v > maximum) return false;
  *value = v;
  return true;
}

bool SameIgnoringCase(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }

// --- operations ---

enum class OpKind { Resize, Rotate, Flip, Mirror, Crop, Effect, Grayscale, Negative, Transparent, Mask };

struct Operation {
  OpKind kind;
  std::string text;  // the option as given, for messages
  ResizeParams resize{};
  int32_t degrees = 0;  // clockwise, 0..359
  Rect crop{};          // inclusive
  const EffectFilterEntry* effect = nullptr;
  uint32_t colour = 0;   // --transparent: 0x00RRGGBB
  std::string maskPath;  // --mask
};

// "WxH", "Wx", "xH" (pixels; a missing side keeps the aspect ratio), "P%"
// or "WxH%" (percent).
bool ParseResize(const std::string& text, ResizeParams* params) {
  std::string body = text;
  params->percentage = !body.empty() && body.back() == '%';
  if (params->percentage) body.pop_back();
  const size_t x = body.find_first_of("xX");
  std::string w = body, h;
  if (x != std::string::npos) {
    w = body.substr(0, x);
    h = body.substr(x + 1);
  } else if (params->percentage) {
    h = w;
  } else {
    return false;
  }
  int64_t wv = 0, hv = 0;
  if (w.empty() && h.empty()) return false;
  if (!w.empty() && !ParseInt(w, 1, kMaxArgument, &wv)) return false;
  if (!h.empty() && !ParseInt(h, 1, kMaxArgument, &hv)) return false;
  params->width = static_cast<int32_t>(wv);
  params->height = static_cast<int32_t>(hv);
  return true;
}

// "left", "right" or whole degrees, turned into 0..359 clockwise.
bool ParseRotate(const std::string& text, int32_t* degrees) {
  int64_t d = 0;
  if (SameIgnoringCase(text, "left")) d = 270;
  else if (SameIgnoringCase(text, "right")) d = 90;
  else if (!ParseInt(text, -kMaxArgument, kMaxArgument, &d)) return false;
  *degrees = static_cast<int32_t>(((d % 360) + 360) % 360);
  return true;
}

// "X,Y,W,H" into the inclusive rectangle.
bool ParseCrop(const std::string& text, Rect* rect) {
  int64_t v[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    if ((i < 3) != (comma != std::string::npos)) return false;
    const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
    if (!ParseInt(part, i < 2 ? 0 : 1, std::numeric_limits<int32_t>::max(), &v[i])) return false;
    start = comma + 1;
  }
  if (v[0] + v[2] - 1 > std::numeric_limits<int32_t>::max() || v[1] + v[3] - 1 > std::numeric_limits<int32_t>::max())
    return false;
  *rect = Rect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[0] + v[2] - 1),
               static_cast<int32_t>(v[1] + v[3] - 1)};
  return true;
}

// --- arguments ---

struct ConvertArgs {
  std::string in, out;
  std::string format;
  int32_t depth = 0;  // 0: keep
  std::vector<std::string> options;
  const ResampleFilterEntry* filter = nullptr;
  bool overwrite = false;
  bool allFrames = false;  // a format without frames gets one file per frame
  std::vector<Operation> operations;
};

std::string Names(const auto* registry) {
  std::string out;
  for (auto* e = registry->first; e; e = e->next) out += (out.empty() ? "" : ", ") + std::string(e->name);
  return out;
}

// False (after saying why) for bad arguments; `help` is set for --help.
bool ParseArgs(int argc, char** argv, ConvertArgs* args, bool* help) {
  std::vector<std::string> files;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      files.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    if (a == "--help" || a == "-h") {
      *help = true;
      return true;
    }
    // Options that take no value.
    Operation op{};
    op.text = a;
    if (a == "--overwrite") {
      args->overwrite = true;
      continue;
    }
    if (a == "--all-frames") {
      args->allFrames = true;
      continue;
    }
    if (a == "--flip" || a == "--mirror" || a == "--grayscale" || a == "--negative") {
      op.kind = a == "--flip" ? OpKind::Flip : a == "--mirror" ? OpKind::Mirror
                : a == "--grayscale" ? OpKind::Grayscale : OpKind::Negative;
      args->operations.push_back(op);
      continue;
    }
    static const char* const kWithValue[] = {"--format", "--depth", "--option", "--filter", "--resize",
                                             "--rotate", "--crop", "--effect", "--transparent", "--mask"};
    bool known = false;
    for (const char* k : kWithValue) known = known || a == k;
    if (!known) {
      Complain("unknown option '" + a + "' (lumorex-cli --help shows the usage)");
      return false;
    }
    if (i + 1 >= argc) {
      Complain(a + " needs a value");
      return false;
    }
    const std::string v = argv[++i];
    op.text = a + " " + v;
    if (a == "--format") {
      args->format = v;
    } else if (a == "--depth") {
      int64_t key = 0;
      if (!ParseInt(v, 1, 32, &key) && !ParseInt(v, 565, 565, &key)) key = 0;
      if (!IsValidDepthKey(static_cast<int32_t>(key))) {
        Complain("bad depth key '" + v + "': use 1, 4, 8, 16, 565, 24 or 32");
        return false;
      }
      args->depth = static_cast<int32_t>(key);
    } else if (a == "--option") {
      args->options.push_back(v);
    } else if (a == "--filter") {
      args->filter = FindByName(ResampleFilters(), v.c_str());
      if (!args->filter) {
        Complain("unknown resampling filter '" + v + "' (filters: " + Names(ResampleFilters()) + ")");
        return false;
      }
    } else if (a == "--resize") {
      op.kind = OpKind::Resize;
      if (!ParseResize(v, &op.resize)) {
        Complain("bad size '" + v + "' for --resize: use WxH, Wx, xH, P% or WxH% with positive numbers");
        return false;
      }
      args->operations.push_back(op);
    } else if (a == "--rotate") {
      op.kind = OpKind::Rotate;
      if (!ParseRotate(v, &op.degrees)) {
        Complain("bad angle '" + v + "' for --rotate: use left, right or whole degrees");
        return false;
      }
      args->operations.push_back(op);
    } else if (a == "--crop") {
      op.kind = OpKind::Crop;
      if (!ParseCrop(v, &op.crop)) {
        Complain("bad rectangle '" + v + "' for --crop: use X,Y,W,H with X, Y >= 0 and W, H >= 1");
        return false;
      }
      args->operations.push_back(op);
    } else if (a == "--effect") {
      op.kind = OpKind::Effect;
      op.effect = FindByName(EffectFilters(), v.c_str());
      if (!op.effect) {
        Complain("unknown effect '" + v + "' (effects: " + Names(EffectFilters()) + ")");
        return false;
      }
      args->operations.push_back(op);
    } else if (a == "--transparent") {
      // "R,G,B", each 0..255.
      op.kind = OpKind::Transparent;
      int64_t c[3] = {};
      size_t start = 0;
      bool good = true;
      for (int k = 0; k < 3 && good; ++k) {
        const size_t comma = k < 2 ? v.find(',', start) : std::string::npos;
        good = (k == 2 || comma != std::string::npos) &&
               ParseInt(v.substr(start, k < 2 ? comma - start : std::string::npos), 0, 255, &c[k]);
        start = comma + 1;
      }
      if (!good) {
        Complain("bad colour '" + v + "' for --transparent: use R,G,B with numbers from 0 to 255");
        return false;
      }
      op.colour = static_cast<uint32_t>((c[0] << 16) | (c[1] << 8) | c[2]);
      args->operations.push_back(op);
    } else if (a == "--mask") {
      op.kind = OpKind::Mask;
      op.maskPath = v;
      args->operations.push_back(op);
    }
  }
  if (files.size() != 2) {
    Complain(files.size() < 2 ? "needs an input and an output file (lumorex-cli --help shows the usage)"
                              : "too many file names: '" + files[2] + "'");
    return false;
  }
  args->in = files[0];
  args->out = files[1];
  return true;
}

// --- output format and its options ---

const CodecEntry* ChooseOutputCodec(const ConvertArgs& args) {
  const CodecEntry* codec = nullptr;
  if (!args.format.empty()) {
    codec = FindCodecByName(Codecs(), args.format.c_str());
    if (!codec) {
      Complain("unknown format '" + args.format + "' (lumorex-cli formats lists them)");
      return nullptr;
    }
  } else {
    const std::string ext = FileExtension(args.out.c_str());
    if (ext.empty()) {
      Complain("'" + args.out + "' has no extension: choose the format with --format NAME");
      return nullptr;
    }
    codec = FindCodecByExtension(Codecs(), ext.c_str());
    if (!codec) {
      Complain("no format writes files with the extension '" + ext + "': choose one with --format NAME");
      return nullptr;
    }
  }
  if (!codec->write) {
    Complain(std::string("the format '") + codec->name + "' can only be read");
    return nullptr;
  }
  return codec;
}

std::string OptionKeys(const OptionTable* table) {
  std::string out;
  for (int i = 0; table && i < table->count && i < kMaxOptionValues; ++i)
    if (table->entries[i].key) out += (out.empty() ? "" : ", ") + std::string(table->entries[i].key);
  return out.empty() ? "none" : out;
}

// One option value by its kind; the message says what is allowed.
bool ParseOptionValue(const OptionEntry& o, const std::string& v, int32_t* value, std::string* allowed) {
  int64_t n = 0;
  switch (o.kind) {
    case kOptionBool:
      *allowed = "0 or 1 (also off/on, no/yes, false/true)";
      if (v == "1" || SameIgnoringCase(v, "on") || SameIgnoringCase(v, "yes") || SameIgnoringCase(v, "true")) {
        *value = 1;
        return true;
      }
      if (v == "0" || SameIgnoringCase(v, "off") || SameIgnoringCase(v, "no") || SameIgnoringCase(v, "false")) {
        *value = 0;
        return true;
      }
      return false;
    case kOptionRange: {
      const auto* r = static_cast<const OptionRange*>(o.extra);
      const int64_t lo = r ? r->minimum : std::numeric_limits<int32_t>::min();
      const int64_t hi = r ? r->maximum : std::numeric_limits<int32_t>::max();
      *allowed = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
      if (!ParseInt(v, lo, hi, &n)) return false;
      *value = static_cast<int32_t>(n);
      return true;
    }
    case kOptionChoice: {
      const auto* c = static_cast<const OptionChoices*>(o.extra);
      const int count = c && c->names ? c->count : 0;
      *allowed = "one of ";
      for (int i = 0; i < count; ++i) {
        *allowed += (i ? ", " : "") + std::to_string(i) + " \"" + (c->names[i] ? c->names[i] : "") + "\"";
        if (c->names[i] && SameIgnoringCase(v, c->names[i])) {
          *value = i;
          return true;
        }
      }
      if (!ParseInt(v, 0, count - 1, &n)) return false;
      *value = static_cast<int32_t>(n);
      return true;
    }
    default:
      *allowed = "a whole number";
      if (!ParseInt(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &n)) return false;
      *value = static_cast<int32_t>(n);
      return true;
  }
}

// The format's section of the settings file (the table's defaults for
// missing keys), then each KEY=VALUE given.
bool ResolveOptions(const CodecEntry* codec, const std::vector<std::string>& given, int32_t values[kMaxOptionValues]) {
  ReadOptionValues(codec, values, IniFile(ViewerSettingsPath()));
  const OptionTable* table = codec->options && codec->options->entries ? codec->options : nullptr;
  const int count = table ? std::min<int>(table->count, kMaxOptionValues) : 0;
  for (const std::string& item : given) {
    const size_t eq = item.find('=');
    if (eq == std::string::npos || eq == 0) {
      Complain("bad option '" + item + "': use --option KEY=VALUE");
      return false;
    }
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    int index = -1;
    for (int i = 0; i < count && index < 0; ++i)
      if (SameIgnoringCase(key, table->entries[i].key)) index = i;
    if (index < 0) {
      Complain("'" + key + "' is not an option of " + codec->name + " (options: " + OptionKeys(table) + ")");
      return false;
    }
    std::string allowed;
    if (!ParseOptionValue(table->entries[index], value, &values[index], &allowed)) {
      Complain("bad value '" + value + "' for the option " + table->entries[index].key + " of " + codec->name +
               ": use " + allowed);
      return false;
    }
  }
  return true;
}

// --- applying the operations ---

// Replaces every page by what `make` turns it into.  A page that gives
// nothing, or loses frames on the way, fails the whole operation and the
// image stays as it was.
bool MapPages(ImageRecord** image, const std::function<ImageRecord*(ImageRecord*, int32_t*)>& make,
              int32_t* status) {
  ImageRecord* result = nullptr;
  ImageRecord* lastPage = nullptr;
  for (ImageRecord* page = *image; page; page = page->nextPage) {
    int32_t st = kStatusPending;
    ImageRecord* made = make(page, &st);
    if (!made || CountFrames(made) != CountFrames(page)) {
      FreeImage(made);
      FreeImage(result);
      *status = st != kStatusOk && st != kStatusPending ? st : kStatusFailed;
      return false;
    }
    if (lastPage) LinkPageAfter(made, lastPage); else result = made;
    lastPage = made;
  }
  FreeImage(*image);
  *image = result;
  return true;
}

std::string StatusText(const Operation& op, int32_t status) {
  if (status == kStatusSize && op.kind == OpKind::Crop) return "the rectangle lies outside the image";
  if (status == kStatusSize && op.kind == OpKind::Resize) return "the new size comes out as 0 or too large";
  switch (status) {
    case kStatusNoFilter: return "no such filter";
    case kStatusNoMemory: return ErrorText(kErrNoMemory);
    case kStatusDepth: return ErrorText(kErrColour);
    case kStatusSize: return ErrorText(kErrSize);
    case kStatusAborted: return ErrorText(kErrAborted);
    default: return "the operation failed";
  }
}

bool Apply(const Operation& op, const ConvertArgs& args, ImageRecord** image) {
  int32_t status = kStatusOk;
  bool ok = true;
  switch (op.kind) {
    case OpKind::Resize: {
      ResizeParams params = op.resize;
      params.filter = args.filter;
      ok = MapPages(image, [&](ImageRecord* page, int32_t* st) {
        return ResizePage(ResampleFilters(), page, &params, nullptr, 0, st);
      }, &status);
      break;
    }
    case OpKind::Rotate:
      if (op.degrees == 0) break;
      ok = MapPages(image, [&](ImageRecord* page, int32_t* st) {
        if (op.degrees == 90) return RotatePage(page, kTurnRight, st);
        if (op.degrees == 180) return RotatePage(page, kTurn180, st);
        if (op.degrees == 270) return RotatePage(page, kTurnLeft, st);
        const RotateFreeArgs free{1, op.degrees, 0};  // to the right: clockwise
        return RotatePageFree(page, &free, st);
      }, &status);
      break;
    case OpKind::Flip:
      for (ImageRecord* page = *image; page; page = page->nextPage) FlipPageVertical(page);
      break;
    case OpKind::Mirror:
      for (ImageRecord* page = *image; page; page = page->nextPage) FlipPageHorizontal(page);
      break;
    case OpKind::Crop:
      ok = MapPages(image, [&](ImageRecord* page, int32_t* st) { return CropPage(page, &op.crop, st); }, &status);
      break;
    case OpKind::Effect:
      ok = MapPages(image, [&](ImageRecord* page, int32_t* st) {
        return FilterPage(EffectFilters(), page, op.effect->name, st);
      }, &status);
      break;
    case OpKind::Grayscale:
      ok = MapPages(image, [](ImageRecord* page, int32_t* st) {
        ImageRecord* made = GrayscalePage(page);
        *st = made ? kStatusOk : kStatusNoMemory;
        return made;
      }, &status);
      break;
    case OpKind::Negative:
      for (ImageRecord* page = *image; page; page = page->nextPage) NegatePage(page);
      break;
    case OpKind::Transparent:
    case OpKind::Mask: {
      // The colour key, or the mask file's first frame: 1 bit is a mask,
      // 8 bits an alpha channel; other depths are refused.
      TransparencyParams params{kMethodColour, kValueIsColour | op.colour, nullptr};
      ImageHandle mask;
      if (op.kind == OpKind::Mask) {
        LoadRequest request{};
        mask.reset(static_cast<ImageRecord*>(
            LoadByName(Codecs(), op.maskPath.c_str(), &request, kLoadExtensionFirst | kLoadFirstFrame)));
        if (!mask) {
          const char* text = FailureText(&request);
          Complain(op.maskPath + ": " + (text && *text ? text : ErrorText(request.error ? request.error : kErrUnknown)));
          return false;
        }
        const int bits = mask->header.bitCount;
        if (bits != 1 && bits != 8) {
          Complain(op.text + ": the mask must have 1 or 8 bits per pixel, not " + std::to_string(bits));
          return false;
        }
        params = TransparencyParams{bits == 1 ? kMethodMask : kMethodAlpha, 0, mask.get()};
      }
      // A picture with alpha keeps it: the key colour's pixels turn
      // transparent in it.
      int keptAlpha = 0;
      if (op.kind == OpKind::Transparent) {
        bool allAlpha = true;
        for (ImageRecord* page = *image; page; page = page->nextPage)
          for (ImageRecord* f = page; f; f = f->nextFrame)
            allAlpha = allAlpha && f->transparencyMode == kTransAlpha && f->header.bitCount == 32;
        if (allAlpha)
          for (ImageRecord* page = *image; page; page = page->nextPage)
            for (ImageRecord* f = page; f; f = f->nextFrame) keptAlpha += KeyIntoAlpha(f, op.colour);
      }
      const int failed = keptAlpha ? 0 : ApplyTransparencyToImage(image, params, kApplyNoDialog);
      // A frame whose palette lacks the colour has no pixel of it: a note,
      // not a failure.
      if (failed && op.kind == OpKind::Transparent)
        std::fprintf(stderr, "lumorex-cli convert: note: %s: %d frame(s) have no palette entry of that colour and keep "
                     "their transparency\n", op.text.c_str(), failed);
      else if (failed)
        Complain(op.text + ": " + std::to_string(failed) + " frame(s) left as they were");
      break;
    }
  }
  if (!ok) Complain(op.text + ": " + StatusText(op, status));
  return ok;
}

bool ConvertToDepth(int32_t depth, ImageRecord** image) {
  int32_t status = kStatusOk;
  const bool ok = MapPages(image, [depth](ImageRecord* page, int32_t* st) {
    ImageRecord* made = ConvertDepth(Quantizers(), page, depth, nullptr, 0);
    *st = made ? kStatusOk : kStatusFailed;
    return made;
  }, &status);
  if (!ok) Complain("the image cannot be converted to depth " + std::to_string(depth));
  return ok;
}

bool Exists(const std::string& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

bool RefuseExisting(const ConvertArgs& args) {
  if (args.overwrite || !Exists(args.out)) return false;
  Complain("'" + args.out + "' exists; give --overwrite to replace it");
  return true;
}

// The status flags the writer reports for `image` (a test save).
uint32_t WriterStatus(ImageRecord* image, const SaveRequest& request, uint32_t flags) {
  SaveRequest test = request;
  SaveToMemory(Codecs(), image, &test, flags | kSaveTest);
  FreeOutputBuffer(test.output);
  return test.statusFlags;
}

bool SaveOne(ImageRecord* image, SaveRequest request, uint32_t flags, const std::string& out) {
  if (SaveToFile(Codecs(), image, out.c_str(), &request, flags)) return true;
  const char* text = FailureText(&request);
  Complain(out + ": " + (text && *text ? text : ErrorText(request.error ? request.error : kErrUnknown)));
  return false;
}

// "out.png" -> "out-001.png": the name of frame `n` (from 1) of a set.
std::string NumberedName(const std::string& out, int n, int count) {
  const size_t slash = out.rfind('/');
  const size_t dot = out.rfind('.');
  const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? out.size() : dot;
  const int digits = std::max(3, static_cast<int>(std::to_string(count).size()));
  std::string number = std::to_string(n);
  number.insert(0, size_t(std::max(0, digits - static_cast<int>(number.size()))), '0');
  return out.substr(0, at) + "-" + number + out.substr(at);
}

// Writes the whole animation when the format stores frames; otherwise the
// first frame, or with --all-frames one numbered file per frame.
bool Save(ImageRecord* image, const CodecEntry* codec, const int32_t options[kMaxOptionValues],
          const ConvertArgs& args) {
  SaveRequest request{};
  request.formatName = codec->name;
  std::memcpy(request.options, options, sizeof request.options);
  uint32_t flags = kSaveOptions;
  // No confirm function: the writer converts to whatever depth the format
  // takes.
  PrepareDepthNegotiation(&request, nullptr);
  const uint32_t status = WriterStatus(image, request, flags);
  // Formats that store metadata get the image's blocks.
  if (status & kStatusMetadata) flags |= kSaveMetadata;
  const int frames = CountFrames(image);
  if (frames <= 1 || (status & kStatusFrames)) return SaveOne(image, request, flags, args.out);
  if (!args.allFrames) {
    std::fprintf(stderr, "lumorex-cli convert: note: only the first of the %d frames is written (--all-frames writes "
                 "them all)\n", frames);
    return SaveOne(image, request, flags | kSaveFirstFrame, args.out);
  }
  // A format without frames: one file per frame, numbered.
  std::vector<std::string> names;
  for (int n = 1; n <= frames; ++n) {
    names.push_back(NumberedName(args.out, n, frames));
    if (!args.overwrite && Exists(names.back())) {
      Complain("'" + names.back() + "' exists; give --overwrite to replace it");
      return false;
    }
  }
  for (int n = 0; n < frames; ++n) {
    ImageHandle one(DuplicateImage(FrameAt(image, n), kDupFirstFrame | kDupFirstPage));
    if (!one) {
      Complain(names[n] + ": " + ErrorText(kErrNoMemory));
      return false;
    }
    if (!SaveOne(one.get(), request, flags, names[n])) return false;
  }
  return true;
}

}  // namespace

int Convert(int argc, char** argv) {
  StartLibrary();
  ConvertArgs args;
  bool help = false;
  if (!ParseArgs(argc, argv, &args, &help)) return kExitUsage;
  if (help) {
    PrintUsage(stdout);
    return 0;
  }
  const CodecEntry* codec = ChooseOutputCodec(args);
  if (!codec) return kExitUsage;
  int32_t options[kMaxOptionValues];
  if (!ResolveOptions(codec, args.options, options)) return kExitUsage;
  if (RefuseExisting(args)) return kExitFailed;

  LoadRequest request{};
  auto* image = static_cast<ImageRecord*>(
      LoadByName(Codecs(), args.in.c_str(), &request, kLoadExtensionFirst | kLoadMetadata));
  if (!image) {
    const char* text = FailureText(&request);
    Complain(args.in + ": " + (text && *text ? text : ErrorText(request.error ? request.error : kErrUnknown)));
    return kExitFailed;
  }
  // A picture read in part is converted as it is, with a word about it.
  if (request.error != kErrNone) {
    const char* text = FailureText(&request);
    Complain(args.in + ": " + (text && *text ? text : ErrorText(request.error)));
  }
  bool ok = true;
  for (const Operation& op : args.operations)
    if (ok) ok = Apply(op, args, &image);
  if (ok && args.depth) ok = ConvertToDepth(args.depth, &image);
  // Checked again: the file may have appeared while the image was worked on.
  if (ok && RefuseExisting(args)) ok = false;
  if (ok) ok = Save(image, codec, options, args);
  FreeImage(image);
  return ok ? 0 : kExitFailed;
}

}  // namespace lmx::cli
