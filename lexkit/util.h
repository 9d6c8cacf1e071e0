// Byte classes and small in-place text utilities shared by every lexer and minifier.
//
// The classes are 256-entry tables built at compile time from readable rules, so that a test
// in an inner loop is one load. The utilities work on spans and rewrite in place where they
// shorten or lower-case; they never allocate, except Copy.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lexkit/span.h"

namespace lexkit {

namespace detail {
constexpr std::array<bool, 256> makeTable(std::initializer_list<uint8_t> members) {
  std::array<bool, 256> t{};
  for (uint8_t c : members) t[c] = true;
  return t;
}
}  // namespace detail

// Space, tab, line feed, form feed and carriage return. Not vertical tab (0x0B), and no byte of
// 0x80 or above: non-ASCII whitespace is the business of the languages that have it.
inline constexpr std::array<bool, 256> whitespaceTable =
    detail::makeTable({' ', '\t', '\n', '\f', '\r'});
// Line feed and carriage return.
inline constexpr std::array<bool, 256> newlineTable = detail::makeTable({'\n', '\r'});

inline bool IsWhitespace(uint8_t c) { return whitespaceTable[c]; }
inline bool IsNewline(uint8_t c) { return newlineTable[c]; }

// True when every byte is whitespace; true for an empty span.
bool IsAllWhitespace(Span b);

// Lower-cases 'A'..'Z' in place and returns the same span.
Span ToLower(Span b);

// The sub-span without leading and trailing whitespace (empty when all of it is whitespace).
Span TrimWhitespace(Span b);

// Collapses every maximal run of whitespace into one byte, in place: a line feed when the run
// held a line feed or carriage return, else a space. Leading and trailing runs keep their one
// byte. Returns the shortened prefix of b.
//   " a \t b\r\n\nc " -> " a b\nc "
Span ReplaceMultipleWhitespace(Span b);

// True when s and targetLower have the same length and every byte of s equals the target's, or
// equals it after adding 32 (mod 256). Meant for a lower-case target, so that an upper-case
// letter of s matches its lower-case target letter; the rule is applied to every byte as is.
bool EqualFold(Span s, Span targetLower);
inline bool EqualFold(Span s, std::string_view targetLower) {
  return EqualFold(s, ReadOnlySpan(targetLower));
}

// A new array holding the same bytes.
inline std::vector<uint8_t> Copy(Span b) { return b.vec(); }

}  // namespace lexkit
