// The one bounds-checked reader for bytes that come from files.  Every read
// past the end throws DataError, which the load pipeline turns into error 7
// ("Invalid data"); readers never index outside input themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace lmx {

struct DataError : std::runtime_error {
  DataError() : std::runtime_error("invalid data") {}
};

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

  size_t size() const { return size_; }
  size_t pos() const { return pos_; }
  size_t remaining() const { return size_ - pos_; }
  bool atEnd() const { return pos_ >= size_; }
  const uint8_t* data() const { return data_; }

  // Moves to an absolute offset; an offset past the end is an error.
  void seek(uint64_t offset) {
    if (offset > size_) throw DataError();
    pos_ = static_cast<size_t>(offset);
  }
  void skip(uint64_t n) {
    if (n > remaining()) throw DataError();
    pos_ += static_cast<size_t>(n);
  }
  // A pointer to the next n bytes, which are consumed.
  const uint8_t* take(uint64_t n) {
    if (n > remaining()) throw DataError();
    const uint8_t* p = data_ + pos_;
    pos_ += static_cast<size_t>(n);
    return p;
  }
  // A pointer to n bytes at an absolute offset, without moving.
  const uint8_t* at(uint64_t offset, uint64_t n) const {
    if (offset > size_ || n > size_ - offset) throw DataError();
    return data_ + offset;
  }
  bool has(uint64_t n) const { return n <= remaining(); }
  void read(void* out, uint64_t n) { std::memcpy(out, take(n), static_cast<size_t>(n)); }

  uint8_t u8() { return *take(1); }
  uint16_t u16le() { const uint8_t* p = take(2); return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
  uint16_t u16be() { const uint8_t* p = take(2); return static_cast<uint16_t>((p[0] << 8) | p[1]); }
  uint32_t u32le() {
    const uint8_t* p = take(4);
    return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
  }
  uint32_t u32be() {
    const uint8_t* p = take(4);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
  }
  int16_t i16le() { return static_cast<int16_t>(u16le()); }
  int16_t i16be() { return static_cast<int16_t>(u16be()); }
  int32_t i32le() { return static_cast<int32_t>(u32le()); }
  int32_t i32be() { return static_cast<int32_t>(u32be()); }
  uint64_t u64le() { uint64_t lo = u32le(); return lo | (uint64_t(u32le()) << 32); }
  uint64_t u64be() { uint64_t hi = u32be(); return (hi << 32) | u32be(); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Little-endian stores into a byte buffer (writers never copy native structs).
inline void PutU16le(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutU32le(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void PutU16be(uint8_t* p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void PutU32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

}  // namespace lmx
