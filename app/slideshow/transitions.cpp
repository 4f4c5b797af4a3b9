// Fitting, scaling and the four transition effects plus "None".
#include "app/slideshow/transitions.h"

#include <algorithm>

#include "app/slideshow/show_directory.h"
#include "core/draw.h"

namespace lmx {
namespace {

// Number of randomly chosen lines that change state in each frame of the line effects.
constexpr int kLinesPerFrame = 32;

uint32_t* Row32(Surface& s, int32_t y) { return reinterpret_cast<uint32_t*>(s.row(y)); }
const uint32_t* Row32(const Surface& s, int32_t y) { return reinterpret_cast<const uint32_t*>(s.row(y)); }

// The rectangle is clipped to the surface; a rectangle lying fully outside gives right <= left or
// bottom <= top, so the loops that use it do nothing.
Rect Clip(const Rect& r, const Surface& s) {
  return {std::max(0, r.left), std::max(0, r.top), std::min(s.width, r.right), std::min(s.height, r.bottom)};
}

// Each colour channel is blended separately with weight a, and the result's top byte is 0.
uint32_t Blend(uint32_t src, uint32_t dst, int a) {
  return uint32_t(BlendChannel(int(src >> 16 & 0xFF), int(dst >> 16 & 0xFF), a)) << 16 |
         uint32_t(BlendChannel(int(src >> 8 & 0xFF), int(dst >> 8 & 0xFF), a)) << 8 |
         BlendChannel(int(src & 0xFF), int(dst & 0xFF), a);
}

void Fill(Surface& t, const Rect& r, uint32_t rgb) {
  const Rect c = Clip(r, t);
  for (int32_t y = c.top; y < c.bottom; ++y) std::fill(Row32(t, y) + c.left, Row32(t, y) + c.right, rgb);
}

// The colour `rgb` over the rectangle with opacity `a`.
void FillBlend(Surface& t, const Rect& r, uint32_t rgb, int a) {
  if (a <= 0) return;
  if (a >= 255) return Fill(t, r, rgb);
  const Rect c = Clip(r, t);
  for (int32_t y = c.top; y < c.bottom; ++y) {
    uint32_t* p = Row32(t, y);
    for (int32_t x = c.left; x < c.right; ++x) p[x] = Blend(rgb, p[x], a);
  }
}

// The slide's picture at its rectangle with opacity `a` (255: copied).
void DrawSlide(Surface& t, const Slide* s, int a) {
  // The source row and column are checked against the picture size, so a slide rectangle larger
  // than its picture only draws the picture's pixels.
  if (!s || a <= 0) return;
  const Rect c = Clip(s->rect, t);
  for (int32_t y = c.top; y < c.bottom; ++y) {
    const int32_t sy = y - s->rect.top;
    if (sy >= s->picture.height) break;
    const uint32_t* src = Row32(s->picture, sy);
    uint32_t* dst = Row32(t, y);
    for (int32_t x = c.left; x < c.right; ++x) {
      const int32_t sx = x - s->rect.left;
      if (sx >= s->picture.width) break;
      dst[x] = a >= 255 ? src[sx] & 0xFFFFFF : Blend(src[sx], dst[x], a);
    }
  }
}

int32_t RectWidth(const Rect& r) { return r.right - r.left; }
int32_t RectHeight(const Rect& r) { return r.bottom - r.top; }

// --- "Fade in/out" ---

void FadeStart(const Rect&, const Slide* out, const Slide*, uint32_t, EffectState& st) {
  // With an outgoing slide the fade starts at level 0 and rises; without one it starts at 255 and
  // falls, which goes straight to fading in the new slide.
  st.level = out ? 0 : 255;
  st.increment = out ? 36 : -36;
}

// Trace: the level goes 0, 36 … 252 over the old slide, reaches 288, is clamped to 255 and
// reverses; it then falls 255, 219 … 3 over the new slide, reaches -33, is clamped to 0, and that
// final fully visible frame returns 0.
int FadeStep(int, Surface& t, const Rect& area, const Slide* out, const Slide* in, uint32_t bg, EffectState& st) {
  bool end = false;
  if (st.level >= 256) {
    st.level = 255;
    st.increment = -st.increment;
  } else if (st.level < 0) {
    st.level = 0;
    end = true;
  }
  // The increment's sign selects the phase: rising covers the old slide with background, falling
  // uncovers the new one.
  const Slide* s = st.increment > 0 ? out : in;
  Fill(t, area, bg);
  DrawSlide(t, s, 255);
  if (s) FillBlend(t, s->rect, bg, st.level);
  st.level += st.increment;
  return end ? 0 : 40;
}

// --- "Overlap" ---

void OverlapStart(const Rect&, const Slide*, const Slide*, uint32_t, EffectState& st) {
  // The old slide starts opaque and the new one transparent; each step moves both opacities by 32.
  st.outOpacity = 255;
  st.inOpacity = 0;
}

int OverlapStep(int, Surface& t, const Rect& area, const Slide* out, const Slide* in, uint32_t bg,
                EffectState& st) {
  // Trace: the new slide's opacity goes 0, 32 … 224, then reaches 256 and is drawn clamped to 255
  // in the final frame, which returns 0; the old slide's opacity reaches -1 by then and is drawn
  // as 0.
  bool end = false;
  if (st.inOpacity >= 256) {
    st.inOpacity = 255;
    end = true;
  }
  Fill(t, area, bg);
  DrawSlide(t, out, std::max(0, st.outOpacity));
  DrawSlide(t, in, st.inOpacity);
  st.outOpacity -= 32;
  st.inOpacity += 32;
  return end ? 0 : 50;
}

// --- "Horizontal Line" and "Vertical Line" ---

template <bool Rows>
int32_t LineCount(const Slide* s) {
  // A missing slide has no lines, so the effect has nothing to cover for it.
  return s ? (Rows ? RectHeight(s->rect) : RectWidth(s->rect)) : 0;
}

template <bool Rows>
void LinesBuild(const Slide* s, EffectState& st) {
  const int32_t n = LineCount<Rows>(s);
  st.opaque.assign(static_cast<size_t>(n), st.phase == 1 ? 0 : 1);
  // A random permutation: each line drawn without repetition from those
  // left, in their order.
  ShowRandom random(st.seed);
  std::vector<int> left(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) left[static_cast<size_t>(i)] = i;
  st.order.clear();
  st.order.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) {
    // The value is used as an index into the n - i lines still left, so each line appears in the
    // order exactly once.
    const int j = random.next(n - i);
    st.order.push_back(left[static_cast<size_t>(j)]);
    left.erase(left.begin() + j);
  }
  // The advanced seed is saved so that phase 2's build continues the random sequence and gets a
  // different order from phase 1.
  st.seed = random.seed();
  st.done = 0;
}

template <bool Rows>
void LinesStart(const Rect&, const Slide* out, const Slide* in, uint32_t, EffectState& st) {
  // Phase 1 covers the old slide line by line and phase 2 uncovers the new one; without an old
  // slide the effect starts in phase 2.
  st.phase = out ? 1 : 2;
  LinesBuild<Rows>(st.phase == 1 ? out : in, st);
}

template <bool Rows>
int LinesStep(int, Surface& t, const Rect& area, const Slide* out, const Slide* in, uint32_t bg, EffectState& st) {
  bool end = false;
  if (st.done > static_cast<int>(st.opaque.size())) {
    if (st.phase == 1) {
      st.phase = 2;
      LinesBuild<Rows>(in, st);
    } else {
      st.done = static_cast<int>(st.opaque.size());
      end = true;
    }
  }
  const Slide* s = st.phase == 1 ? out : in;
  const int n = static_cast<int>(st.opaque.size());
  for (int k = st.done; k < std::min(n, st.done + kLinesPerFrame); ++k)
    st.opaque[static_cast<size_t>(st.order[static_cast<size_t>(k)])] = st.phase == 1 ? 1 : 0;
  Fill(t, area, bg);
  DrawSlide(t, s, 255);
  if (s) {
    for (int i = 0; i < n; ++i) {
      if (!st.opaque[static_cast<size_t>(i)]) continue;
      const Rect line = Rows ? Rect{s->rect.left, s->rect.top + i, s->rect.right, s->rect.top + i + 1}
                             : Rect{s->rect.left + i, s->rect.top, s->rect.left + i + 1, s->rect.bottom};
      Fill(t, line, bg);
    }
  }
  st.done += kLinesPerFrame;
  return end ? 0 : 40;
}

// --- "None" ---

void NoneStart(const Rect&, const Slide*, const Slide*, uint32_t, EffectState&) {}
// Returns 0 at once, so "None" draws nothing itself and ends on its first step.
int NoneStep(int, Surface&, const Rect&, const Slide*, const Slide*, uint32_t, EffectState&) { return 0; }

// clear alone keeps the capacity; shrink_to_fit also asks to give back the memory of the line
// lists after a line effect.
void Release(EffectState& st) {
  st.order.clear();
  st.order.shrink_to_fit();
  st.opaque.clear();
  st.opaque.shrink_to_fit();
}

// Each entry pairs a displayed name with its start, step and release functions; TransitionEffects
// returns this table of 5 entries.
const TransitionEffect kEffects[] = {
    {"Fade in/out", FadeStart, FadeStep, Release},
    {"Overlap", OverlapStart, OverlapStep, Release},
    {"Horizontal Line", LinesStart<true>, LinesStep<true>, Release},
    {"Vertical Line", LinesStart<false>, LinesStep<false>, Release},
    {"None", NoneStart, NoneStep, Release},
};

}  // namespace

