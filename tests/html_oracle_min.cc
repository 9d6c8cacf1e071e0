// html_oracle_min: minifies standard input as HTML to standard output through the registry
// that the service uses (so style and script content goes to the CSS and JavaScript
// minifiers), for the oracle test; with --keep every keep setting of the HTML minifier is on
// (conditional comments, default attribute values, document tags, end tags, whitespace).
// Exits 1 with the error on standard error if it fails.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <vector>

#include "lexkit/buffer/writer.h"
#include "squeeze/registry/registry.h"

int main(int argc, char** argv) {
  squeeze::Settings s;
  if (argc > 1 && std::strcmp(argv[1], "--keep") == 0) {
    s.html.KeepConditionalComments = true;
    s.html.KeepDefaultAttrVals = true;
    s.html.KeepDocumentTags = true;
    s.html.KeepEndTags = true;
    s.html.KeepWhitespace = true;
  } else if (argc > 1) {
    std::cerr << "usage: html_oracle_min [--keep] < in.html > out.html\n";
    return 2;
  }
  std::vector<uint8_t> in((std::istreambuf_iterator<char>(std::cin)),
                          std::istreambuf_iterator<char>());
  in.push_back(0);  // room for the sentinel, as the registry's private copies have
  lexkit::buffer::Writer w(in.size());
  lexkit::Err err = squeeze::NewRegistry(s).MinifyMimetype(
      "text/html", w, lexkit::Span::Prefix(in, in.size() - 1), nullptr);
  if (err) {
    std::cerr << "html_oracle_min: " << err.Message() << "\n";
    return 1;
  }
  lexkit::Span out = w.Bytes();
  return std::fwrite(out.ptr, 1, out.len, stdout) == out.len ? 0 : 1;
}
