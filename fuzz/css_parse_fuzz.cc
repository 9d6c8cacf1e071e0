// Fuzzes the CSS parser over arbitrary bytes scanned in place, as a style sheet and as a
// style attribute's declaration list.
//
// The input sits in an array with one spare byte holding a canary. Checked after every run:
//   - the parser reaches the end: every call of Next makes progress, so the number of units is
//     bounded by the input's length (a parser that reports the same unit for ever hangs its
//     minifier), and after the end it keeps reporting ErrorGrammar with ErrEOF;
//   - every token it reports or holds in Values points into the input array, or is one of its
//     constant texts (a single space or "}");
//   - the canary is put back, and the input bytes change only as the parser rewrites in place:
//     at-keywords and property names lower-cased, a "*" hack's name moved up to its "*" (so
//     every changed byte is a letter lower-cased, or lies after a "*").
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lexkit/css/parse.h"

namespace {

using lexkit::Span;
using lexkit::css::GrammarType;
using lexkit::css::Parser;

constexpr uint8_t kCanary = 0xA5;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "css_parse_fuzz: %s\n", what);
    std::abort();
  }
}

void inside(Span d, const std::vector<uint8_t>& buf, size_t size) {
  if (d.len == 0) return;
  // The parser's constant texts: a blank, a "}" and the empty comment that keeps two
  // selector tokens apart.
  const bool constant = (d.len == 1 && (d[0] == ' ' || d[0] == '}')) || d.view() == "/**/";
  const bool in = d.ptr >= buf.data() && d.ptr + d.len <= buf.data() + size;
  check(in || constant, "a token outside the input");
}

void run(const uint8_t* data, size_t size, bool isInline) {
  std::vector<uint8_t> buf(data, data + size);
  buf.push_back(kCanary);
  {
    Parser p = lexkit::css::NewParserBytes(Span::Prefix(buf, size), isInline);
    // A unit consumes at least one token, except the few that report a token held back (a
    // closing "}" or one after a whitespace unit), which never come twice in a row.
    const size_t limit = 3 * size + 16;
    size_t units = 0;
    for (;;) {
      lexkit::css::Unit u = p.Next();
      check(++units <= limit, "the parser does not reach the end");
      inside(u.Data, buf, size);
      for (const lexkit::css::Token& t : p.Values()) inside(t.Data, buf, size);
      if (u.GrammarType == GrammarType::ErrorGrammar && p.Err() == lexkit::ErrEOF) break;
    }
    check(p.Next().GrammarType == GrammarType::ErrorGrammar && p.Err() == lexkit::ErrEOF,
          "a unit after the end");
  }
  check(buf[size] == kCanary, "the sentinel's byte was not put back");
  for (size_t i = 0; i < size; i++) {
    if (buf[i] == data[i]) continue;
    const bool lowered = data[i] >= 'A' && data[i] <= 'Z' && buf[i] == data[i] + 32;
    const bool afterStar = std::memchr(data, '*', i) != nullptr;
    check(lowered || afterStar, "the parser changed a byte it may not");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run(data, size, false);
  run(data, size, true);
  return 0;
}
