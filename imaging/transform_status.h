// Status words of the image operations (resampling, transforms, effects).
// Each operation sets kStatusPending on entry and overwrites it with the
// outcome.
#pragma once

#include <cstdint>

namespace lmx {

enum OperationStatus : int32_t {
  kStatusOk = 0,
  kStatusNoFilter = 1,
  kStatusPending = 2,
  kStatusNoMemory = 3,
  kStatusDepth = 4,
  kStatusFailed = 7,
  kStatusAborted = 9,
  kStatusSize = 12,  // a requested size of 0 or one too large to allocate
};

inline void SetStatus(int32_t* status, int32_t value) {
  if (status) *status = value;
}

}  // namespace lmx
