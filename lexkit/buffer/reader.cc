// Copying reads from an in-memory array.
#include "lexkit/buffer/reader.h"

#include <algorithm>
#include <cstring>

namespace lexkit::buffer {

io::ReadResult Reader::Read(Span dest) {
  if (dest.len == 0) return {};
  if (pos_ >= buf_.len) return {0, ErrEOF};
  size_t n = std::min(dest.len, buf_.len - pos_);
  std::memcpy(dest.ptr, buf_.ptr + pos_, n);
  pos_ += n;
  return {n, Err()};
}

}  // namespace lexkit::buffer
