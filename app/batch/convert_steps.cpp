// The editing steps shared by `lumorex-cli convert` and batch conversion.
#include "app/batch/convert_steps.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>

#include "core/output_buffer.h"
#include "core/texts.h"
#include "imaging/colour_adjust.h"
#include "imaging/depth.h"
#include "imaging/effects.h"
#include "imaging/transform.h"
#include "imaging/transparency.h"

namespace lmx {
namespace {

// Largest number accepted for sizes and percentages; the operations check
// the sizes they produce themselves.
constexpr int64_t kMaxArgument = 1000000;

// Compares ASCII letters without case; a null `b` never matches.
bool SameIgnoringCase(const std::string& a, const char* b) { return b && strcasecmp(a.c_str(), b) == 0; }

// "WxH", "Wx", "xH" (pixels; a missing side keeps the aspect ratio), "P%"
// or "WxH%" (percent).
bool ParseResize(const std::string& text, ResizeParams* params) {
  // For example, "800x600" gives 800 and 600, and "800x" gives width 800 and height 0, which keeps
  // the aspect ratio. "50%" gives 50 percent on both sides. A bare "50" is refused.
  std::string body = text;
  // A trailing "%" makes both sides percentages.
  params->percentage = !body.empty() && body.back() == '%';
  if (params->percentage) body.pop_back();
  const size_t x = body.find_first_of("xX");
  std::string w = body, h;
  if (x != std::string::npos) {
    w = body.substr(0, x);
    h = body.substr(x + 1);
  } else if (params->percentage) {
    // "P%" without an "x" gives the same percentage to width and height.
    h = w;
  } else {
    return false;
  }
  int64_t wv = 0, hv = 0;
  // A lone "x" or "x%" names no side.
  if (w.empty() && h.empty()) return false;
  // Each side given must be from 1 to kMaxArgument, so "0x600" is refused.
  if (!w.empty() && !ParseWholeNumber(w, 1, kMaxArgument, &wv)) return false;
  if (!h.empty() && !ParseWholeNumber(h, 1, kMaxArgument, &hv)) return false;
  params->width = static_cast<int32_t>(wv);
  params->height = static_cast<int32_t>(hv);
  return true;
}

// "left", "right" or whole degrees, turned into 0..359 clockwise.
bool ParseRotate(const std::string& text, int32_t* degrees) {
  // Negative and large angles are folded: -90 gives ((-90 % 360) + 360) % 360 = 270, and 450 gives
  // 90. "left" is a clockwise 270.
  int64_t d = 0;
  if (SameIgnoringCase(text, "left")) d = 270;
  else if (SameIgnoringCase(text, "right")) d = 90;
  else if (!ParseWholeNumber(text, -kMaxArgument, kMaxArgument, &d)) return false;
  *degrees = static_cast<int32_t>(((d % 360) + 360) % 360);
  return true;
}

// "X,Y,W,H" into the inclusive rectangle.
bool ParseCrop(const std::string& text, Rect* rect) {
  // Exactly four parts: each of the first three must end at a comma, and the fourth must contain
  // none. "10,20,100,50" gives the inclusive rectangle {10, 20, 109, 69}.
  int64_t v[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    if ((i < 3) != (comma != std::string::npos)) return false;
    const std::string part = text.substr(start, i < 3 ? comma - start : std::string::npos);
    // X and Y may be 0; W and H must be at least 1.
    if (!ParseWholeNumber(part, i < 2 ? 0 : 1, std::numeric_limits<int32_t>::max(), &v[i])) return false;
    start = comma + 1;
  }
  // The inclusive far edges are summed in int64, so the check itself cannot overflow before it
  // refuses an edge beyond int32.
  if (v[0] + v[2] - 1 > std::numeric_limits<int32_t>::max() || v[1] + v[3] - 1 > std::numeric_limits<int32_t>::max())
    return false;
  *rect = Rect{static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[0] + v[2] - 1),
               static_cast<int32_t>(v[1] + v[3] - 1)};
  return true;
}

// Walks the registry's list through first and next, joining names with ", ". An empty registry
// gives "".
std::string Names(const auto* registry) {
  std::string out;
  for (auto* e = registry->first; e; e = e->next) out += (out.empty() ? "" : ", ") + std::string(e->name);
  return out;
}

// Stops at the table's count or kMaxOptionValues, whichever comes first, and skips entries without
// a key. It gives "none" when no key is listed.
std::string OptionKeys(const OptionTable* table) {
  std::string out;
  for (int i = 0; table && i < table->count && i < kMaxOptionValues; ++i)
    if (table->entries[i].key) out += (out.empty() ? "" : ", ") + std::string(table->entries[i].key);
  return out.empty() ? "none" : out;
}

// One option value by its kind; `allowed` says what the kind takes.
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
      // Without a range record, the whole int32 range applies.
      const auto* r = static_cast<const OptionRange*>(o.extra);
      const int64_t lo = r ? r->minimum : std::numeric_limits<int32_t>::min();
      const int64_t hi = r ? r->maximum : std::numeric_limits<int32_t>::max();
      *allowed = "a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
      if (!ParseWholeNumber(v, lo, hi, &n)) return false;
      *value = static_cast<int32_t>(n);
      return true;
    }
    // A choice may be named without case or given by its index. With no names, count is 0 and the
    // index range 0..-1 refuses every number.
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
      if (!ParseWholeNumber(v, 0, count - 1, &n)) return false;
      *value = static_cast<int32_t>(n);
      return true;
    }
    default:
      *allowed = "a whole number";
      // Any other kind takes any int32.
      if (!ParseWholeNumber(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), &n))
        return false;
      *value = static_cast<int32_t>(n);
      return true;
  }
}

