// The byte Reader: an io::Reader over an array in memory that can also hand the array out
// whole (io::BytesSource), so that an input buffer built over it scans the array in place.
#pragma once

#include "lexkit/io.h"
#include "lexkit/span.h"

namespace lexkit::buffer {

class Reader final : public io::Reader, public io::BytesSource {
 public:
  explicit Reader(Span b) : buf_(b) {}

  io::ReadResult Read(Span dest) override;
  // The whole array, whatever has been read already; its room is the caller's room.
  Span Bytes() override { return buf_; }
  // The length of the whole array, not of the unread rest.
  size_t Len() const { return buf_.len; }
  void Reset() { pos_ = 0; }

 private:
  Span buf_;
  size_t pos_ = 0;
};

inline Reader NewReader(Span b) { return Reader(b); }

}  // namespace lexkit::buffer
