// Growth of the byte Writer.
#include "lexkit/buffer/writer.h"

namespace lexkit::buffer {

void Writer::grow(size_t n) {
  // 2 × capacity + n: doubling keeps appends amortised O(1), and the + n makes room for one
  // large append at once.
  std::vector<uint8_t> bigger(2 * buf_.size() + n);
  if (len_ > 0) std::memcpy(bigger.data(), buf_.data(), len_);
  buf_ = std::move(bigger);
}

}  // namespace lexkit::buffer