// Example: a 400×300 picture in a 200×200 area gives 400·200 ≥ 300·200, so the width is limited:
// 200×150 placed 25 pixels down. A picture that already fits keeps its size and is only centred; a
// reduced side is never less than 1.
Rect FitPictureRect(int32_t w, int32_t h, const Rect& area) {
  const int64_t aw = std::max(0, RectWidth(area)), ah = std::max(0, RectHeight(area));
  int64_t dw = std::max(0, w), dh = std::max(0, h);
  if (dw > aw || dh > ah) {
    // Limited by the side with the smaller ratio area / picture.
    if (dw * ah >= dh * aw) {
      dh = std::max<int64_t>(1, dh * aw / std::max<int64_t>(1, dw));
      dw = aw;
    } else {
      dw = std::max<int64_t>(1, dw * ah / std::max<int64_t>(1, dh));
      dh = ah;
    }
  }
  const int32_t left = area.left + static_cast<int32_t>((aw - dw) / 2);
  const int32_t top = area.top + static_cast<int32_t>((ah - dh) / 2);
  return {left, top, left + static_cast<int32_t>(dw), top + static_cast<int32_t>(dh)};
}

// The surface is moved out before the device bitmap is freed; false is returned when the bitmap
// could not be made or is not 32 bits per pixel.
bool PictureFromImage(const ImageRecord* frame, Surface& out) {
  DeviceBitmap* b = DeviceBitmapFromImage(frame);
  if (!b) return false;
  out = std::move(b->surface);
  FreeDeviceBitmap(b);
  return out.bits == 32;
}

