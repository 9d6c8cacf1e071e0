// IsIdent and IsURLUnquoted run the lexer's own scanners over the text, so that what they
// accept is exactly what the lexer would read back as one token.
#include "lexkit/css/util.h"

#include "lexkit/buffer/lexer.h"
#include "lexkit/css/lex.h"

namespace lexkit::css {
namespace {

// Runs `scan` from the start of b over an input buffer (b in place when it has room for the
// sentinel) and tells whether it consumed all of b.
template <class Scan>
bool whole(Span b, Scan scan) {
  if (b.len == 0) return true;
  buffer::Lexer in = buffer::NewLexerBytes(b);  // its destructor puts the borrowed byte back
  const Span all = in.Bytes();
  const uint8_t* end = all.ptr + all.len - 1;
  const uint8_t* to = scan(all.ptr, end);
  return to != nullptr && size_t(to - all.ptr) == b.len;
}

double hue2rgb(double m1, double m2, double h) {
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
  if (h * 2 < 1) return m2;
  if (h * 3 < 2) return m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return m1;
}

}  // namespace

bool IsIdent(Span b) {
  return whole(b, detail::ConsumeIdent);
}

bool IsURLUnquoted(Span b) {
  return whole(b, detail::ConsumeUnquotedURL);
}

RGB HSL2RGB(double h, double s, double l) {
  const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s;
  const double m1 = l * 2 - m2;
  return {hue2rgb(m1, m2, h + 1.0 / 3.0), hue2rgb(m1, m2, h), hue2rgb(m1, m2, h - 1.0 / 3.0)};
}

}  // namespace lexkit::css
