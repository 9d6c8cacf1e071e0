// Streams: the byte source and byte sink of callers that do not hold a body in memory.
//
// No minifier reads or writes a stream. A minifier takes its whole input as one byte span with
// a spare byte after it and appends its output to a buffer::Writer (squeeze/minify/minify.h);
// a caller that has a stream goes through the one adapter at the edge, M::MinifyStream, which
// reads the stream to its end with ReadAll, runs the minifier and hands the output to the
// Writer in one call.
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

// Reads r to its end into a new array. The error is empty when the end was reached cleanly;
// otherwise the array holds what was read before the failure.
struct ReadAllResult {
  std::vector<uint8_t> data;
  Err err;
};
ReadAllResult ReadAll(Reader& r);

// Returned by ReadAll when a reader makes no progress in 100 calls in a row.
extern const Err ErrNoProgress;
// For a writer that took fewer bytes than it was given and said nothing about why.
extern const Err ErrShortWrite;

}  // namespace lexkit::io
