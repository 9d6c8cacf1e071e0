// Quoting of attribute values and collapsing of whitespace in text, for the HTML minifier.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "lexkit/span.h"

namespace lexkit::html {

// The bytes that make an attribute value need quotes: whitespace (vertical tab included),
// quotes, '<', '=', '>', '`'; and '&', which alone does not (a reference reads the same
// unquoted) but starts the quote references that do.
inline constexpr std::array<bool, 256> charTable = [] {
  std::array<bool, 256> t{};
  for (uint8_t c : {'\t', '\n', '\v', '\f', '\r', ' ', '"', '&', '\'', '<', '=', '>', '`'}) {
    t[c] = true;
  }
  return t;
}();

inline constexpr std::string_view singleQuoteEntityBytes = "&#39;";
inline constexpr std::string_view doubleQuoteEntityBytes = "&#34;";

// The attribute value b as it must be written after '=':
//   - unquoted when no byte needs quotes ("x", "a&b");
//   - `orig`, the value as it was written, quotes included, when it is b in its own quotes and
//     those quotes still fit (b holds no reference and not that quote character);
//   - else between the quote character that b holds fewer of (the double quote on a tie),
//     that character written as its reference and every quote reference (&quot; &#39; ...)
//     written as the bare quote it stands for, or as the reference when it is the chosen one.
// buf is the caller's reusable array: it is replaced by one of exactly the needed size when
// it is too small, and the result may lie in it, in b or in orig.
lexkit::Span EscapeAttrVal(std::vector<uint8_t>& buf, lexkit::Span orig, lexkit::Span b);

// ReplaceMultipleWhitespace (lexkit/util.h), in place, with the same result: each run of
// whitespace becomes one byte, a line feed if it held a line feed or carriage return, else a
// space. Fast where nothing changes, as in most text, with single spaces and line feeds
// between words: the runs that change are found sixteen bytes at a time while the span's room
// allows reading that far, and from the first of them on the text moves down a segment at a
// time. hasAmp, where given, is set to whether b holds a '&' (found in the same pass, for
// DecodeTextReferences).
lexkit::Span CollapseWhitespace(lexkit::Span b, bool* hasAmp = nullptr);

// The character references of text that stand for a byte which reads the same bare, written
// bare, in place: &gt; &quot; &apos; (and &GT; &QUOT;) and the numeric references to '"', '\'',
// '>' and '@'; and &amp; where the bytes after it in b start no reference ("Q&amp;A x" ->
// "Q&A x", but "&amp;copy x" stays), and b does not end inside the letters that might. None of these
// bytes can start markup or a reference, or join a byte before it into one, and none is
// whitespace, so the text parses to the same characters and collapses the same way. Every other
// reference stays as written. Names match byte for byte: "&Quot;" is text and stays so.
lexkit::Span DecodeTextReferences(lexkit::Span b);

}  // namespace lexkit::html
