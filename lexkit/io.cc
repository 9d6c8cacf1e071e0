// Reading a whole source into memory.
#include "lexkit/io.h"

namespace lexkit::io {

const Err ErrNoProgress =
    TextErr(ErrorCode::NoProgress, "multiple Read calls return no data or error");
const Err ErrShortWrite = TextErr(ErrorCode::ShortWrite, "short write");

ReadAllResult ReadAll(Reader& r) {
  ReadAllResult res;
  std::vector<uint8_t>& buf = res.data;
  size_t len = 0;
  buf.resize(512);
  // A reader that keeps returning nothing without an error would hold us for ever.
  int idle = 0;
  for (;;) {
    if (len == buf.size()) buf.resize(buf.size() * 2);
    ReadResult rr = r.Read(Span(buf.data() + len, buf.size() - len));
    len += rr.n;
    if (rr.err) {
      if (rr.err.Code() != ErrorCode::EndOfInput) res.err = rr.err;
      break;
    }
    idle = rr.n == 0 ? idle + 1 : 0;
    if (idle == 100) {
      res.err = ErrNoProgress;
      break;
    }
  }
  buf.resize(len);
  return res;
}

}  // namespace lexkit::io