// Replaces every page by what `make` turns it into.  A page that gives
// nothing, or loses frames on the way, fails the whole operation and the
// image stays as it was.
bool MapPages(ImageRecord** image, const std::function<ImageRecord*(ImageRecord*, int32_t*)>& make,
              int32_t* status) {
  // Builds a new page chain and frees the original only after every page succeeded. A failure
  // frees what was made and leaves `*image` as it was. The frame-count check refuses an operation
  // that would drop frames of an animation.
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
    // The first made page heads the result; each later one is linked after the one before it.
    if (lastPage) LinkPageAfter(made, lastPage); else result = made;
    lastPage = made;
  }
  FreeImage(*image);
  *image = result;
  return true;
}

std::string StatusText(const ConvertOperation& op, int32_t status) {
  // The size status gets wording of its own for crop and resize; other operations fall through to
  // the general size text.
  if (status == kStatusSize && op.kind == ConvertOpKind::Crop) return "the rectangle lies outside the image";
  if (status == kStatusSize && op.kind == ConvertOpKind::Resize) return "the new size comes out as 0 or too large";
  switch (status) {
    case kStatusNoFilter: return "no such filter";
    case kStatusNoMemory: return ErrorText(kErrNoMemory);
    case kStatusDepth: return ErrorText(kErrColour);
    case kStatusSize: return ErrorText(kErrSize);
    case kStatusAborted: return ErrorText(kErrAborted);
    default: return "the operation failed";
  }
}

// The colour key, or the mask file's first frame: 1 bit is a mask, 8 bits an
// alpha channel; other depths are refused.
bool ApplyTransparencyStep(const ConvertOperation& op, ImageRecord** image, std::string* message, std::string* note) {
  // Starts as keying by op.colour; for a mask step these parameters are replaced once the mask
  // file is loaded.
  TransparencyParams params{kMethodColour, kValueIsColour | op.colour, nullptr};
  ImageHandle mask;
  if (op.kind == ConvertOpKind::Mask) {
    LoadRequest request{};
    mask.reset(static_cast<ImageRecord*>(
        LoadByName(Codecs(), op.maskPath.c_str(), &request, kLoadExtensionFirst | kLoadFirstFrame)));
    if (!mask) {
      const char* text = FailureText(&request);
      *message = op.maskPath + ": " + (text && *text ? text : ErrorText(request.error ? request.error : kErrUnknown));
      return false;
    }
    const int bits = mask->header.bitCount;
    if (bits != 1 && bits != 8) {
      *message = op.text + ": the mask must have 1 or 8 bits per pixel, not " + std::to_string(bits);
      return false;
    }
    params = TransparencyParams{bits == 1 ? kMethodMask : kMethodAlpha, 0, mask.get()};
  }
  // A picture with alpha keeps it: the key colour's pixels turn transparent in it.
  int keptAlpha = 0;
  if (op.kind == ConvertOpKind::Transparent) {
    // Keying into alpha applies only when every frame of every page is 32-bit with alpha. A mix of
    // frames sends all of them through the general transparency call.
    bool allAlpha = true;
    for (ImageRecord* page = *image; page; page = page->nextPage)
      for (ImageRecord* f = page; f; f = f->nextFrame)
        allAlpha = allAlpha && f->transparencyMode == kTransAlpha && f->header.bitCount == 32;
    if (allAlpha)
      for (ImageRecord* page = *image; page; page = page->nextPage)
        for (ImageRecord* f = page; f; f = f->nextFrame) keptAlpha += KeyIntoAlpha(f, op.colour);
  }
  // When keying into alpha changed nothing (a sum of 0), the general call runs instead. Its result
  // is the count of frames it left as they were.
  const int failed = keptAlpha ? 0 : ApplyTransparencyToImage(image, params, kApplyNoDialog);
  // A frame whose palette lacks the colour has no pixel of it, a frame the
  // mask does not fit is left: a note, not a failure.
  if (failed && note)
    *note = op.text + ": " + std::to_string(failed) +
            (op.kind == ConvertOpKind::Transparent
                 ? " frame(s) have no palette entry of that colour and keep their transparency"
                 : " frame(s) left as they were");
  // Always succeeds once the mask is usable; frames left unchanged only produce a note, and a null
  // `note` drops even that.
  return true;
}

}  // namespace

