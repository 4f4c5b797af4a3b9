// Reduction while decoding, for reduced loads (kLoadReduced): the whole
// factor a reader may reduce by, and the box average of rows as they arrive,
// so the full picture never exists in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/image.h"
#include "core/pipeline_types.h"

namespace lmx {

// The largest whole factor that keeps the reduced picture (each side rounded
// up) covering the requested box at fit size, as kLoadReduced promises: its
// width at least `wantWidth` or its height at least `wantHeight` (a side of
// 0 or less is free).  1 when nothing is requested.
uint32_t ReductionFactor(uint64_t width, uint64_t height, int32_t wantWidth, int32_t wantHeight);

// Fails a reduced load of a picture over the pixel budget whose layout
// cannot be reduced while decoding (an interlaced PNG), saying so.
ImageRecord* FailCannotReduce(LoadRequest* req);

// The bytes of an uncompressed raster, from the request's block or, for a
// large file, its stream (see LoadRequest::stream), at any offset.
class RasterBytes {
 public:
  explicit RasterBytes(const LoadRequest* req);
  bool streamed() const { return stream_ != nullptr; }
  // The `n` bytes at `offset`, or null when the data ends before them.
  const uint8_t* at(uint64_t offset, size_t n);

 private:
  const uint8_t* data_;
  uint64_t size_;
  FileStream* stream_;
  std::vector<uint8_t> buffer_;
};

// A reader given a stream it does not read in pieces (a layout it cannot
// reduce): the whole file, read into `whole`.  0 or an error code.
int ReadWholeStream(FileStream* stream, std::vector<uint8_t>* whole);

// Runs `read` on the whole file of the request's stream (held in memory for
// the call), for a layout the reader cannot take in pieces.
ImageRecord* ReadWholeFromStream(CodecReadFn read, CodecRegistry* reg, LoadRequest* req, uint32_t flags);

// Reads a picture reduced by `factor` (> 1) row by row for a reader:
// `row(y, out)` fills source row y (top to bottom) as 8-bit samples (1 grey,
// 3 blue-green-red, 4 with alpha) and answers false when the data ends
// there.  Creates the record of the reduced size (the budget counting it),
// returns it with only its header for a header-only load, and records
// "Read error" when the data ends early (the rows so far stay).
ImageRecord* ReadReduced(LoadRequest* req, uint32_t flags, uint32_t width, uint32_t height, uint32_t factor,
                         int samples, const std::function<bool(uint32_t y, uint8_t* out)>& row);
inline uint64_t ReducedSide(uint64_t side, uint32_t factor) { return (side + factor - 1) / factor; }
// The longest source row (in bytes, as stored or as 8-bit samples) a reduced
// read holds; wider pictures are refused as sizes.
constexpr uint64_t kMaxReducedRowBytes = 256u << 20;

// Averages blocks of factor x factor pixels of 8-bit rows, 1, 3 or 4 samples
// a pixel (the fourth alpha), into the rows of a record of the reduced size
// with as many samples.  Blocks at the right and bottom edges average the
// pixels they hold.  With alpha the colours are weighted by it, so a
// transparent pixel does not tint its block (a wholly transparent block is
// black).
class RowReducer {
 public:
  // False when the record does not have the reduced size and the samples.
  bool start(ImageRecord* out, uint32_t width, uint32_t height, uint32_t factor, int samples);
  // Adds the next source row (width x samples bytes).  Returns the output
  // row this completed, or -1.
  int32_t add(const uint8_t* row);
  uint32_t rowsAdded() const { return rowsIn_; }

 private:
  void emit(uint32_t outY, uint32_t rowsInBlock);
  ImageRecord* out_ = nullptr;
  uint32_t width_ = 0, height_ = 0, factor_ = 1, outWidth_ = 0;
  int samples_ = 0;
  uint32_t rowsIn_ = 0;
  std::vector<uint64_t> sums_;      // per output pixel: samples (colours weighted with alpha)
  std::vector<uint32_t> columns_;   // per source sample: the block's rows so far
};

}  // namespace lmx
