// The CSS minifier: writes a style sheet (or a style attribute's declarations) in its shortest
// form that means the same to a browser.
//
// It streams the parser's units (lexkit/css/parse.h) and never builds a tree: whitespace and
// comments go, except important comments ("/*!"); selectors are written as the parser
// normalised them, pseudo-class names lower-cased; declarations lose the ';' before a '}'.
// Values are shortened token by token (numbers, units, colours, strings, URLs, the colour
// functions, local()) and then by what is known of the property (defaults dropped, four-side
// shorthands collapsed, keywords replaced by shorter equivalents).
//
// Every rewrite keeps what the browser computes. Where the obvious rewrite would not, the rule
// is narrower:
//   12000          a number written as a plain integer is never given an exponent ("order",
//                  "z-index" and the grid lines reject 12e3)
//   0deg 0s 0fr    only lengths drop the unit of a zero; flex, tab-size and border-image
//                  widths keep it too (a unitless zero is a number there)
//   left top       background positions become percentages ("0% 0%"), never bare zeros,
//                  which compute to "0px"; each keyword on the axis it names, in either
//                  order ("center right" is "100%", x right and y center); an offset from
//                  right or bottom ("right 10px top") and a "/ size" other than auto stay;
//                  each comma-separated layer on its own
//   "Arial"        font family names keep their case (the computed value shows it), lose their
//                  quotes only when they are plain identifiers and no keyword (serif, inherit,
//                  ...), and colour keywords stay names in font, animation, grid, counters
//   rgb(1, 2 3)    a colour function whose arguments the browser rejects (separators or kinds
//                  mixed) is written as it came
//   local("a.ttc") keeps its quotes unless the name is plain identifiers
//   DIV svg|Rect   type selectors and namespace prefixes keep their case (SVG element names
//                  match case-sensitively); so do the arguments of ::part(), :state() and the
//                  like
//
// The input bytes are rewritten in place (lower-cased names and units, shortened numbers,
// strings with escaped line breaks closed up), so callers hand each run an array of its own.
// A declaration the parser cannot read is written as it came. The one failure is input that
// ends inside a selector ("a{} b"): the parser's positioned error, code UnclosedSelector; the
// registry then hands back the input unchanged. Registered under "text/css"; the parameter
// "inline" = "1" minifies the content of a style attribute.
#pragma once

#include <string_view>

#include "lexkit/err.h"
#include "lexkit/span.h"
#include "squeeze/minify/minify.h"

namespace squeeze::css {

// The settings of the CSS minifier, one record per configuration, read-only while minifying.
class Minifier final : public minify::Minifier {
 public:
  int Decimals = -1;      // decimals kept in numbers; -1 keeps every decimal
  bool KeepCSS2 = false;  // output that needs nothing beyond CSS level 2

  lexkit::Err Minify(const minify::M& m, minify::Writer& w, lexkit::Span in,
                     const minify::Params* params) const override;
  // The same bytes, and a segment for every token written: a token written as it came is sent
  // to its own first byte, a shortened or rewritten one to the token it came from ("red" to
  // "#ff0000", "700" to "bold", "0%" to "left", "none" to the value it stands for), and the
  // punctuation the minifier writes (":", ";", "{", "}", ",") to the input's own.
  lexkit::Err MinifyMapped(const minify::M& m, minify::Writer& w, lexkit::Span in,
                           const minify::Params* params,
                           minify::SegmentSink& sink) const override;
};

// The settings in force in this system: every decimal kept, CSS 3 and later allowed.
extern const Minifier DefaultMinifier;

// Whether a style sheet ends inside a token that text appended to it would change: a string
// or url( that the end closes, or an escape's backslash. "a{content:'x" ends so: a line
// feed after it would make the string a bad one, and the declaration void.
bool EndsOpen(std::string_view sheet);

// DefaultMinifier.Minify, with the registry's MinifierFuncType signature.
lexkit::Err Minify(const minify::M& m, minify::Writer& w, lexkit::Span in,
                   const minify::Params* params);

}  // namespace squeeze::css
