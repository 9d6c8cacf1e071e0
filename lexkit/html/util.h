// Quoting of attribute values for the HTML minifier.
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

}  // namespace lexkit::html
