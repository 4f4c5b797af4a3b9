// The depth-negotiating writer: the wrapper installed for interactive and
// batch saves.  It finds a depth the target format accepts by asking the
// codec writer with test calls on blank conversions, converts the image to
// that depth and lets the codec write it.
#pragma once

#include <cstdint>

#include "core/pipeline_types.h"

namespace lmx {

// Asked before the image is written at a depth below its own:
// {candidate, word, 0, 0, 0}; answers 1 go on, 0 refuse (error 4),
// 2 cancel (error 9).
struct ConfirmPair {
  ConfirmFn confirm;
  uintptr_t word;
};

constexpr int kConfirmRefuse = 0;
constexpr int kConfirmGoOn = 1;
constexpr int kConfirmCancel = 2;

// Installs the depth-negotiating writer as the request's wrapper writer,
// with the process's colour quantizer registry and the confirm pair (none
// when null).  Returns 1.
int PrepareDepthNegotiation(SaveRequest* request, const ConfirmPair* confirm);

// The wrapper writer itself (called by the save pipeline with save flag
// 0x10; the codec's own writer is in request->codecWriter).
int DepthNegotiatingWriter(CodecRegistry* registry, ImageRecord* image, SaveRequest* request, uint32_t flags);

}  // namespace lmx