// Each target pixel is the rounded average of its box of source pixels. Example: 5 source columns
// into 2 give the boxes [0,2) and [2,5); 2 into 5 give boxes of one pixel each, [0,1) three times
// and [1,2) twice.
bool ScalePicture(const Surface& src, int32_t w, int32_t h, Surface& out) {
  if (src.bits != 32 || w <= 0 || h <= 0 || src.width <= 0 || src.height <= 0) return false;
  if (!InitSurface(out, w, h, 32)) return false;
  if (w == src.width && h == src.height) {
    for (int32_t y = 0; y < h; ++y) std::copy_n(Row32(src, y), w, Row32(out, y));
    return true;
  }
  // Box of source pixels per target pixel: [x * sw / w, (x + 1) * sw / w),
  // at least one pixel.
  std::vector<int32_t> x0(static_cast<size_t>(w) + 1);
  for (int32_t x = 0; x <= w; ++x) x0[static_cast<size_t>(x)] = static_cast<int32_t>(int64_t(x) * src.width / w);
  std::vector<uint64_t> sums(static_cast<size_t>(w) * 3);
  for (int32_t y = 0; y < h; ++y) {
    const int32_t ya = static_cast<int32_t>(int64_t(y) * src.height / h);
    // Forcing at least one source row makes enlarging repeat rows instead of leaving empty boxes.
    const int32_t yb = std::max(ya + 1, static_cast<int32_t>(int64_t(y + 1) * src.height / h));
    std::fill(sums.begin(), sums.end(), 0);
    for (int32_t sy = ya; sy < yb && sy < src.height; ++sy) {
      const uint32_t* row = Row32(src, sy);
      for (int32_t x = 0; x < w; ++x) {
        const int32_t xa = x0[static_cast<size_t>(x)];
        const int32_t xb = std::max(xa + 1, x0[static_cast<size_t>(x) + 1]);
        uint64_t* s = &sums[static_cast<size_t>(x) * 3];
        for (int32_t sx = xa; sx < xb && sx < src.width; ++sx) {
          s[0] += row[sx] >> 16 & 0xFF;
          s[1] += row[sx] >> 8 & 0xFF;
          s[2] += row[sx] & 0xFF;
        }
      }
    }
    uint32_t* dst = Row32(out, y);
    for (int32_t x = 0; x < w; ++x) {
      const int32_t xa = x0[static_cast<size_t>(x)];
      // bw and n recompute each box's clipped size, so the divisor matches exactly the pixels that
      // were summed, and n is at least 1.
      const int64_t bw = std::min(std::max(xa + 1, x0[static_cast<size_t>(x) + 1]), src.width) - xa;
      const int64_t n = std::max<int64_t>(1, bw * (std::min(yb, src.height) - ya));
      const uint64_t* s = &sums[static_cast<size_t>(x) * 3];
      // Adding n / 2 before dividing rounds to the nearest value, for example sums of 5 over n = 2
      // give 3.
      dst[x] = uint32_t((s[0] + n / 2) / n) << 16 | uint32_t((s[1] + n / 2) / n) << 8 | uint32_t((s[2] + n / 2) / n);
    }
  }
  return true;
}

// Draws a slide without any transition: the whole area in background colour with the picture
// copied opaquely on top.
void RenderStill(Surface& t, const Rect& area, const Slide* slide, uint32_t background) {
  Fill(t, area, background);
  DrawSlide(t, slide, 255);
}

const TransitionEffect* TransitionEffects(int* count) {
  if (count) *count = static_cast<int>(sizeof kEffects / sizeof kEffects[0]);
  return kEffects;
}

}  // namespace lmx