// Base 10 only, and the whole text must be consumed. Twenty characters cover the longest signed
// int64. strtoll's out-of-range case sets errno and is refused.
bool ParseWholeNumber(const std::string& text, int64_t minimum, int64_t maximum, int64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  const char* s = text.c_str();
  // Refuses leading spaces, which strtoll would skip, and a lone "-" or "+".
  if (!(std::isdigit(static_cast<unsigned char>(s[0])) || ((s[0] == '-' || s[0] == '+') && s[1])))
    return false;
  // errno is cleared so an earlier ERANGE is not taken for this call's.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s, &end, 10);
  if (errno || *end || v < minimum || v > maximum) return false;
  *value = v;
  return true;
}

// A step with a value moves `*i` onto the value. NotAStep leaves `*i` unchanged, so the caller can
// try other meanings of the argument. op.text keeps the option and value for messages.
StepParse ParseConvertStep(int argc, char** argv, int* i, ConvertSteps* steps, std::string* message) {
  const std::string a = argv[*i];
  ConvertOperation op{};
  op.text = a;
  if (a == "--flip" || a == "--mirror" || a == "--grayscale" || a == "--negative") {
    op.kind = a == "--flip" ? ConvertOpKind::Flip : a == "--mirror" ? ConvertOpKind::Mirror
              : a == "--grayscale" ? ConvertOpKind::Grayscale : ConvertOpKind::Negative;
    steps->operations.push_back(op);
    return StepParse::Taken;
  }
  static const char* const kWithValue[] = {"--depth", "--option", "--filter", "--resize", "--rotate",
                                           "--crop", "--effect", "--transparent", "--mask"};
  bool known = false;
  for (const char* k : kWithValue) known = known || a == k;
  if (!known) return StepParse::NotAStep;
  if (*i + 1 >= argc) {
    *message = a + " needs a value";
    return StepParse::Bad;
  }
  const std::string v = argv[++*i];
  op.text = a + " " + v;
  if (a == "--depth") {
    int64_t key = 0;
    // Accepts 1..32 or 565 as a number. Any other text becomes 0 and is judged by IsValidDepthKey
    // like the rest.
    if (!ParseWholeNumber(v, 1, 32, &key) && !ParseWholeNumber(v, 565, 565, &key)) key = 0;
    if (!IsValidDepthKey(static_cast<int32_t>(key))) {
      *message = "bad depth key '" + v + "': use 1, 4, 8, 16, 565, 24 or 32";
      return StepParse::Bad;
    }
    // The depth is no operation in the list; it is applied after all of them, and a later --depth
    // replaces an earlier one.
    steps->depth = static_cast<int32_t>(key);
  } else if (a == "--option") {
    // Kept as text, because the keys can only be checked once the codec is known
    // (ResolveOptionValues).
    steps->options.push_back(v);
  } else if (a == "--filter") {
    // One filter serves every resize, whatever the order of the arguments; the last --filter wins.
    steps->filter = FindByName(ResampleFilters(), v.c_str());
    if (!steps->filter) {
      *message = "unknown resampling filter '" + v + "' (filters: " + Names(ResampleFilters()) + ")";
      return StepParse::Bad;
    }
  } else if (a == "--resize") {
    op.kind = ConvertOpKind::Resize;
    if (!ParseResize(v, &op.resize)) {
      *message = "bad size '" + v + "' for --resize: use WxH, Wx, xH, P% or WxH% with positive numbers";
      return StepParse::Bad;
    }
    steps->operations.push_back(op);
  } else if (a == "--rotate") {
    op.kind = ConvertOpKind::Rotate;
    if (!ParseRotate(v, &op.degrees)) {
      *message = "bad angle '" + v + "' for --rotate: use left, right or whole degrees";
      return StepParse::Bad;
    }
    steps->operations.push_back(op);
  } else if (a == "--crop") {
    op.kind = ConvertOpKind::Crop;
    if (!ParseCrop(v, &op.crop)) {
      *message = "bad rectangle '" + v + "' for --crop: use X,Y,W,H with X, Y >= 0 and W, H >= 1";
      return StepParse::Bad;
    }
    steps->operations.push_back(op);
  } else if (a == "--effect") {
    op.kind = ConvertOpKind::Effect;
    op.effect = FindByName(EffectFilters(), v.c_str());
    if (!op.effect) {
      *message = "unknown effect '" + v + "' (effects: " + Names(EffectFilters()) + ")";
      return StepParse::Bad;
    }
    steps->operations.push_back(op);
  } else if (a == "--transparent") {
    // "R,G,B", each 0..255.
    op.kind = ConvertOpKind::Transparent;
    int64_t c[3] = {};
    size_t start = 0;
    bool good = true;
    // The third part takes the rest of the text, so "1,2,3,4" fails because "3,4" is no number.
    for (int k = 0; k < 3 && good; ++k) {
      const size_t comma = k < 2 ? v.find(',', start) : std::string::npos;
      good = (k == 2 || comma != std::string::npos) &&
             ParseWholeNumber(v.substr(start, k < 2 ? comma - start : std::string::npos), 0, 255, &c[k]);
      start = comma + 1;
    }
    if (!good) {
      *message = "bad colour '" + v + "' for --transparent: use R,G,B with numbers from 0 to 255";
      return StepParse::Bad;
    }
    // Packed as 0xRRGGBB: "255,128,0" gives 0xFF8000.
    op.colour = static_cast<uint32_t>((c[0] << 16) | (c[1] << 8) | c[2]);
    steps->operations.push_back(op);
  } else if (a == "--mask") {
    op.kind = ConvertOpKind::Mask;
    // The mask path is not checked here; the file is loaded when the step runs.
    op.maskPath = v;
    steps->operations.push_back(op);
  }
  return StepParse::Taken;
}

