// The byte source and byte sink that carry bodies into and out of minifiers.
//
// io::Reader and io::Writer are the two small interfaces every minifier is written against;
// the registry hands a minifier a buffer::Reader over the body and a buffer::Writer for the
// output, but tests hand it readers and writers that fail on purpose, and a command-line tool
// may hand it others. A source that keeps its whole content in memory also implements
// io::BytesSource, so that an input buffer can scan its array in place instead of copying it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "lexkit/err.h"
#include "lexkit/span.h"

namespace lexkit::io {

struct ReadResult {
  size_t n = 0;  // bytes copied into the destination
  Err err;       // ErrEOF once nothing is left; any other value is a failure
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Copies up to dest.len bytes. An empty dest gives 0 and no error.
  virtual ReadResult Read(Span dest) = 0;
};

// The capability to hand out the whole underlying array, including bytes already read.
class BytesSource {
 public:
  virtual ~BytesSource() = default;
  virtual Span Bytes() = 0;
};

struct WriteResult {
  size_t n = 0;  // bytes accepted
  Err err;       // set when fewer than all bytes were accepted
};

class Writer {
 public:
  virtual ~Writer() = default;
  virtual WriteResult Write(const uint8_t* p, size_t n) = 0;

  WriteResult Write(Span s) { return Write(s.ptr, s.len); }
  WriteResult Write(std::string_view s) {
    return Write(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
};

// Reads r to its end into a new array. The error is empty when the end was reached cleanly.
struct ReadAllResult {
  std::vector<uint8_t> data;
  Err err;
};
ReadAllResult ReadAll(Reader& r);

// Returned by ReadAll when a reader makes no progress in 100 calls in a row.
extern const Err ErrNoProgress;

}  // namespace lexkit::io
