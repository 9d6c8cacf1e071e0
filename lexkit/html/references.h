// Character references as the HTML tokenizer reads them.
//
// A reference is '&' followed by a name of the named-reference table (generated from
// references.txt), or by '#' and decimal digits, or "#x" and hexadecimal digits. Names are
// matched byte for byte: "&QUOT;" is one, "&Quot;" is text. The parser takes the longest name
// that the bytes after '&' spell, and a few legacy names (amp, lt, quot, eacute, ...) count
// even without their ';':
//   text         "&notit;"  reads as U+00AC then "it;"   (the legacy "not")
//   attribute    "&notit;"  is text: a legacy name followed by a letter, a digit or '=' is
//                           not a reference inside an attribute value ("?a=1&copy=2" in a URL)
//   either       "&notin;"  reads as U+2209; "&xyz;" is text
// Numeric references need no ';' either; their value is mapped as the parser maps it (0, a
// surrogate or a value past U+10FFFF read as U+FFFD, 0x80 to 0x9F as the windows-1252 code
// points).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lexkit/span.h"

namespace lexkit::html {

// Where a reference stands: attribute values read legacy names more strictly than text.
enum class RefContext : uint8_t { Text, Attribute };

struct Reference {
  size_t n = 0;              // its length from the '&' on, ';' included; 0 when none starts
  char32_t cp[2] = {0, 0};   // what it reads as: one code point, or two (cp[1] is 0 for one)
};

// The reference at the start of b (whose first byte is '&'). The end of b counts as a byte that
// continues no name (a closing quote, the end of a value); a caller whose bytes may go on past
// b with more letters must not rely on a legacy name read at b's end.
Reference ReadReference(lexkit::Span b, RefContext ctx);

// Whether a name of the table (its ';' included where it has one) is spelled exactly by s.
bool IsReferenceName(std::string_view s);

namespace detail {
struct ReferenceEntry {
  uint32_t off;  // in kReferenceText
  uint32_t len;
  char32_t cp0, cp1;
};
inline constexpr size_t kReferenceMaxLen = 32;  // "&CounterClockwiseContourIntegral;" less '&'
inline constexpr size_t kLegacyMaxLen = 6;      // "frac12", "middot", ...
extern const char kReferenceText[];
extern const size_t kReferenceCount;
extern const ReferenceEntry kReferences[];
}  // namespace detail

}  // namespace lexkit::html