bool ResolveOptionValues(const CodecEntry* codec, const std::vector<std::string>& given, const Profile& profile,
                         int32_t values[kMaxOptionValues], std::string* message) {
  // Starts from the codec's stored values, then applies each KEY=VALUE in order, so a repeated key
  // keeps its last value. The first bad item stops with the values partly changed.
  ReadOptionValues(codec, values, profile);
  // A codec without an option table accepts no key.
  const OptionTable* table = codec->options && codec->options->entries ? codec->options : nullptr;
  const int count = table ? std::min<int>(table->count, kMaxOptionValues) : 0;
  for (const std::string& item : given) {
    const size_t eq = item.find('=');
    // "x" and "=x" are refused. The split is at the first "=", so a value may hold further "=".
    if (eq == std::string::npos || eq == 0) {
      *message = "bad option '" + item + "': use --option KEY=VALUE";
      return false;
    }
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    int index = -1;
    for (int i = 0; i < count && index < 0; ++i)
      if (SameIgnoringCase(key, table->entries[i].key)) index = i;
    if (index < 0) {
      *message = "'" + key + "' is not an option of " + codec->name + " (options: " + OptionKeys(table) + ")";
      return false;
    }
    std::string allowed;
    if (!ParseOptionValue(table->entries[index], value, &values[index], &allowed)) {
      *message = "bad value '" + value + "' for the option " + table->entries[index].key + " of " + codec->name +
                 ": use " + allowed;
      return false;
    }
  }
  return true;
}

