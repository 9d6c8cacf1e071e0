// The byte Writer: the output of every minifier, an array of its own that grows and never fails.
// It is an io::Writer too, so that it can stand wherever a stream sink is wanted.
//
// The array's capacity is explicit (the Writer never relies on std::vector's own growth), so
// it grows exactly as 2 × capacity + n when n bytes do not fit. Bytes() hands out the written
// bytes with the rest of the capacity as room after them, so an input buffer can later place
// its sentinel there without copying; Take() moves the array out, cut to the written length.
//
// A Writer can spill into a sink instead (SpillTo): it then never grows past its limit, and
// when an append does not fit it hands what it holds to the sink and starts over, so a large
// output passes through a fixed array. Such a Writer holds only the bytes since its last spill;
// a run that reads back what it wrote (a source-mapped run) never writes to one.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "lexkit/io.h"
#include "lexkit/span.h"

namespace lexkit::buffer {

class Writer final : public io::Writer {
 public:
  Writer() = default;
  // A Writer with room reserved for `reserve` bytes.
  explicit Writer(size_t reserve) : buf_(reserve) {}

  using io::Writer::Write;
  io::WriteResult Write(const uint8_t* p, size_t n) override {
    Append(p, n);
    return {n, Err()};
  }
  // The same append without the virtual call: what minifiers use.
  void Append(const uint8_t* p, size_t n) {
    if (n == 0) return;  // p may be null then, and memcpy must not see it
    if (n > buf_.size() - len_) [[unlikely]] {
      appendSlow(p, n);
      return;
    }
    std::memcpy(buf_.data() + len_, p, n);
    len_ += n;
  }

  // From now on, bytes that do not fit go to sink (not owned) once the array holds `limit`
  // bytes; null turns spilling off. The first failure of the sink is kept and every later
  // byte dropped: the Writer itself still never fails.
  void SpillTo(io::Writer* sink, size_t limit) {
    sink_ = sink;
    limit_ = limit;
    spillErr_ = Err();
  }
  // Hands what the Writer holds to its sink; the sink's first failure, if any.
  Err Flush();

  size_t Len() const { return len_; }
  size_t Cap() const { return buf_.size(); }
  Span Bytes() { return Span(buf_.data(), len_, buf_.size()); }
  void Reset() { len_ = 0; }
  // Moves the written bytes out; the Writer is empty afterwards.
  std::vector<uint8_t> Take() {
    buf_.resize(len_);
    len_ = 0;
    return std::move(buf_);
  }

 private:
  void grow(size_t n);
  void appendSlow(const uint8_t* p, size_t n);

  std::vector<uint8_t> buf_;  // size() is the capacity; bytes past len_ are room
  size_t len_ = 0;
  io::Writer* sink_ = nullptr;
  size_t limit_ = 0;
  Err spillErr_;
};

}  // namespace lexkit::buffer
