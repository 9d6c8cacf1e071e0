// What the three minifier fuzz targets share: the input in an array of its own with a canary
// byte after it, and a plain io::Writer that keeps every piece it is given, one Write per
// piece, or refuses the pieces past a given length. The targets hand it to the registry's stream
// adapter (M::MinifyStream), compare what it collects with the bytes of the direct run into a
// buffer::Writer, and give it a length to refuse at so that runs that fail part-way are checked
// as closely as the ones that succeed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "lexkit/err.h"
#include "lexkit/io.h"
#include "lexkit/span.h"

namespace fuzz {

// A copy of the fuzzer's input followed by a canary. Scanned in place (InPlace) the lexer
// borrows the canary's byte for its sentinel and must put it back; given without room
// (NoRoom) the lexer must copy and never touch it at all. Either way the canary is back after
// every run, whether the run succeeded or failed.
struct Input {
  static constexpr uint8_t kCanary = 0xA5;
  std::vector<uint8_t> bytes;
  size_t size;

  Input(const uint8_t* data, size_t n) : bytes(data, data + n), size(n) {
    bytes.push_back(kCanary);
  }
  lexkit::Span InPlace() { return lexkit::Span::Prefix(bytes, size); }
  lexkit::Span NoRoom() { return lexkit::Span(bytes.data(), size, size); }
  bool CanaryBack() const { return bytes[size] == kCanary; }
};

struct Collect : lexkit::io::Writer {
  std::string got;
  // Bytes past this many are refused with `refused`, and so is every Write after that.
  size_t limit = std::numeric_limits<size_t>::max();
  const lexkit::Err refused = lexkit::TextErr("fuzz: the writer refuses more bytes");

  Collect() = default;
  explicit Collect(size_t refuseAfter) : limit(refuseAfter) {}
  Collect(const Collect&) = delete;
  Collect& operator=(const Collect&) = delete;

  lexkit::io::WriteResult Write(const uint8_t* p, size_t n) override {
    const size_t take = std::min(n, limit - got.size());
    got.append(reinterpret_cast<const char*>(p), take);
    if (take < n) return {take, refused};
    return {n, lexkit::Err()};
  }
};

}  // namespace fuzz