bool ApplyConvertOperation(const ConvertOperation& op, const ResampleFilterEntry* filter, ImageRecord** image,
                           std::string* message, std::string* note) {
  int32_t status = kStatusOk;
  bool ok = true;
  switch (op.kind) {
    case ConvertOpKind::Resize: {
      ResizeParams params = op.resize;
      params.filter = filter;
      ok = MapPages(image, [&](ImageRecord* page, int32_t* st) {
        return ResizePage(ResampleFilters(), page, &params, nullptr, 0, st);
      }, &status);
      break;
    }
    case ConvertOpKind::Rotate:
      // A turn by 0 leaves the image untouched.
      if (op.degrees == 0) break;
      ok = MapPages(image, [&](ImageRecord* page, int32_t* st) {
        // Quarter turns use the exact rotations; any other angle goes through free rotation.
        if (op.degrees == 90) return RotatePage(page, kTurnRight, st);
        if (op.degrees == 180) return RotatePage(page, kTurn180, st);
        if (op.degrees == 270) return RotatePage(page, kTurnLeft, st);
        const RotateFreeArgs free{1, op.degrees, 0};  // to the right: clockwise
        return RotatePageFree(page, &free, st);
      }, &status);
      break;
    // Flip, mirror and negative change pages in place and cannot fail.
    case ConvertOpKind::Flip:
      for (ImageRecord* page = *image; page; page = page->nextPage) FlipPageVertical(page);
      break;
    case ConvertOpKind::Mirror:
      for (ImageRecord* page = *image; page; page = page->nextPage) FlipPageHorizontal(page);
      break;
    case ConvertOpKind::Crop:
      ok = MapPages(image, [&](ImageRecord* page, int32_t* st) { return CropPage(page, &op.crop, st); }, &status);
      break;
    case ConvertOpKind::Effect:
      ok = MapPages(image, [&](ImageRecord* page, int32_t* st) {
        return FilterPage(EffectFilters(), page, op.effect->name, st);
      }, &status);
      break;
    case ConvertOpKind::Grayscale:
      ok = MapPages(image, [](ImageRecord* page, int32_t* st) {
        ImageRecord* made = GrayscalePage(page);
        *st = made ? kStatusOk : kStatusNoMemory;
        return made;
      }, &status);
      break;
    case ConvertOpKind::Negative:
      for (ImageRecord* page = *image; page; page = page->nextPage) NegatePage(page);
      break;
    case ConvertOpKind::Transparent:
    case ConvertOpKind::Mask:
      // Transparency steps set their own message and note and return directly.
      return ApplyTransparencyStep(op, image, message, note);
  }
  // For example "--crop 10,20,100,50: the rectangle lies outside the image".
  if (!ok) *message = op.text + ": " + StatusText(op, status);
  return ok;
}

// Every page goes through the quantizers. Any failure leaves the image as it was and gives one
// message.
bool ConvertImageDepth(int32_t depth, ImageRecord** image, std::string* message) {
  int32_t status = kStatusOk;
  const bool ok = MapPages(image, [depth](ImageRecord* page, int32_t* st) {
    ImageRecord* made = ConvertDepth(Quantizers(), page, depth, nullptr, 0);
    *st = made ? kStatusOk : kStatusFailed;
    return made;
  }, &status);
  if (!ok) *message = "the image cannot be converted to depth " + std::to_string(depth);
  return ok;
}

// Operations run in the given order and the depth comes last. The first failure stops the steps,
// while earlier operations stay applied to `*image`.
bool ApplyConvertSteps(const ConvertSteps& steps, ImageRecord** image, std::string* message, std::string* note) {
  for (const ConvertOperation& op : steps.operations)
    if (!ApplyConvertOperation(op, steps.filter, image, message, note)) return false;
  return !steps.depth || ConvertImageDepth(steps.depth, image, message);
}

// Plans a reduced load only when the first operation is a resize whose result is at most half the
// full size on both sides. For example, 4000x3000 resized to 1000x750 gives 1000*3000 >= 750*4000,
// so the reader is asked for width 1000 and height 0.
bool PlanReducedLoad(ConvertSteps* steps, int32_t fullWidth, int32_t fullHeight, int32_t* wantWidth,
                     int32_t* wantHeight) {
  if (!steps || steps->operations.empty() || steps->operations.front().kind != ConvertOpKind::Resize) return false;
  ConvertOperation& op = steps->operations.front();
  int32_t w = 0, h = 0;
  if (!ResizeTargetSize(&op.resize, fullWidth, fullHeight, &w, &h)) return false;
  if (int64_t(w) * 2 > fullWidth || int64_t(h) * 2 > fullHeight) return false;
  // The side that shrinks least decides how far the reader may go; the
  // other then stays at or above its own target.
  const bool byWidth = int64_t(w) * fullHeight >= int64_t(h) * fullWidth;
  *wantWidth = byWidth ? w : 0;
  *wantHeight = byWidth ? 0 : h;
  // The resize is rewritten in pixels, so the reduced image still ends at the planned size; a
  // percentage would otherwise apply to the smaller picture.
  op.resize.width = w;
  op.resize.height = h;
  op.resize.percentage = 0;
  return true;
}

// Tests on a copy of the request with kSaveTest, frees the memory output and keeps only the status
// flags.
uint32_t WriterStatus(ImageRecord* image, const SaveRequest& request, uint32_t flags) {
  SaveRequest test = request;
  SaveToMemory(Codecs(), image, &test, flags | kSaveTest);
  FreeOutputBuffer(test.output);
  return test.statusFlags;
}

}  // namespace lmx
