// What the show window draws: a picture reduced to fit its area (never
// enlarged) and centred on the background colour, and the transition
// effects that move from one picture to the next frame by frame.  Pictures
// and the back buffer are 32-bit off-screen surfaces; colours are
// 0x00RRGGBB.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/image.h"
#include "os/surface.h"

namespace lmx {

// The rectangle of a `width` x `height` picture in `area`: 1:1 when it
// fits, otherwise reduced by its limiting side; centred.
Rect FitPictureRect(int32_t width, int32_t height, const Rect& area);

// A 32-bit copy of a frame (its colours; transparency is not kept).
bool PictureFromImage(const ImageRecord* frame, Surface& out);
// `src` reduced to `width` x `height` by averaging the source pixels each
// target pixel covers (a plain copy at the same size).
bool ScalePicture(const Surface& src, int32_t width, int32_t height, Surface& out);

// A picture placed in the window area: `picture` already has the size of
// `rect`.
struct Slide {
  Surface picture;
  Rect rect{0, 0, 0, 0};
};
// The still frame: the area filled with the background, the slide (if any)
// on it.
void RenderStill(Surface& target, const Rect& area, const Slide* slide, uint32_t background);

// Blending as every effect does it: out = (src * a + dst * (255 - a) + 127) / 255.
inline uint8_t BlendChannel(int src, int dst, int a) {
  return static_cast<uint8_t>((src * a + dst * (255 - a) + 127) / 255);
}

struct EffectState {
  uint32_t seed = 0;  // the generator of the line effects (set before start)
  // "Fade in/out"
  int level = 0, increment = 0;
  // "Overlap"
  int outOpacity = 0, inOpacity = 0;
  // "Horizontal Line", "Vertical Line"
  int phase = 0, done = 0;
  std::vector<int> order;      // the lines in the order they turn
  std::vector<uint8_t> opaque; // per line: covered by the background
};

// One transition effect: start prepares the state, step draws frame
// `step` and answers the milliseconds to the next frame (0: the transition
// is complete), finish releases the state.
struct TransitionEffect {
  const char* name;
  void (*start)(const Rect& area, const Slide* outgoing, const Slide* incoming, uint32_t background,
                EffectState& state);
  int (*step)(int step, Surface& target, const Rect& area, const Slide* outgoing, const Slide* incoming,
              uint32_t background, EffectState& state);
  void (*finish)(EffectState& state);
};
// The effects in effect-list order (EffectNames()).
const TransitionEffect* TransitionEffects(int* count);

}  // namespace lmx
