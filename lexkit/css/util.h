// Predicates over CSS text for the minifier, and the HSL colour conversion.
#pragma once

#include "lexkit/span.h"

namespace lexkit::css {

// Whether the whole of b is one identifier by the lexer's rule: an optional '-', a name-start
// byte or an escape, then name bytes and escapes. The empty text answers true; "--x" and "1a"
// answer false. b is scanned in place when it has room for a sentinel after it (the byte there
// is put back), and copied otherwise.
bool IsIdent(Span b);

// Whether the whole of b may stand as the unquoted content of url(...): no whitespace, quote,
// '(' or ')', control byte or 0x7F, and no backslash that escapes nothing. The empty text
// answers true.
bool IsURLUnquoted(Span b);

struct RGB {
  double r, g, b;
};
// The HSL-to-RGB conversion of CSS Color Level 3; every value is a fraction from 0 to 1 (the hue
// a fraction of a full turn).
RGB HSL2RGB(double h, double s, double l);

}  // namespace lexkit::css
