// Growth and spilling of the byte Writer.
#include "lexkit/buffer/writer.h"

#include <algorithm>

namespace lexkit::buffer {

void Writer::grow(size_t n) {
  // 2 × capacity + n: doubling keeps appends amortised O(1), and the + n makes room for one
  // large append at once. A spilling array stops at its limit (appendSlow has made room
  // for n within it).
  size_t c = 2 * buf_.size() + n;
  if (sink_) c = std::min(c, limit_);
  std::vector<uint8_t> bigger(c);
  if (len_ > 0) std::memcpy(bigger.data(), buf_.data(), len_);
  buf_ = std::move(bigger);
}

void Writer::appendSlow(const uint8_t* p, size_t n) {
  if (sink_ && len_ + n > limit_) {
    // The held bytes go first; bytes that would not fit the array at its limit go straight
    // after them, so that the array never holds more than the limit. A failure of the sink is
    // kept in spillErr_, for the caller's own Flush.
    static_cast<void>(Flush());
    if (n > limit_) {
      if (!spillErr_) {
        io::WriteResult r = sink_->Write(p, n);
        if (r.err || r.n != n) spillErr_ = r.err ? r.err : io::ErrShortWrite;
      }
      return;
    }
  }
  if (n > buf_.size() - len_) grow(n);
  std::memcpy(buf_.data() + len_, p, n);
  len_ += n;
}

Err Writer::Flush() {
  if (!sink_) return Err();
  if (len_ > 0 && !spillErr_) {
    io::WriteResult r = sink_->Write(buf_.data(), len_);
    if (r.err || r.n != len_) spillErr_ = r.err ? r.err : io::ErrShortWrite;
  }
  len_ = 0;
  return spillErr_;
}

}  // namespace lexkit::buffer
