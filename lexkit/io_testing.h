// Byte sources for the tests of code that reads a lexkit::io::Reader. Tests only: no library
// includes this header.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "lexkit/io.h"

namespace lexkit::io {

// A source that hands out its bytes in pieces of at most `chunk` bytes and then reports the
// end, so that whoever reads it must ask again and again and put the pieces together.
class ChunkReader : public Reader {
 public:
  ChunkReader(std::string data, size_t chunk) : data_(std::move(data)), chunk_(chunk) {}
  ReadResult Read(Span dest) override {
    if (dest.len == 0) return {};
    if (pos_ >= data_.size()) return {0, ErrEOF};
    size_t n = std::min({dest.len, chunk_, data_.size() - pos_});
    std::memcpy(dest.ptr, data_.data() + pos_, n);
    pos_ += n;
    return {n, Err()};
  }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
};

}  // namespace lexkit::io
