// The byte Reader: an io::Reader over an array in memory, for callers that hold a body whole
// and must hand it to something that reads a stream (the stream adapter's tests, and anyone
// who builds on io::Reader). Minifiers and lexers take the array itself, never a Reader.
#pragma once

#include "lexkit/io.h"
#include "lexkit/span.h"

namespace lexkit::buffer {

class Reader final : public io::Reader {
 public:
  explicit Reader(Span b) : buf_(b) {}

  io::ReadResult Read(Span dest) override;
  // The whole array, whatever has been read already.
  Span Bytes() const { return buf_; }
  // The length of the whole array, not of the unread rest.
  size_t Len() const { return buf_.len; }
  void Reset() { pos_ = 0; }

 private:
  Span buf_;
  size_t pos_ = 0;
};

}  // namespace lexkit::buffer
