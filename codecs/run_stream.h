// Row bytes stored either plain or as packets that repeat one value, the
// layout shared by the PCX and Sun Raster readers.  The format supplies the
// packet reader; runs carry over from one fill to the next.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/bytereader.h"

namespace lmx {

// `ReadPacket(ByteReader&, uint32_t& count, uint8_t& value)` reads one
// packet (a count of 0 yields nothing) and returns false when the data ends
// inside it.
template <class ReadPacket>
class RunStream {
 public:
  RunStream(ByteReader& in, bool runs, ReadPacket readPacket) : in_(in), runs_(runs), readPacket_(readPacket) {}

  // Fills `count` bytes; false when the data ends first.
  bool fill(uint8_t* dst, uint64_t count) {
    if (!runs_) {
      if (!in_.has(count)) return false;
      std::memcpy(dst, in_.take(count), count);
      return true;
    }
    while (count > 0) {
      if (left_ == 0) {
        if (!in_.has(1) || !readPacket_(in_, left_, value_)) return false;
        continue;
      }
      const uint64_t n = std::min<uint64_t>(left_, count);
      std::memset(dst, value_, n);
      dst += n;
      count -= n;
      left_ -= static_cast<uint32_t>(n);
    }
    return true;
  }

 private:
  ByteReader& in_;
  const bool runs_;
  ReadPacket readPacket_;
  uint32_t left_ = 0;
  uint8_t value_ = 0;
};

}  // namespace lmx
