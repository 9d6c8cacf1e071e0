// css_oracle_min: minifies standard input as CSS to standard output, for the oracle test;
// with --inline the input is a style attribute's declarations. Exits 1 with the error on
// standard error if the minifier fails.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "squeeze/registry/registry.h"

int main(int argc, char** argv) {
  const bool isInline = argc > 1 && std::strcmp(argv[1], "--inline") == 0;
  std::vector<uint8_t> in((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  in.push_back(0);  // room for the sentinel, as the registry's private copies have
  const lexkit::Span input = lexkit::Span::Prefix(in, in.size() - 1);
  lexkit::buffer::Writer w(in.size());
  const squeeze::minify::M m = squeeze::NewRegistry();
  squeeze::minify::Params params{{"inline", "1"}};
  lexkit::Err err = m.MinifyMimetype("text/css", w, input, isInline ? &params : nullptr);
  if (err) {
    std::cerr << "css_oracle_min: " << err.Message() << "\n";
    return 1;
  }
  lexkit::Span out = w.Bytes();
  return std::fwrite(out.ptr, 1, out.len, stdout) == out.len ? 0 : 1;
}
