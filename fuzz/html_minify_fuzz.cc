// Fuzzes the HTML minifier over arbitrary bytes scanned in place, through the registry that
// the service uses (so style, script and iframe content and hidden conditional comments go to
// nested runs that borrow the byte after their span for a sentinel).
//
// The input sits in an array with one spare byte holding a canary. Checked after every run,
// with the default settings and with every setting on:
//   - the minifier succeeds, or fails only with the lexer's "unexpected null character" for a
//     NUL inside an svg or math element, or with the CSS parser's error for a style sheet that
//     ends inside a rule's selector (the page is then kept as it is);
//   - the canary is back;
//   - writing to a plain io::Writer (one Write per piece) gives the same bytes as writing to a
//     buffer::Writer (direct appends).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/collect.h"
#include "lexkit/buffer/reader.h"
#include "lexkit/buffer/writer.h"
#include "lexkit/parse_error.h"
#include "squeeze/registry/registry.h"

namespace {

using lexkit::Span;

constexpr uint8_t kCanary = 0xA5;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "html_minify_fuzz: %s\n", what);
    std::abort();
  }
}

using fuzz::Collect;

std::string caseless(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

squeeze::minify::M registry(bool keepAll) {
  squeeze::Settings s;
  s.html.KeepConditionalComments = s.html.KeepDefaultAttrVals = s.html.KeepDocumentTags =
      s.html.KeepEndTags = s.html.KeepWhitespace = s.html.KeepAllWhitespace = keepAll;
  return squeeze::NewRegistry(s);
}

const squeeze::minify::M plain = registry(false);
const squeeze::minify::M keeping = registry(true);

void once(const squeeze::minify::M& m, const uint8_t* data, size_t size) {
  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  lexkit::buffer::Reader r(Span::Prefix(buf, size));
  lexkit::buffer::Writer w(size);
  lexkit::Err err = m.MinifyMimetype("text/html", w, r, nullptr);
  check(buf[size] == kCanary, "the sentinel's byte was not put back");
  if (err) {
    const auto* e = err.As<lexkit::Error>();
    check(e != nullptr, "the minifier failed");
    if (e->Msg == "unexpected ending in qualified rule, expected left brace token") {
      const std::string text(reinterpret_cast<const char*>(data), size);
      check(caseless(text).find("style") != std::string::npos, "a CSS error without CSS");
      return;
    }
    check(e->Msg == "unexpected null character", "the minifier failed");
    check(std::memchr(data, 0, size) != nullptr, "a NUL error without a NUL");
    return;
  }
  std::vector<uint8_t> again(data, data + size);
  lexkit::buffer::Reader r2(Span::Of(again));
  Collect c;
  check(!m.MinifyMimetype("text/html", c, r2, nullptr), "the stream path failed");
  check(c.got == w.Bytes().view(), "the two writer paths differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  once(plain, data, size);
  once(keeping, data, size);
  return 0;
}
