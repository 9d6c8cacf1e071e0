// The HTML minifier: rewrites a document into a shorter one that renders the same.
//
// One pass over the lexer's tokens, with look-ahead through a token buffer; nothing written is
// ever revised. It collapses whitespace in text and drops what browsers do not render (next
// to block-level tags, at the start and end of the document), drops comments, shortens a
// doctype that selects standards mode, leaves out optional tags where the HTML parser would
// imply them at the same place, drops attributes that state their default, lower-cases
// case-insensitive values and writes every attribute with the least quoting. Embedded
// content goes back through the registry: style elements and attributes as CSS, classic
// script elements and event handlers as JavaScript (only what the browser reads as such: a
// module, a data block or a sheet of another type keeps its bytes, and so does an attribute
// that browsers do not know as a handler), iframe content and hidden conditional comments
// as HTML, whole svg and math elements under their own media types (which nothing minifies,
// so they pass unchanged). Content for which the registry has no minifier is written as it is;
// any other error of a nested minifier ends the run with that error.
//
// Text keeps what browsers render: a space between inline elements, next to inline svg, math
// and replaced elements, after an empty inline element, at the edges of template content
// (which may be placed anywhere), and everything inside pre, listing, xmp, plaintext and
// textarea stays. So does whatever the page's own styles make visible (styles.h): whitespace
// inside elements that a style element or attribute gives a white-space that keeps it, and
// around block elements that they make inline-level. Nested runs (iframe content, hidden conditional
// comments, HTML in data URIs) are bounded: past kMaxDepth HTML runs on one thread the content
// is written unchanged.
//
// Registered under "text/html". Malformed documents are never rejected; the errors are a NUL
// inside an svg or math element (the lexer's positioned error, code NullCharacter) and those
// of nested minifiers. The input array is rewritten in place (lower-cased
// names, collapsed whitespace): callers hand each run an array of its own.
#pragma once

#include "lexkit/err.h"
#include "lexkit/span.h"
#include "squeeze/minify/minify.h"

namespace squeeze::html {

// How many HTML runs may be active on one thread, the outermost included; deeper content is
// written unchanged.
inline constexpr int kMaxDepth = 16;

class Minifier final : public minify::Minifier {
 public:
  bool KeepConditionalComments = false;  // keep conditional comments; others always go
  bool KeepDefaultAttrVals = false;      // keep attributes that state their default value
  bool KeepDocumentTags = false;         // keep html, head and body tags without attributes
  bool KeepEndTags = false;              // keep optional end tags
  bool KeepWhitespace = false;           // whitespace next to tags is significant
  // All text keeps its whitespace as written (and the tags next to it their places): for
  // pages whose linked style sheets may set white-space or display where this minifier cannot
  // see them. The page's own style elements and attributes are read without it.
  bool KeepAllWhitespace = false;

  // Minifies the whole of `in` into w. The parameters are not used.
  lexkit::Err Minify(const minify::M& m, minify::Writer& w, lexkit::Span in,
                     const minify::Params* params) const override;
};

// All settings off: what the service runs with.
extern const Minifier DefaultMinifier;

// DefaultMinifier.Minify, with the registry's MinifierFuncType signature.
lexkit::Err Minify(const minify::M& m, minify::Writer& w, lexkit::Span in,
                   const minify::Params* params);

}  // namespace squeeze::html
