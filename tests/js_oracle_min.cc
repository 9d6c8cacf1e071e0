// js_oracle_min: minifies standard input as JavaScript to standard output, for the oracle test.
// Exits 1 with the error on standard error if the minifier fails.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "squeeze/js/js.h"

int main() {
  std::vector<uint8_t> in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  lexkit::buffer::Writer w(in.size());
  lexkit::Err err = squeeze::js::Minify(squeeze::minify::New(), w, lexkit::Span::Of(in), nullptr);
  if (err) {
    std::cerr << "js_oracle_min: " << err.Message() << "\n";
    return 1;
  }
  lexkit::Span out = w.Bytes();
  return std::fwrite(out.ptr, 1, out.len, stdout) == out.len ? 0 : 1;
}
